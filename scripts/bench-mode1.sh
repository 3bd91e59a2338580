#!/usr/bin/env bash
# Browse mode 1 on a generated folder of 5,000 JPEGs (offscreen): time to the
# first painted grid with its visible thumbnails, 100 selection moves, the
# preview behind a held arrow key, and peak memory. Then the same on 400
# camera-like 24 MP JPEGs (real photos upscaled with sensor-like noise, 8-10
# MB each), with one scaled preview decode timed beside the peer command
# (vipsthumbnail, one file at a time like one preview).
#   scripts/bench-mode1.sh [--count N] [--size WxH] [--width W] [--height H]
#   QEL_BENCH_CAMERA=0 scripts/bench-mode1.sh     # without the 24 MP case
#   QEL_BENCH_SMALL=0 scripts/bench-mode1.sh      # only the 24 MP case
#   QEL_BENCH_SMALL=0 scripts/bench-mode1.sh --mpf   # 24 MP files that also carry the camera's 1620x1080 preview
#   QEL_BUILD_JOBS=2 ...                          # build with fewer jobs on a shared machine
# The JPEGs are kept in $QEL_BENCH_DIR (default /tmp/qel-bench-mode1) and
# $QEL_BENCH_CAMERA_DIR (default /tmp/qel-bench-mode1-24mp, with --mpf
# /tmp/qel-bench-mode1-24mp-mpf) so later runs skip generating them; the
# app's own log lines go to <dir>.log. The photos are the opencv-doc samples
# that scripts/setup.sh installs, as is djpeg, the floor after the held key.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
DATA_DIR="${QEL_BENCH_DIR:-/tmp/qel-bench-mode1}"
PASS=()
PREVIEW=()
for arg in "$@"; do
  if [ "$arg" = --mpf ]; then PREVIEW=(--preview 1620x1080); else PASS+=("$arg"); fi
done
set -- "${PASS[@]}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target bench_mode1 --parallel "${QEL_BUILD_JOBS:-$(nproc)}" | grep -E "error|FAILED" || true
if [ "${QEL_BENCH_SMALL:-1}" != "0" ]; then
  mkdir -p "$DATA_DIR"
  # Generating the pictures is a run of its own, so the peak memory is the browser's.
  QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_mode1" --dir "$DATA_DIR" "$@" --generate-only 2> >(grep -v "does not support" >&2) >/dev/null
  QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_mode1" --dir "$DATA_DIR" "$@" 2> >(grep -v "does not support" >&2) >"$DATA_DIR.log"
fi

if [ "${QEL_BENCH_CAMERA:-1}" != "0" ]; then
  CAMERA_DIR="${QEL_BENCH_CAMERA_DIR:-/tmp/qel-bench-mode1-24mp${PREVIEW:+-mpf}}"
  SOURCES="${QEL_BENCH_PHOTOS:-/usr/share/doc/opencv-doc/examples/data}"
  mkdir -p "$CAMERA_DIR"
  CAMERA=(--dir "$CAMERA_DIR" --count 400 --size 6000x4000 --camera "$SOURCES" "${PREVIEW[@]}")
  QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_mode1" "${CAMERA[@]}" --generate-only 2> >(grep -v "does not support" >&2) >/dev/null
  du -sh "$CAMERA_DIR" >&2
  # A warm cache for both sides: the files are read once before timing.
  cat "$CAMERA_DIR"/IMG_*.JPG >/dev/null
  QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_mode1" "${CAMERA[@]}" 2> >(grep -v "does not support" >&2) >"$CAMERA_DIR.log"
fi

#!/usr/bin/env bash
# A held arrow key in the real qel window under Xvfb, with real key events
# (bench/window/bench_window.py): browse modes 1, 2, 3, 4 and 11 over N
# camera-like 24 MP JPEGs (default 200), 60 presses 33 ms apart, once with the
# machine as it is and once beside 2 busy processes per core. One row a mode:
# the last picture after the last press, the djpeg floor on the idle app,
# their ratio, thumbnails decoded and cells come into view after the last
# press, the app's CPU seconds after it and its peak memory.
#   scripts/bench-window.sh [--count N] [--modes 1,2,3,4,11] [--loads "0 2"] [bench_window.py options]
#   QEL_BUILD_DIR=build-x scripts/bench-window.sh
# What is built is measured: this never builds. It needs $QEL_BUILD_DIR/qel
# (default build/qel), and bench/bench_modes there while pictures are
# missing: it makes them once in $QEL_BENCH_MODES_DIR (default
# /tmp/qel-bench-modes-24mp, shared with scripts/bench-modes.sh). The app
# opens /tmp/qel-bench-window-N, hard links to the first N of them; its log
# lines go to /tmp/qel-bench-window-N.log. The packages it needs are in
# scripts/setup.d/bench-window.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
SOURCES="${QEL_BENCH_PHOTOS:-/usr/share/doc/opencv-doc/examples/data}"
SOURCE_DIR="${QEL_BENCH_MODES_DIR:-/tmp/qel-bench-modes-24mp}"
COUNT=200
MODES=1,2,3,4,11
LOADS="0 2"
PASS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --count) COUNT="${2:?--count needs a number}"; shift ;;
    --modes) MODES="${2:?--modes needs a list}"; shift ;;
    --loads) LOADS="${2:?--loads needs busy processes per core, e.g. \"0 2\"}"; shift ;;
    *) PASS+=("$1") ;;
  esac
  shift
done

if [ ! -x "$BUILD_DIR/qel" ]; then
  echo "$BUILD_DIR/qel is missing: build it first (cmake --build $BUILD_DIR --target qel)" >&2
  exit 1
fi
for tool in Xvfb djpeg python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.d/bench-window.sh installs it)" >&2; exit 1; }
done

# No folder yet is none of them (find's failure must not end the script).
have=$({ find "$SOURCE_DIR" -maxdepth 1 -name 'IMG_*.JPG' 2>/dev/null || true; } | wc -l)
if [ "$have" -lt "$COUNT" ]; then
  if [ ! -x "$BUILD_DIR/bench/bench_modes" ]; then
    echo "$SOURCE_DIR holds $have of the $COUNT pictures, and $BUILD_DIR/bench/bench_modes, which makes them," \
      "is missing: build it first (cmake --build $BUILD_DIR --target bench_modes)" >&2
    exit 1
  fi
  mkdir -p "$SOURCE_DIR"
  QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_modes" --dir "$SOURCE_DIR" --count "$COUNT" --size 6000x4000 \
    --camera "$SOURCES" --generate-only 2> >(grep -v "does not support" >&2) >/dev/null
fi
PICTURES="/tmp/qel-bench-window-$COUNT"
rm -rf "$PICTURES"
mkdir -p "$PICTURES"
for ((i = 1; i <= COUNT; i++)); do
  name=$(printf "IMG_%05d.JPG" "$i")
  ln "$SOURCE_DIR/$name" "$PICTURES/$name" 2>/dev/null || cp "$SOURCE_DIR/$name" "$PICTURES/$name"
done
# A warm page cache, as after a first look through the folder.
cat "$PICTURES"/IMG_*.JPG >/dev/null

status=0
for load in $LOADS; do
  echo "== $load busy processes per core"
  python3 -B bench/window/bench_window.py --qel "$BUILD_DIR/qel" --dir "$PICTURES" --modes "$MODES" \
    --busy-per-core "$load" --log "$PICTURES.log" "${PASS[@]}" || status=1
done
exit $status

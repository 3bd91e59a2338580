#!/usr/bin/env bash
# Assistant report benchmark: the time until the report of a folder of camera
# files is ready (first build in the process, so the report's own metadata
# cache is empty; the OS file cache is warm), against
#   exiftool -fast2 -j -FocalLength -FocalLengthIn35mmFormat -DateTimeOriginal \
#            -Orientation -ImageWidth -ImageHeight -Make -Model <files>
# on the same files. Medians of three rounds; the report is timed with its
# reader threads and with one thread (exiftool is one process).
#
#   scripts/bench-report.sh                  # 2,000 camera-like JPEGs with EXIF
#   FILES=500 scripts/bench-report.sh
#   RAW_SOURCE=~/raw scripts/bench-report.sh # half the names link to real RAW files
#   JPEG_SOURCE=/tmp/qel-bench-modes-24mp scripts/bench-report.sh
#   QEL_BUILD_DIR=build-rel BUILD_JOBS=4 scripts/bench-report.sh
#
# Without JPEG_SOURCE the JPEGs are generated once into $QEL_BENCH_FIXTURES
# (default ${XDG_CACHE_HOME:-~/.cache}/QEL/bench-report-<files>). With
# JPEG_SOURCE and/or RAW_SOURCE, a folder of symbolic links to those files is
# made instead (the sources are only read). Needs exiftool (Debian:
# libimage-exiftool-perl) for the comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
FILES="${FILES:-2000}"
RUNS="${RUNS:-3}"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/QEL"

if ! command -v exiftool >/dev/null; then
  echo "exiftool not found (apt-get install libimage-exiftool-perl): only the report is timed" >&2
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target bench_report --parallel "${BUILD_JOBS:-$(nproc)}"
BENCH="$BUILD_DIR/bench/bench_report"

if [[ -z "${JPEG_SOURCE:-}" && -z "${RAW_SOURCE:-}" ]]; then
  FIXTURES="${QEL_BENCH_FIXTURES:-$CACHE/bench-report-$FILES}"
  "$BENCH" generate "$FIXTURES" --files "$FILES"
  echo "no RAW_SOURCE: JPEG files only" >&2
else
  FIXTURES="${QEL_BENCH_FIXTURES:-$CACHE/bench-report-links-$FILES}"
  JPEGS="$FILES"
  if [[ -n "${RAW_SOURCE:-}" ]]; then
    [[ -n "${JPEG_SOURCE:-}" ]] && JPEGS=$((FILES / 2)) || JPEGS=0
    "$BENCH" link "$RAW_SOURCE" "$FIXTURES" --files $((FILES - JPEGS)) --start $((JPEGS + 1))
  else
    echo "no RAW_SOURCE: JPEG files only" >&2
  fi
  if [[ -n "${JPEG_SOURCE:-}" && "$JPEGS" -gt 0 ]]; then
    "$BENCH" link "$JPEG_SOURCE" "$FIXTURES" --files "$JPEGS" --start 1
  fi
fi
echo "fixtures: $FIXTURES"
QT_QPA_PLATFORM=offscreen "$BENCH" run "$FIXTURES" --runs "$RUNS"

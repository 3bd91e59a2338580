#!/usr/bin/env bash
# The basic histogram of a 24 MP JPEG against `djpeg -scale 1/4` of the same
# file: one thread each, warm page cache, medians of three runs per file over
# the first N files of the folder, and their ratio (goal: at most 1.2).
#   scripts/bench-histogram.sh [--count N] [--runs N]
#   QEL_BENCH_HISTOGRAM_DIR=/path/to/jpegs scripts/bench-histogram.sh
# The folder defaults to the 24 MP JPEGs of scripts/bench-modes.sh; it is
# only read. djpeg comes with libjpeg-turbo-progs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build-rel}"
DATA_DIR="${QEL_BENCH_HISTOGRAM_DIR:-/tmp/qel-bench-modes-24mp}"
command -v djpeg >/dev/null || { echo "djpeg not found (apt-get install libjpeg-turbo-progs)" >&2; exit 1; }
ls "$DATA_DIR"/*.[jJ][pP][gG] >/dev/null 2>&1 ||
  { echo "no JPEGs in $DATA_DIR (scripts/bench-modes.sh makes them)" >&2; exit 1; }
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target bench_histogram --parallel "${QEL_BUILD_JOBS:-4}" | grep -E "error|FAILED" || true
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_histogram" --dir "$DATA_DIR" "$@" >/dev/null

#!/usr/bin/env bash
# Browse mode 1 on a generated folder of 5,000 JPEGs (offscreen): time to the
# first painted grid with its visible thumbnails, 100 selection moves, the
# preview behind a held arrow key, and peak memory.
#   scripts/bench-mode1.sh [--count N] [--size WxH] [--width W] [--height H]
# The JPEGs are kept in $QEL_BENCH_DIR (default /tmp/qel-bench-mode1) so later
# runs skip generating them; the app's own log lines go to $QEL_BENCH_DIR.log.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
DATA_DIR="${QEL_BENCH_DIR:-/tmp/qel-bench-mode1}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target bench_mode1 --parallel "$(nproc)" | grep -E "error|FAILED" || true
mkdir -p "$DATA_DIR"
# Generating the pictures is a run of its own, so the peak memory is the browser's.
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_mode1" --dir "$DATA_DIR" "$@" --generate-only 2> >(grep -v "does not support" >&2) >/dev/null
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_mode1" --dir "$DATA_DIR" "$@" 2> >(grep -v "does not support" >&2) >"$DATA_DIR.log"

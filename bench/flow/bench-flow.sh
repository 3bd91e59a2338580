#!/usr/bin/env bash
# The HOME tab's flow over a generated HOME folder of 3,000 camera-sized
# JPEGs in 20 sub-folders (offscreen): time to the folder cards, to the
# flow-mode masonry with its visible thumbnails, frame times while scrolling
# the whole stream, and peak memory.
#   bench/flow/bench-flow.sh [bench_flow options]
#   QEL_BUILD_DIR=build-x QEL_BUILD_JOBS=2 bench/flow/bench-flow.sh
# The pictures stay in $QEL_BENCH_DIR (default /tmp/qel-bench-flow), made once
# with two processes; later runs reuse them. The app's log lines go to
# $QEL_BENCH_DIR.log.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
DATA_DIR="${QEL_BENCH_DIR:-/tmp/qel-bench-flow}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target bench_flow --parallel "${QEL_BUILD_JOBS:-2}" | grep -E "error|FAILED" || true
mkdir -p "$DATA_DIR"
# Generating is a run of its own, so the peak memory is the flow's.
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_flow" --dir "$DATA_DIR" "$@" --generate-only 2> >(grep -v "does not support" >&2) >/dev/null
du -sh "$DATA_DIR/sources" >&2
# A warm page cache for the header reads and thumbnails.
cat "$DATA_DIR"/sources/*.JPG >/dev/null
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_flow" --dir "$DATA_DIR" "$@" 2> >(grep -v "does not support" >&2) >"$DATA_DIR.log"

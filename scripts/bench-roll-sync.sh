#!/usr/bin/env bash
# The roll sync as a user runs it: SYN pressed until the last picture is
# registered, 150 index images (800 px JPEGs of about 60 KB, made by the app
# from camera-sized sources before the clock starts), against the local
# service (account, roll service and object store, in the benchmark's
# process as the end-to-end tests run them); beside it a plain HTTP/1.1
# client over kept connections doing the same work on the same service and
# files: each picture's signed PUT, then its registration, one at a time.
# Rounds alternate; medians of three each.
#
#   scripts/bench-roll-sync.sh
#   FILES=300 RUNS=5 scripts/bench-roll-sync.sh
#   QEL_BUILD_DIR=build-rel BUILD_JOBS=4 scripts/bench-roll-sync.sh
#
# The sources are made once into $QEL_BENCH_FIXTURES (default
# ${XDG_CACHE_HOME:-~/.cache}/QEL/bench-roll-sync-<files>).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
FILES="${FILES:-150}"
RUNS="${RUNS:-3}"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/QEL"

if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_roll_sync --parallel "${BUILD_JOBS:-$(nproc)}"
BENCH="$BUILD_DIR/bench/bench_roll_sync"

FIXTURES="${QEL_BENCH_FIXTURES:-$CACHE/bench-roll-sync-$FILES}"
"$BENCH" generate "$FIXTURES" --files "$FILES"
QT_QPA_PLATFORM=offscreen "$BENCH" run "$FIXTURES" --runs "$RUNS"

#!/usr/bin/env bash
# Index-image upload benchmark: 500 index JPEGs of about 60 KB PUT to a
# loopback object store by the roll upload client (signed, 4 at a time)
# against curl on the same files to the same store: 4 processes each over one
# kept connection, one `curl --parallel`, and a process per file. Goal: the
# client's throughput at least that of the keep-alive curl. Medians of three
# rounds.
#
#   scripts/bench-roll-upload.sh
#   FILES=200 CONCURRENCY=4 RUNS=5 scripts/bench-roll-upload.sh
#   QEL_BUILD_DIR=build-rel BUILD_JOBS=4 scripts/bench-roll-upload.sh
#
# The fixtures are made once into $QEL_BENCH_FIXTURES (default
# ${XDG_CACHE_HOME:-~/.cache}/QEL/bench-roll-upload-<files>). The store is the
# benchmark's own sink (bench_roll_upload serve), in its own process.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
FILES="${FILES:-500}"
RUNS="${RUNS:-3}"
CONCURRENCY="${CONCURRENCY:-4}"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/QEL"

command -v curl >/dev/null || { echo "curl not found" >&2; exit 1; }
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target bench_roll_upload --parallel "${BUILD_JOBS:-$(nproc)}"
BENCH="$BUILD_DIR/bench/bench_roll_upload"

FIXTURES="${QEL_BENCH_FIXTURES:-$CACHE/bench-roll-upload-$FILES}"
"$BENCH" generate "$FIXTURES" --files "$FILES"

PORT_FILE="$(mktemp)"
"$BENCH" serve --port-file "$PORT_FILE" >/dev/null &
SERVER=$!
trap 'kill "$SERVER" 2>/dev/null; rm -f "$PORT_FILE"' EXIT
for _ in $(seq 50); do [[ -s "$PORT_FILE" ]] && break; sleep 0.1; done
PORT="$(cat "$PORT_FILE")"
echo "store: http://127.0.0.1:$PORT  fixtures: $FIXTURES"
QT_QPA_PLATFORM=offscreen "$BENCH" run "$FIXTURES" --url "http://127.0.0.1:$PORT" \
  --concurrency "$CONCURRENCY" --runs "$RUNS"

#!/usr/bin/env bash
# The local service's fair shares as another user meets them: N parties
# (accounts at loopback addresses of their own) hold stalled uploads of the
# largest objects (holding, in step, or greedy), while another user asks for
# its wallet, stores a 100 KB upload and a 10 MiB picture, round after round.
# Goals: the wallet and the upload within 1 s every time beside any number of
# parties, the picture within one request deadline (10 s) beside 8, the
# service's peak resident size under its bodies' budget plus 64 MiB. The
# service is the program itself, with its defaults, started per row.
#
#   scripts/bench-localservice.sh
#   PARTIES=8,30 LOADS=greedy SECONDS_PER_ROW=40 scripts/bench-localservice.sh
#   QEL_SERVICE=/path/to/another/build/qel-localservice scripts/bench-localservice.sh
#
# Today's code against an earlier one: build that one's qel-localservice
# (git archive <commit> | tar -x -C DIR; cmake -S DIR -B DIR/build -G Ninja
# -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF; cmake --build DIR/build
# --target qel-localservice) and pass it as QEL_SERVICE.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_localservice qel-localservice --parallel "${BUILD_JOBS:-$(nproc)}"
SERVICE="${QEL_SERVICE:-$BUILD_DIR/qel-localservice}"
echo "service: $SERVICE"
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/bench_localservice" --service "$(realpath "$SERVICE")" \
  --parties "${PARTIES:-8,30,100}" --loads "${LOADS:-holding,step,greedy}" --seconds "${SECONDS_PER_ROW:-25}"

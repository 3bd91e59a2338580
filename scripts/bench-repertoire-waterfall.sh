#!/usr/bin/env bash
# Favourite PNG waterfall benchmark: writes a bundle folder of 2,000 fav PNGs
# once (camera-like pictures, 1200-1600 px on the long side, portrait and
# landscape mixed; hard links to --distinct files to spare the disk), then, in
# a 1280x800 offscreen window, times setPngFiles to the first screen painted
# with every visible thumbnail against vipsthumbnail on exactly the visible
# files with as many processes as the waterfall's pool has threads (median of
# three each, page cache warm), the time until every size is known, a scroll
# through to the end, and the peak memory.
#
#   scripts/bench-repertoire-waterfall.sh                 # 2000 PNGs, 300 distinct
#   COUNT=500 DISTINCT=100 scripts/bench-repertoire-waterfall.sh
#   QEL_BUILD_DIR=build-x QEL_BUILD_JOBS=4 scripts/bench-repertoire-waterfall.sh
#
# The fixture is kept for later runs: $QEL_BENCH_FIXTURES, by default
# ${XDG_CACHE_HOME:-~/.cache}/QEL/bench-repertoire-waterfall-<count>-<distinct>.
# Needs vipsthumbnail (Debian: libvips-tools) for the comparison and the
# opencv-doc sample photos (scripts/setup.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
COUNT="${COUNT:-2000}"
DISTINCT="${DISTINCT:-300}"
FIXTURES="${QEL_BENCH_FIXTURES:-${XDG_CACHE_HOME:-$HOME/.cache}/QEL/bench-repertoire-waterfall-$COUNT-$DISTINCT}"

if ! command -v vipsthumbnail >/dev/null; then
  echo "vipsthumbnail not found (apt-get install libvips-tools): only the waterfall is timed" >&2
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" -DQEL_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench_repertoire_waterfall --parallel "${QEL_BUILD_JOBS:-$(nproc)}" |
  grep -E "error|FAILED" || true
BENCH="$BUILD_DIR/bench/bench_repertoire_waterfall"

echo "fixtures: $FIXTURES" >&2
QT_QPA_PLATFORM=offscreen "$BENCH" generate "$FIXTURES" --count "$COUNT" --distinct "$DISTINCT"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
QT_QPA_PLATFORM=offscreen "$BENCH" run "$FIXTURES/bundle" "$@"

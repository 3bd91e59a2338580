#!/usr/bin/env bash
# Thumbnail benchmark: writes the fixture folder (24 MP JPEGs, half with an
# EXIF thumbnail; HEIC files, half with a thumbnail; small DNG files with a
# preview) once, then times a grid's first screen after a cold start against
# the bound of the cores the process may run on, and the image loader and
# vipsthumbnail (one process, and one per core) on the same files, printing
# thumbnails per second side by side, with peak memory.
#
#   scripts/bench-thumbnails.sh            # 300 JPEGs, 20 HEIC, 20 DNG
#   JPEGS=60 HEICS=10 DNGS=10 scripts/bench-thumbnails.sh
#   taskset -c 4-7 scripts/bench-thumbnails.sh   # on 4 cores
#
# The folder is kept for later runs: $QEL_BENCH_FIXTURES, by default
# ${XDG_CACHE_HOME:-~/.cache}/QEL/bench-thumbnails-<counts>. Needs
# vipsthumbnail (Debian: libvips-tools) for the comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
JPEGS="${JPEGS:-300}"
HEICS="${HEICS:-20}"
DNGS="${DNGS:-20}"
FIXTURES="${QEL_BENCH_FIXTURES:-${XDG_CACHE_HOME:-$HOME/.cache}/QEL/bench-thumbnails-$JPEGS-$HEICS-$DNGS}"

if ! command -v vipsthumbnail >/dev/null; then
  echo "vipsthumbnail not found (apt-get install libvips-tools): only the loader is timed" >&2
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target bench_thumbnails --parallel "$(nproc)"
BENCH="$BUILD_DIR/bench/bench_thumbnails"

echo "fixtures: $FIXTURES"
"$BENCH" generate "$FIXTURES" --jpegs "$JPEGS" --heics "$HEICS" --dngs "$DNGS"
QT_QPA_PLATFORM=offscreen "$BENCH" run "$FIXTURES"

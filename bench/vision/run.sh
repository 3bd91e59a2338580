#!/usr/bin/env bash
# Runs the vision benchmark: every service on one thread and on all cores
# (with the tesseract command line on the same images), then the four-way
# analysis of a 24 MP photo pinned to one core, then the quality run over
# pictures with ground truth (docs/VISION.md has its figures).
#   bench/vision/run.sh [FOLDER|FILE ...]   (default: Debian sample photos + drawn text pictures)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target bench_vision >/dev/null
BIN="$BUILD_DIR/bench/bench_vision"
export QT_QPA_PLATFORM=offscreen
"$BIN" "$@"
taskset -c 0 "$BIN" --one-core "$@"
"$BIN" --quality

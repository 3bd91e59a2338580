#!/usr/bin/env bash
# Vision index benchmark: a generated folder of 200 pictures (photos with
# people, Chinese and English text pages, plain scenes) classified by an
# index run, beside the tesseract command line on the same pictures with as
# many processes at once as the run has workers.
#   bench/visionindex/run.sh [--count N] [--keep DIR] [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target bench_visionindex >/dev/null
export QT_QPA_PLATFORM=offscreen
"$BUILD_DIR/bench/bench_visionindex" "$@"

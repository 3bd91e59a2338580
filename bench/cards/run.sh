#!/usr/bin/env bash
# Card import beside `cp -r` on the same files and disk, three runs each, medians.
#   bench/cards/run.sh [--dir FOLDER] [--files N] [--keep]
# FOLDER defaults to $TMPDIR (or /var/tmp)/qel-bench-cards; N to 1000 files
# of 5-25 MB (about 15 GB: pick fewer on a small disk).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target bench_cards >/dev/null
"$BUILD_DIR/bench/bench_cards" "$@" | grep -v -E '^(   |📋)'

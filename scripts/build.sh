#!/usr/bin/env bash
# Configures and builds qel, its tests and benchmarks in ./build; given
# targets (e.g. `qel qel-localservice`), only those and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
# QEL_WERROR=ON (CI) stops the build at a warning of ours.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" \
  -DQEL_WERROR="${QEL_WERROR:-OFF}" >/dev/null
targets=()
[ "$#" -eq 0 ] || targets=(--target "$@")
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"

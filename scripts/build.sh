#!/usr/bin/env bash
# Configures and builds qel, its tests and benchmarks in ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
# QEL_WERROR=ON (CI) stops the build at a warning of ours.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QEL_BUILD_TYPE:-RelWithDebInfo}" \
  -DQEL_WERROR="${QEL_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

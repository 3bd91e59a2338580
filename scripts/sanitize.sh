#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs tests.
#   scripts/sanitize.sh [ctest regex] [build target]...
# QEL_SANITIZE_DIR (default build-asan) and CXX (default g++; e.g. clang++)
# choose the build folder and the compiler; a folder keeps the compiler it was
# made with.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="${QEL_SANITIZE_DIR:-build-asan}"
REGEX="${1:-.}"
shift || true
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON \
    -DCMAKE_CXX_COMPILER="${CXX:-g++}" >/dev/null
fi
targets=()
[[ $# -gt 0 ]] && targets=(--target "$@")
cmake --build "$BUILD_DIR" --parallel "${QEL_JOBS:-4}" "${targets[@]}"
cd "$BUILD_DIR"
# Only leaks inside the system's libraries are suppressed (scripts/lsan.supp).
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# The tests side by side, as many as the build used (QEL_JOBS, default 4).
QT_QPA_PLATFORM=offscreen ctest -R "$REGEX" --parallel "${QEL_JOBS:-4}" --output-on-failure --timeout 900

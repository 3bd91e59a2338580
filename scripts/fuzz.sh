#!/usr/bin/env bash
# Runs the fuzzing programs one after another, each for SECONDS from the
# project's seeds (tests/fuzz/seeds/<program>), in the fuzzing build (clang,
# libFuzzer, address and undefined-behaviour sanitizers; made when missing):
#   scripts/fuzz.sh [seconds] [program]...
# Default: 120 s for every program. QEL_FUZZ_DIR (default build-fuzz) is the
# build folder, QEL_JOBS (default 2) its build jobs. What a program adds to
# its corpus stays in <build>/fuzz-corpus/<program>, its output in
# <build>/fuzz-logs/<program>.log; a finding leaves crash-*/leak-* files
# there too. Exits non-zero when any program reported something.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="${QEL_FUZZ_DIR:-build-fuzz}"
SECONDS_EACH="${1:-120}"
shift || true
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQEL_FUZZ=ON -DQEL_SANITIZE=ON >/dev/null
fi
programs=("$@")
if [[ ${#programs[@]} -eq 0 ]]; then
  for src in tests/fuzz/fuzz_*.cpp; do programs+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$BUILD_DIR" --parallel "${QEL_JOBS:-2}" --target "${programs[@]}"

export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
logs="$ROOT/$BUILD_DIR/fuzz-logs"
mkdir -p "$logs"
failed=()
for name in "${programs[@]}"; do
  corpus="$ROOT/$BUILD_DIR/fuzz-corpus/$name"
  mkdir -p "$corpus"
  status=0
  (cd "$logs" && "$ROOT/$BUILD_DIR/tests/fuzz/$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
     "$corpus" "$ROOT/tests/fuzz/seeds/$name" >"$name.log" 2>&1) || status=$?
  # libFuzzer's last status line: runs, coverage counters and features.
  summary=$(grep -E '^#[0-9]+' "$logs/$name.log" | tail -n 1 || true)
  if [[ $status -ne 0 ]]; then
    failed+=("$name")
    echo "$name: FAILED ($status), see $logs/$name.log"
  else
    echo "$name: ${summary:-no status line}"
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "reports from: ${failed[*]}"
  exit 1
fi
echo "${#programs[@]} programs, ${SECONDS_EACH} s each, no report"

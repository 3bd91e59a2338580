#!/usr/bin/env bash
# Runs the fuzzing programs, each for SECONDS from the project's seeds
# (tests/fuzz/seeds/<program>), in the fuzzing build (clang, libFuzzer,
# address and undefined-behaviour sanitizers; made when missing), as many at
# once as there are cores given:
#   scripts/fuzz.sh [-j N] [seconds] [program]...
# Default: 120 s for every program, N the machine's cores (each program is
# one process). QEL_FUZZ_DIR (default build-fuzz) is the build folder,
# QEL_JOBS (default 2) its build jobs. What a program adds to its corpus stays
# in <build>/fuzz-corpus/<program>, its output in <build>/fuzz-logs/<program>.log;
# a finding leaves <program>-crash-*/-leak-* files beside it. Exits non-zero when any
# program reported something.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="${QEL_FUZZ_DIR:-build-fuzz}"
JOBS="$(nproc)"
if [[ "${1:-}" == -j* ]]; then
  JOBS="${1#-j}"
  shift
  if [[ -z "$JOBS" ]]; then
    JOBS="${1:?-j needs a number}"
    shift
  fi
fi
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] || { echo "-j needs a number of cores" >&2; exit 2; }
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
# One program; its findings are named after it (<program>-crash-*), as
# several write into the same folder.
run_one() {
  local name=$1 corpus="$ROOT/$BUILD_DIR/fuzz-corpus/$1" status=0
  mkdir -p "$corpus"
  (cd "$logs" && "$ROOT/$BUILD_DIR/tests/fuzz/$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
     -artifact_prefix="$logs/$name-" "$corpus" "$ROOT/tests/fuzz/seeds/$name" >"$name.log" 2>&1) || status=$?
  echo "$status" >"$logs/$name.status"
}

# At most JOBS programs at a time; each one's line is printed as it ends.
report() {
  local name=$1 status summary
  status=$(cat "$logs/$name.status")
  # libFuzzer's last status line: runs, coverage counters and features.
  summary=$(grep -E '^#[0-9]+' "$logs/$name.log" | tail -n 1 || true)
  if [[ $status -ne 0 ]]; then
    failed+=("$name")
    echo "$name: FAILED ($status), see $logs/$name.log"
  else
    echo "$name: ${summary:-no status line}"
  fi
}
failed=()
declare -A pids=()
for name in "${programs[@]}"; do
  while [[ ${#pids[@]} -ge $JOBS ]]; do
    wait -n || true
    for done_name in "${!pids[@]}"; do
      if ! kill -0 "${pids[$done_name]}" 2>/dev/null; then
        wait "${pids[$done_name]}" || true
        unset "pids[$done_name]"
        report "$done_name"
      fi
    done
  done
  rm -f "$logs/$name.status"
  run_one "$name" &
  pids[$name]=$!
done
for done_name in "${!pids[@]}"; do
  wait "${pids[$done_name]}" || true
  report "$done_name"
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "reports from: ${failed[*]}"
  exit 1
fi
echo "${#programs[@]} programs, ${SECONDS_EACH} s each, ${JOBS} at a time, no report"

#!/usr/bin/env bash
# Every test program run whole in one process, its tests repeated and
# shuffled: a test that passes only first, alone or in one order fails here.
#   scripts/repeat-tests.sh [-j N] [repeats] [program]...
# Default: 3 repeats of every program in build/tests (QEL_BUILD_DIR for
# another build), N programs at a time (default 3: the machine is shared).
# A failure prints the program, its shuffle seed (rerun with
# --gtest_random_seed=SEED) and the failed tests; each program's whole output
# stays in <build>/repeat-logs/<program>.log. Exits non-zero when one failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${QEL_BUILD_DIR:-build}"
JOBS=3
if [[ "${1:-}" == -j* ]]; then
  JOBS="${1#-j}"
  shift
  [[ -n "$JOBS" ]] || { JOBS="${1:?-j needs a number}"; shift; }
fi
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] || { echo "-j needs a number of programs" >&2; exit 2; }
REPEATS="${1:-3}"
shift || true
programs=("$@")
if [[ ${#programs[@]} -eq 0 ]]; then
  for p in "$BUILD_DIR"/tests/test_*; do [[ -x "$p" && -f "$p" ]] && programs+=("$(basename "$p")"); done
fi
[[ ${#programs[@]} -gt 0 ]] || { echo "no test programs in $BUILD_DIR/tests (scripts/build.sh)" >&2; exit 2; }
logs="$BUILD_DIR/repeat-logs"
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen QEL_STRICT_THREADS=1

run_one() {
  local name=$1 status=0
  "$BUILD_DIR/tests/$name" --gtest_repeat="$REPEATS" --gtest_shuffle --gtest_color=no >"$logs/$name.log" 2>&1 || status=$?
  if [[ $status -eq 0 ]]; then
    echo "$name: passed"
  else
    local seeds
    seeds=$(grep -oE 'Randomizing tests. orders with a seed of [0-9]+' "$logs/$name.log" | grep -oE '[0-9]+$' | sort -u | tr '\n' ' ')
    echo "$name: FAILED ($status), seeds ${seeds:-?}, see $logs/$name.log"
    grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' "$logs/$name.log" | sort -u | sed 's/^/    /'
    # A program that stopped (a crash, a refused blocking call) says why at its end.
    grep -q -E '^\[==========\] [0-9]+ tests? from .* ran\.' "$logs/$name.log" || tail -n 5 "$logs/$name.log" | sed 's/^/    | /'
    return 1
  fi
}

failed=0
running=0
for name in "${programs[@]}"; do
  if [[ $running -ge $JOBS ]]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
while [[ $running -gt 0 ]]; do
  wait -n || failed=1
  running=$((running - 1))
done
[[ $failed -eq 0 ]] && echo "${#programs[@]} programs, each repeated $REPEATS times shuffled: all passed"
exit $failed

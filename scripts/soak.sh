#!/usr/bin/env bash
# The stores' model-based random test run long: `scripts/soak.sh SECONDS`
# runs tests/state_model's random sequences with fresh seeds, on a tmpfs, an
# exFAT card and ext4, until SECONDS have passed (600 by default). Each failure
# prints its seed, what it found and its shrunk steps (keep them as a
# regression row), its whole log is kept, and the script ends non-zero. QEL_BUILD_DIR picks another build folder; each round
# runs QEL_STATE_MODEL_SEQUENCES sequences (40 by default) of at most
# QEL_STATE_MODEL_STEPS steps (40 by default). Needs root for its mounts.
set -uo pipefail

seconds="${1:-600}"
build="${QEL_BUILD_DIR:-$(dirname "$0")/../build}"
program="$build/tests/test_state_model"
if [ ! -x "$program" ]; then
  echo "soak: $program is not built (scripts/build.sh)" >&2
  exit 2
fi
export QT_QPA_PLATFORM=offscreen
export QEL_STATE_MODEL_SEQUENCES="${QEL_STATE_MODEL_SEQUENCES:-40}"
export QEL_STATE_MODEL_STEPS="${QEL_STATE_MODEL_STEPS:-40}"

end=$(( $(date +%s) + seconds ))
rounds=0
failures=0
logs="$(mktemp -d)"
while [ "$(date +%s)" -lt "$end" ]; do
  rounds=$((rounds + 1))
  export QEL_STATE_MODEL_SEED=$(( (RANDOM << 15 | RANDOM) + 1 ))
  log="$logs/round$rounds.log"
  if "$program" --gtest_filter='StateModel.RandomSequences*' >"$log" 2>&1; then
    rm -f "$log"
  else
    failures=$((failures + 1))
    echo "soak: round $rounds (seed $QEL_STATE_MODEL_SEED) failed (whole log: $log):"
    # Each failing volume's report, from the failure to its steps to keep.
    sed -n '/: Failure$/,/keep the shrunk steps/p' "$log"
    grep -E '^\[  FAILED  \] StateModel' "$log"
  fi
done
# The folder holds only the failed rounds' logs: nothing to keep after a clean run.
rmdir "$logs" 2>/dev/null
echo "soak: $rounds rounds of $QEL_STATE_MODEL_SEQUENCES sequences in ${seconds} s, $failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Every test first in a process of its own: `scripts/tests-alone.sh [-j N]
# [programs ...]` runs each test of the test programs (every build/tests/test_*,
# or those named, e.g. test_platform) as `program --gtest_filter=its name`, N
# side by side (default: the machine's cores), each bounded to 300 s, and names
# the ones that failed with the end of their output. The test command runs a few
# processes per program (tests/support/TestShard.h), so a test that passes only
# after others of its program went first shows here. QEL_BUILD_DIR picks
# another build folder.
set -uo pipefail
jobs="$(nproc)"
if [ "${1:-}" = -j ]; then
  jobs="$2"
  shift 2
fi
build="${QEL_BUILD_DIR:-$(dirname "$0")/../build}"
programs=("$@")
if [ "${#programs[@]}" -eq 0 ]; then
  for path in "$build"/tests/test_*; do
    [ -f "$path" ] && [ -x "$path" ] && programs+=("${path##*/}")
  done
fi
[ "${#programs[@]}" -gt 0 ] || { echo "tests-alone: no test programs in $build/tests (scripts/build.sh)" >&2; exit 2; }
export QEL_STRICT_THREADS=1 QT_QPA_PLATFORM=offscreen
work="$(mktemp -d "${TMPDIR:-/tmp}/qel-tests-alone.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One line per test: "program Suite.name".
for program in "${programs[@]}"; do
  if ! "$build/tests/$program" --gtest_list_tests >"$work/list" 2>"$work/list.err"; then
    echo "tests-alone: $program cannot list its tests:" >&2
    cat "$work/list.err" >&2
    exit 2
  fi
  awk -v p="$program" '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print p, suite $1 }' "$work/list"
done >"$work/tests"

run_one() { # program test
  local log
  log="$(mktemp "$work/log.XXXXXX")"
  if timeout 300 "$build/tests/$1" --gtest_filter="$2" --gtest_color=no >"$log" 2>&1; then
    rm -f "$log"
  else
    { echo "== $1 --gtest_filter=$2 (status $?)"; tail -40 "$log"; } >"$log.failed"
    rm -f "$log"
  fi
}
export -f run_one
export build work
xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' run <"$work/tests"

total="$(wc -l <"$work/tests")"
failed=0
for report in "$work"/*.failed; do
  [ -e "$report" ] || continue
  failed=$((failed + 1))
  cat "$report"
done
echo "tests-alone: $total tests of ${#programs[@]} programs, each in a process of its own: $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# A test program's shares (QEL_TEST_SHARD=i/n, tests/support/TestShard.h) run
# each of its tests once: together they list what the program lists, none
# twice; a share it cannot read, or one given with a filter, stops it.
# Usage: shares.sh TEST-PROGRAM
set -u
program="$1"
export QT_QPA_PLATFORM=offscreen
names() { awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }'; }
all="$("$program" --gtest_list_tests | names | sort)"
count=$(printf '%s\n' "$all" | grep -c .)
[ "$count" -ge 7 ] || { echo "the program lists $count tests: too few to share"; exit 1; }
status=0
for n in 1 3 7; do
  shared="$(for ((i = 1; i <= n; i++)); do QEL_TEST_SHARD="$i/$n" "$program" --gtest_list_tests | names; done | sort)"
  if [ "$shared" != "$all" ]; then
    echo "$n shares do not run each of the $count tests once:"
    diff <(printf '%s\n' "$all") <(printf '%s\n' "$shared") | head -20
    status=1
  fi
done
for bad in 0/3 4/3 3 x/2 1/0 "1/2 "; do
  QEL_TEST_SHARD="$bad" "$program" --gtest_list_tests >/dev/null 2>&1
  code=$?
  [ "$code" -eq 2 ] || { echo "QEL_TEST_SHARD='$bad' ended with $code, not 2"; status=1; }
done
QEL_TEST_SHARD=1/2 "$program" --gtest_filter='TestShard.*' --gtest_list_tests >/dev/null 2>&1
[ $? -eq 2 ] || { echo "a share with a filter of its own was run"; status=1; }
[ "$status" -eq 0 ] && echo "$count tests, each in one share of 1, 3 and 7"
exit "$status"

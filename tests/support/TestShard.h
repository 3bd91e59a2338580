#pragma once
// One process runs a share of its program's tests: ctest starts each program a
// few times with QEL_TEST_SHARD=i/n, and that process runs every n-th test from
// the i-th on (in the order the program declares them). Starting a program (its
// libraries, Qt, the sandbox) costs about what a test does, so the test command
// starts a few per program rather than one per test; scripts/tests-alone.sh
// runs each test first in a process of its own.
namespace TestShard {
// Narrows the tests to run (gtest's filter) to this process's share and takes
// QEL_TEST_SHARD out of the environment, so that a program a test starts (a
// child run, a death test) runs what it is asked. Call after gtest's flags are
// read. False, having said why, when QEL_TEST_SHARD is not "i/n" with 1 <= i <= n
// or comes with a filter of its own.
bool narrow();
}  // namespace TestShard

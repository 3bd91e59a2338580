// The test programs' shares (support/TestShard.h), seen from inside a test.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

// ctest starts every program with QEL_TEST_SHARD; a program a test starts (a
// child run of one test) would run only its share of that one test, maybe none.
TEST(TestShard, IsGoneFromTheEnvironmentATestStartsProgramsIn) {
  EXPECT_FALSE(qEnvironmentVariableIsSet("QEL_TEST_SHARD")) << qgetenv("QEL_TEST_SHARD").constData();
}

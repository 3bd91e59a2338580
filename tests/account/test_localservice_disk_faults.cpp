// The local service's own disk failing it: told as the server's fault (500,
// in the storage's form) and written to its log, never blamed on the client
// nor passed off as the object that was stored.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

#include "EnvOverride.h"
#include "RollWire.h"
#include "ServiceWire.h"

// GCC 12 warns for designated initializers that leave members at their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace RollWire;

namespace {

bool printedWith(const Service& s, const QString& start, const std::string& key) {
  for (const QString& line : s.console())
    if (line.startsWith(start) && line.contains(QString::fromStdString(key))) return true;
  return false;
}

std::string describe(const Service& s) { return s.console().join(QLatin1Char('\n')).toStdString(); }

}  // namespace

// A large body waits for its request in a file of the temporary folder; here
// every read of that folder fails. All of the body came, so the client is
// told 500 (not 400 "the body ended early"), the log names the request and
// the disk's error, and nothing is stored under the key.
TEST_F(RollServiceTest, ABodyTheServersDiskCannotGiveBackIsTheServersFault) {
  QTemporaryDir own;
  SlowDisk disk(own.path() + "/backing", own.path() + "/failing", 0, 0, -1);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  EnvOverride temporary("TMPDIR", disk.mountPoint());
  Service failing(own.path() + "/state");
  ASSERT_TRUE(failing.start());
  const User carol = signIn(failing, "13900000003");
  const std::string roll = createRoll(failing, carol);
  const Sts rollSts = stsFor(failing, carol, roll);
  const std::string key = "brimtessa/" + roll + "/" + picId(1) + ".jpg";

  const auto put = sendObject(failing.port(), rollSts, {.key = key, .body = std::string(300 * 1024, 'b')});
  ASSERT_TRUE(put) << httplib::to_string(put.error());
  EXPECT_EQ(put->status, 500) << put->body;
  EXPECT_NE(put->body.find("<Code>InternalError</Code>"), std::string::npos) << put->body;
  EXPECT_NE(put->body.find("read back the request body"), std::string::npos) << put->body;
  EXPECT_TRUE(printedWith(failing, QStringLiteral("[server] ❌"), key)) << describe(failing);
  EXPECT_TRUE(failing.console().join(QLatin1Char('\n')).contains(QString::fromLocal8Bit(std::strerror(EIO))))
      << describe(failing);

  const auto get = sendObject(failing.port(), rollSts, {.method = "GET", .key = key});
  ASSERT_TRUE(get) << httplib::to_string(get.error());
  EXPECT_EQ(get->status, 404) << get->body;
}

// An object's file cut short (or grown) on the disk is not the object its
// ETag names: a GET of it, whole or a range, is the server's 500 and is
// logged, not the shorter bytes as that object. Stored again, it is served.
TEST_F(RollServiceTest, AnObjectWhoseFileChangedLengthOnTheDiskIsRefusedAsTheServersFault) {
  const TwoRolls rolls = twoRolls();
  const std::string key = "brimtessa/" + rolls.alice + "/" + picId(1) + ".jpg";
  const std::string body(300 * 1024, 'o');
  const auto stored = sendObject(port, rolls.aliceSts, {.key = key, .body = body});
  ASSERT_TRUE(stored) << httplib::to_string(stored.error());
  ASSERT_EQ(stored->status, 200) << stored->body;
  const std::string file = dir.path().toStdString() + "/objects/" + key;

  for (const off_t length : {off_t(100 * 1024), off_t(400 * 1024)}) {
    SCOPED_TRACE("the file made " + std::to_string(length) + " bytes long");
    ASSERT_EQ(::truncate(file.c_str(), length), 0) << file;
    for (const std::string& range : {std::string(), std::string("Range: bytes=0-9\r\n")}) {
      const std::string answer =
          ServiceWire::roundTrip(port, objectHead(port, rolls.aliceSts, "GET", key) + range + "Connection: close\r\n\r\n");
      EXPECT_EQ(ServiceWire::statusOf(answer), 500) << range << answer.substr(0, 400);
      EXPECT_NE(ServiceWire::bodyOf(answer).find("<Code>InternalError</Code>"), std::string::npos) << answer.substr(0, 400);
      EXPECT_TRUE(headerIn(answer, "ETag").empty()) << answer.substr(0, 400);
    }
    EXPECT_TRUE(printedWith(*service, QStringLiteral("[objectstore] ❌"), key)) << describe(*service);
  }

  const auto again = sendObject(port, rolls.aliceSts, {.key = key, .body = body});
  ASSERT_TRUE(again) << httplib::to_string(again.error());
  ASSERT_EQ(again->status, 200) << again->body;
  const auto got = sendObject(port, rolls.aliceSts, {.method = "GET", .key = key});
  ASSERT_TRUE(got) << httplib::to_string(got.error());
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(got->body == body) << got->body.size() << " bytes";
}

#pragma GCC diagnostic pop

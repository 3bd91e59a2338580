// A folder's label file (cards without user attributes) found damaged: what
// can still be read is kept, the damaged copy is set aside, and it is told once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <future>

#include "CardWithoutXattrs.h"
#include "TestSupport.h"
#include "platform/FileTags.h"
#include "platform/NotificationCenter.h"

namespace {

// Every test here plays a card that keeps no user attributes.
class TagSalvage : public ::testing::Test {
 protected:

  static QString makeFile(const QString& dir, const QString& name) {
    QFile f(dir + '/' + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("jpeg");
    return f.fileName();
  }
  static void writeSidecar(const QString& dir, const QByteArray& bytes) {
    QFile f(dir + "/.qel-tags.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  static QStringList asideFiles(const QString& dir) {
    return QDir(dir).entryList({".qel-tags.json.damaged-*"}, QDir::Files | QDir::Hidden);
  }
  static QStringList tagsOf(const QString& path) {
    QStringList t;
    EXPECT_TRUE(FileTags::readTags(path, t));
    return t;
  }

 private:
  TestSupport::CardWithoutXattrs m_card;
};

// Counts the damage notices for one folder while it lives.
struct DamageNotices {
  QList<QVariantMap> seen;
  NotificationCenter::Token token;
  explicit DamageNotices(std::function<void()> during = {}) {
    token = NotificationCenter::defaultCenter().addObserver(
        FileTags::sidecarDamagedNotification(), nullptr, [this, during](const Notification& n) {
          seen << n.userInfo;
          if (during) during();
        });
  }
  ~DamageNotices() { NotificationCenter::defaultCenter().removeObserver(token); }
};

const QByteArray kWhole = QByteArray(
    "{\n"
    "  \"a.jpg\": [\"红色\", \"T\"],\n"
    "  \"q \\\"x\\\" \\\\.jpg\": [\"\\u84dd\\u8272\"],\n"
    "  \"empty.jpg\": [],\n"
    "  \"d.jpg\": [\"绿色\"]\n"
    "}\n");

}  // namespace

// Cut anywhere, the salvage gives exactly the pairs whose list closed before
// the cut, with JSON escapes decoded.
TEST_F(TagSalvage, EveryCompletePairBeforeTheCut) {
  const QList<std::pair<QString, QStringList>> entries = {
      {"a.jpg", {"红色", "T"}}, {"q \"x\" \\.jpg", {"蓝色"}}, {"empty.jpg", {}}, {"d.jpg", {"绿色"}}};
  // Where each entry's list closes, in the bytes.
  QList<qsizetype> closes;
  qsizetype from = 0;
  for (int i = 0; i < entries.size(); ++i) {
    from = kWhole.indexOf(']', from) + 1;
    closes << from;
  }
  ASSERT_EQ(FileTags::salvageSidecar(kWhole).size(), entries.size());
  for (qsizetype cut = 0; cut <= kWhole.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << ": " << kWhole.left(cut).toStdString());
    QHash<QString, QStringList> expected;
    for (int i = 0; i < entries.size(); ++i)
      if (closes[i] <= cut) expected.insert(entries[i].first, entries[i].second);
    EXPECT_EQ(FileTags::salvageSidecar(kWhole.left(cut)), expected);
  }
}

TEST_F(TagSalvage, DamageOtherThanACut) {
  const struct {
    const char* name;
    QByteArray bytes;
    QStringList keys;
  } cases[] = {
      {"not an object", "[\"a.jpg\"]", {}},
      {"binary junk", QByteArray("\x00\xFF\x10garbage", 11), {}},
      {"a number among the tags ends the salvage", "{\"a.jpg\": [\"红色\"], \"b.jpg\": [1], \"c.jpg\": [\"T\"]}",
       {"a.jpg"}},
      {"junk after the last comma", "{\"a.jpg\": [\"红色\"], \x01\x02", {"a.jpg"}},
      {"a name without quotes", "{\"a.jpg\": [\"红色\"], b.jpg: [\"T\"]}", {"a.jpg"}},
      {"a list without brackets", "{\"a.jpg\": [\"红色\"], \"b.jpg\": \"T\"}", {"a.jpg"}},
      {"no closing brace", "{ \"a.jpg\" : [ \"红色\" ] ,\r\n\t\"b.jpg\":[\"T\"]", {"a.jpg", "b.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList keys = FileTags::salvageSidecar(c.bytes).keys();
    keys.sort();
    EXPECT_EQ(keys, c.keys);
  }
}

// The salvaged labels go into a new sidecar at once: the next read and the
// next write of another file both keep them, and the damaged bytes stay aside.
TEST_F(TagSalvage, SalvagedLabelsSurviveTheNextReadAndWrite) {
  const QByteArray damaged("{\n  \"a.jpg\": [\"红色\"],\n  \"c.jpg\": [\"T\", \"紫色\"],\n  \"b.jpg\": [\"黄");
  for (const bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "found by a read" : "found by a write");
    const QString dir = TestSupport::makeTempDir("salvage");
    const QString a = makeFile(dir, "a.jpg");
    const QString b = makeFile(dir, "b.jpg");
    const QString c = makeFile(dir, "c.jpg");
    writeSidecar(dir, damaged);
    TestSupport::LogCapture log;
    if (readFirst)
      EXPECT_EQ(tagsOf(a), QStringList{"红色"});
    else
      ASSERT_TRUE(FileTags::writeTags(b, {"绿色"}));

    const QStringList aside = asideFiles(dir);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_TRUE(log.contains("FileTags - 已从损坏的标签文件恢复 2 个文件的标签"));

    // The new sidecar is whole JSON on disk, not only in memory.
    QFile sidecar(dir + "/.qel-tags.json");
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    const QJsonObject stored = QJsonDocument::fromJson(sidecar.readAll(), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_TRUE(stored.contains("a.jpg"));
    EXPECT_TRUE(stored.contains("c.jpg"));

    if (readFirst) { ASSERT_TRUE(FileTags::writeTags(b, {"绿色"})); }
    EXPECT_EQ(tagsOf(a), QStringList{"红色"});
    EXPECT_EQ(tagsOf(c), (QStringList{"T", "紫色"}));
    EXPECT_EQ(tagsOf(b), QStringList{"绿色"});
    ASSERT_TRUE(FileTags::writeTags(a, {}));
    EXPECT_TRUE(tagsOf(a).isEmpty());
    EXPECT_EQ(tagsOf(c), (QStringList{"T", "紫色"}));
    EXPECT_EQ(asideFiles(dir).size(), 1) << "the new sidecar reads whole";
  }
}

// One notice per damage, posted once the sidecar lock is free: an observer
// may read labels from it.
TEST_F(TagSalvage, OneNotificationAfterTheLockIsReleased) {
  const QString dir = TestSupport::makeTempDir("notice");
  const QString a = makeFile(dir, "a.jpg");
  const QString b = makeFile(dir, "b.jpg");
  writeSidecar(dir, "{\"a.jpg\": [\"红色\"], \"b.jpg\": [\"T\"], \"c.j");
  bool readInside = false;
  QStringList tagsInside;
  // On another thread, kept past the observer, so a lock still held fails
  // the test instead of hanging it.
  std::future<bool> reading;
  DamageNotices notices([&] {
    reading = std::async(std::launch::async, [&] { return FileTags::readTags(b, tagsInside); });
    readInside = reading.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  });
  EXPECT_EQ(tagsOf(a), QStringList{"红色"});
  ASSERT_EQ(notices.seen.size(), 1);
  EXPECT_TRUE(readInside);
  ASSERT_TRUE(reading.valid());
  EXPECT_TRUE(reading.get());
  EXPECT_EQ(tagsInside, QStringList{"T"});
  const QVariantMap info = notices.seen.first();
  EXPECT_EQ(info.value("folder").toString(), QDir(dir).absolutePath());
  EXPECT_EQ(info.value("aside").toString(), dir + "/" + asideFiles(dir).value(0));
  EXPECT_EQ(info.value("salvaged").toInt(), 2);

  // Further reads and writes find a whole sidecar: nothing more is told.
  EXPECT_EQ(tagsOf(b), QStringList{"T"});
  ASSERT_TRUE(FileTags::writeTags(a, {"蓝色"}));
  EXPECT_EQ(notices.seen.size(), 1);

  // Nothing readable: still told, with nothing recovered, and no new sidecar.
  const QString junk = TestSupport::makeTempDir("notice-junk");
  const QString j = makeFile(junk, "j.jpg");
  writeSidecar(junk, QByteArray("\x00\xFF", 2));
  EXPECT_TRUE(tagsOf(j).isEmpty());
  ASSERT_EQ(notices.seen.size(), 2);
  EXPECT_EQ(notices.seen[1].value("salvaged").toInt(), 0);
  EXPECT_FALSE(QFile::exists(junk + "/.qel-tags.json"));

  // A whole sidecar or none at all is not damage.
  EXPECT_TRUE(tagsOf(makeFile(TestSupport::makeTempDir("notice-none"), "n.jpg")).isEmpty());
  EXPECT_EQ(notices.seen.size(), 2);
}

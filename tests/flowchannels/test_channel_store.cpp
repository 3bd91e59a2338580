/*
 * Exercises the JSON form of a single channel, its equality and hash, and the store that keeps the
 * whole list as a JSON array under one UserDefaults key. The store tests either put raw data under
 * that key or save through the store, then load and compare both the channels and the log lines.
 * The fixture clears the key around each test and resets the one-time removal of an older list,
 * because both outlive a single test.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestSupport.h"
#include "flow/channels/ChannelItem.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

namespace {

const QString kKey = QStringLiteral("QEL_CustomChannels");
const QString kNoData = QStringLiteral("[FLOW-CHANNEL] 🔍 没有找到保存的频道数据，返回空数组");

ChannelItem channel(const QString& title, std::optional<QString> path = std::nullopt) {
  ChannelItem c;
  c.id = QUuid::createUuid();
  c.title = title;
  c.icon = QStringLiteral("folder.fill");
  c.path = path;
  return c;
}

QJsonObject goodRecord(const QString& title) {
  // Holds just the fields a record needs, with the id in the stored form: upper case, no braces.
  // Tests spoil one field of it at a time, so a rejection can be put down to that field.
  return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                     {"title", title},
                     {"icon", "📚"},
                     {"type", "custom"}};
}

void store(const QJsonArray& array) { UserDefaults::standard().set(kKey, QJsonDocument(array).toJson()); }

class ChannelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults::standard().remove(kKey);
    // The removal runs on the first load only and is remembered between tests. Without the reset,
    // the result would depend on which test loaded first.
    ChannelStore::resetLegacyRemovalForTesting();
  }
  void TearDown() override { UserDefaults::standard().remove(kKey); }
};

}  // namespace

TEST(ChannelItemJson, WritesTheStoredFormAndReadsItBack) {
  ChannelItem full = channel(QStringLiteral("旅行"), QStringLiteral("/photos/trip"));
  // The length is passed because the data starts with a zero byte, where a QByteArray built from
  // the bare literal would end.
  full.bookmarkData = QByteArray("\x00\x01bookmark\xff", 11);
  const QJsonObject json = full.toJson();
  // QJsonObject::keys() returns the keys sorted, so the expected list is alphabetical whatever
  // order they were inserted in.
  EXPECT_EQ(json.keys(), (QStringList{"bookmarkData", "icon", "id", "path", "title", "type"}));
  EXPECT_EQ(json.value("id").toString(), full.id.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_EQ(json.value("type").toString(), "custom");
  EXPECT_EQ(json.value("bookmarkData").toString(), QString::fromLatin1(full.bookmarkData->toBase64()));
  const auto back = ChannelItem::fromJson(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  // Equality leaves the bookmark out, so a bookmark lost on the way would pass the line above and
  // needs a check of its own.
  EXPECT_EQ(back->bookmarkData, full.bookmarkData);

  // No path and no bookmark: neither key is written, both read back absent.
  const ChannelItem bare = channel(QStringLiteral("CH-0"));
  EXPECT_EQ(bare.toJson().keys(), (QStringList{"icon", "id", "title", "type"}));
  const auto bareBack = ChannelItem::fromJson(bare.toJson());
  ASSERT_TRUE(bareBack);
  EXPECT_FALSE(bareBack->path);
  EXPECT_FALSE(bareBack->bookmarkData);

  // Keys the record does not define are ignored; lower-case ids are read.
  QJsonObject extra = goodRecord("x");
  extra.insert("createdAt", 12);
  extra.insert("id", extra.value("id").toString().toLower());
  EXPECT_TRUE(ChannelItem::fromJson(extra));
}

TEST(ChannelItemJson, RejectsMalformedRecords) {
  struct Case {
    const char* name;
    std::function<void(QJsonObject&)> damage;
  };
  const QList<Case> cases = {
      {"no id", [](QJsonObject& o) { o.remove("id"); }},
      {"id not a UUID", [](QJsonObject& o) { o.insert("id", "channel-1"); }},
      {"id in braces", [](QJsonObject& o) { o.insert("id", "{" + o.value("id").toString() + "}"); }},
      {"no title", [](QJsonObject& o) { o.remove("title"); }},
      {"title a number", [](QJsonObject& o) { o.insert("title", 3); }},
      {"no icon", [](QJsonObject& o) { o.remove("icon"); }},
      {"other type", [](QJsonObject& o) { o.insert("type", "baseDir"); }},
      {"path a number", [](QJsonObject& o) { o.insert("path", 1); }},
      {"bookmark not base64", [](QJsonObject& o) { o.insert("bookmarkData", "%%%"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh record, so damage from one cannot carry over into the next.
    QJsonObject record = goodRecord("t");
    c.damage(record);
    QString error;
    EXPECT_FALSE(ChannelItem::fromJson(record, &error));
    // A rejected record also has to give a reason, since a bare failure would not tell which field
    // was at fault.
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST(ChannelItemIdentity, EqualityIgnoresTypeAndBookmarkAndHashUsesTheId) {
  const ChannelItem a = channel(QStringLiteral("A"), QStringLiteral("/a"));
  ChannelItem renamed = a;
  renamed.title = QStringLiteral("B");
  EXPECT_NE(a, renamed);
  // A renamed copy is unequal but hashes the same, which is allowed: only equal items are required
  // to hash alike.
  EXPECT_EQ(qHash(a), qHash(renamed));
  ChannelItem rebookmarked = a;
  rebookmarked.bookmarkData = QByteArray("other");
  EXPECT_EQ(a, rebookmarked);
  ChannelItem withoutPath = a;
  withoutPath.path.reset();
  EXPECT_NE(a, withoutPath);
}

TEST_F(ChannelStoreTest, LoadsNothingWithoutStoredData) {
  TestSupport::LogCapture log;
  EXPECT_TRUE(ChannelStore::loadCustomChannels().isEmpty());
  EXPECT_TRUE(log.contains(kNoData));

  log.clear();
  // An empty array is valid stored data, so it is reported as 0 channels loaded and not with the
  // no-data message.
  store(QJsonArray());
  EXPECT_TRUE(ChannelStore::loadCustomChannels().isEmpty());
  EXPECT_TRUE(log.contains("[FLOW-CHANNEL] 🔍 加载了 0 个自定义频道"));

  // Not an array, or not data at all: no channels, the value stays.
  for (const QVariant& value : {QVariant(QByteArray("{\"id\":1}")), QVariant(QStringLiteral("[]"))}) {
    log.clear();
    // The first value is bytes holding an object where an array is expected. The second is the
    // text of an array, but kept as a string and not as bytes. Both are treated as no data, and
    // loading leaves them in place.
    UserDefaults::standard().set(kKey, value);
    EXPECT_TRUE(ChannelStore::loadCustomChannels().isEmpty());
    EXPECT_TRUE(log.contains(kNoData));
    EXPECT_EQ(UserDefaults::standard().object(kKey), value);
  }
}

TEST_F(ChannelStoreTest, SavesAndLoadsInOrder) {
  const QList<ChannelItem> channels = {channel("一", "/p/1"), channel("二"), channel("三", "/p/3")};
  TestSupport::LogCapture log;
  ChannelStore::saveCustomChannels(channels);
  EXPECT_TRUE(log.contains("🔍 频道已保存到 UserDefaults - 频道数量: 3"));
  EXPECT_EQ(ChannelStore::loadCustomChannels(), channels);
  EXPECT_TRUE(log.contains("[FLOW-CHANNEL] 🔍 加载了 3 个自定义频道"));
  // The stored bytes are parsed here without the store, so a format that only save and load agree
  // on would not pass.
  const QJsonDocument doc = QJsonDocument::fromJson(UserDefaults::standard().data(kKey));
  ASSERT_TRUE(doc.isArray());
  EXPECT_EQ(doc.array().size(), 3);
}

// One damaged record must not cost the others, neither now nor at the next save.
TEST_F(ChannelStoreTest, ADamagedRecordIsSkippedAndTheRestSurviveTheNextSave) {
  QJsonObject noId = goodRecord("broken");
  noId.remove("id");
  QJsonObject otherType = goodRecord("legacy");
  otherType.insert("type", "baseDir");
  // Of the five entries, three cannot be read: the one without an id, the bare number and the one
  // of another type. That leaves two channels in their old order and one log line for each of the
  // three.
  store(QJsonArray{goodRecord("first"), noId, QJsonValue(42), otherType, goodRecord("last")});

  TestSupport::LogCapture log;
  const QList<ChannelItem> loaded = ChannelStore::loadCustomChannels();
  ASSERT_EQ(loaded.size(), 2);
  EXPECT_EQ(loaded.at(0).title, "first");
  EXPECT_EQ(loaded.at(1).title, "last");
  EXPECT_TRUE(log.contains("[FLOW-CHANNEL] 🔍 加载了 2 个自定义频道"));
  const QStringList skipped = log.lines().filter("跳过无法解析的频道记录");
  EXPECT_EQ(skipped.size(), 3) << skipped.join("\n").toStdString();

  ChannelStore::saveCustomChannels(loaded);
  EXPECT_EQ(ChannelStore::loadCustomChannels(), loaded);
}

TEST_F(ChannelStoreTest, TheObsoleteListIsRemovedOnTheFirstLoadOnly) {
  auto& d = UserDefaults::standard();
  d.set("QEL_BaseDirChannels", QByteArray("[{\"title\":\"old\"}]"));
  EXPECT_TRUE(ChannelStore::loadCustomChannels().isEmpty());
  EXPECT_FALSE(d.contains("QEL_BaseDirChannels"));
  // The key is put back by hand after the first load. It must survive the second load, which shows
  // that the removal does not run again.
  d.set("QEL_BaseDirChannels", QByteArray("[]"));
  ChannelStore::loadCustomChannels();
  EXPECT_TRUE(d.contains("QEL_BaseDirChannels"));
  // The fixture clears only the channel key, so this test has to remove the other one itself.
  d.remove("QEL_BaseDirChannels");
}

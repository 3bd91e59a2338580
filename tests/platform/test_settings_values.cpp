// One value that cannot be used costs only its own key: the file's other
// settings stay as they are, with their types, and the person is told which
// key went back to its default.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"

namespace {

const QString kBadKey = QStringLiteral("QEL_ImagesPerRow");

// Every kind of value, keys as the application writes them.
QVariantMap goodValues() {
  return {{"signedIn", true},
          {"QEL_SelectedImageIndex", qlonglong(-42)},
          {"big", qlonglong(1) << 40},
          {"ratio", 2.5},
          {"folder/with slash 中文", QStringLiteral("/照片/a & <b>")},
          {"bookmark", QByteArray("\x00\x01\xFF", 3)},
          {"when", QDateTime(QDate(2024, 5, 1), QTime(10, 30, 15), Qt::UTC)},
          {"slots", QVariantList{qlonglong(1), "two", QVariantMap{{"k", false}}}},
          {"positions", QVariantMap{{"/photos", qlonglong(3)}, {"/cards", QVariantMap{{"x", "y"}}}}}};
}

// The good values' XML with `entry` (key and value markup) among them.
QByteArray fileWith(const QByteArray& entry) {
  QByteArray xml = UserDefaults::toXmlPlist(goodValues());
  const qsizetype at = xml.indexOf("<dict>") + 6;
  return xml.insert(at, "\n\t<key>QEL_ImagesPerRow</key>\n\t" + entry);
}

}  // namespace

TEST(SettingsValues, OneUnreadableValueCostsOnlyItsKey) {
  const QByteArray nul(1, '\0');
  const struct {
    const char* name;
    QByteArray entry;
  } cases[] = {
      {"integer of 2^64", "<integer>18446744073709551616</integer>"},
      {"integer with letters", "<integer>12abc</integer>"},
      {"empty integer", "<integer/>"},
      {"real that is no number", "<real>fast</real>"},
      {"date that is no date", "<date>yesterday</date>"},
      {"bad base64", "<data>@@@@</data>"},
      {"unknown entity", "<string>a&bogus;b</string>"},
      {"NUL character reference", "<string>a&#0;b</string>"},
      {"NUL in a string", "<string>a" + nul + "b</string>"},
      {"text in a boolean", "<true>no</true>"},
      {"unreadable value inside an array", "<array><integer>4</integer><integer>99999999999999999999</integer></array>"},
      {"unreadable value inside a dictionary", "<dict><key>n</key><real>x</real></dict>"},
  };
  const QVariantMap good = goodValues();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = TestSupport::makeTempDir("one-bad-value");
    const QString path = dir + "/defaults.plist";
    const QByteArray bytes = fileWith(c.entry);
    ASSERT_TRUE(TestSupport::writeBytes(path, bytes));

    TestSupport::LogCapture log;
    PendingNotices notices;
    UserDefaults d(path, nullptr, &notices);
    // Every other value, its type included, as the file has it.
    EXPECT_FALSE(d.contains(kBadKey));
    EXPECT_EQ(d.keys().size(), good.size());
    for (auto it = good.cbegin(); it != good.cend(); ++it) {
      EXPECT_EQ(d.object(it.key()), it.value()) << it.key().toStdString();
      EXPECT_EQ(d.object(it.key()).typeId(), it.value().typeId()) << it.key().toStdString();
    }
    EXPECT_EQ(d.integer(kBadKey), 0);  // its default
    // The file stays where it is, untouched until a change.
    EXPECT_TRUE(QDir(dir).entryList({"defaults.plist.damaged-*"}).isEmpty());
    EXPECT_EQ(TestSupport::readBytes(path), bytes);

    const QList<PendingNotices::Notice> told = notices.take();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].kind, "settingsUnreadable");
    EXPECT_TRUE(told[0].text.contains(kBadKey)) << told[0].text.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("UserDefaults - ⚠️ 设置的值无法使用，已改用默认值: ") + kBadKey +
                             QStringLiteral("（文件中的值无法读取）")));

    // A change saves the rest as it was read.
    d.set("changed", true);
    ASSERT_TRUE(d.flush());
    UserDefaults again(path);
    EXPECT_FALSE(again.contains(kBadKey));
    for (auto it = good.cbegin(); it != good.cend(); ++it)
      EXPECT_EQ(again.object(it.key()), it.value()) << it.key().toStdString();
  }
}

// The same in the binary form, and what still counts as damage: a key that
// cannot be read, or a bad value with no key of its own to drop.
TEST(SettingsValues, OnlyARootEntryCanBeLeftOut) {
  QStringList dropped;
  bool ok = false;
  const QByteArray binary = UserDefaults::toBinaryPlist(QVariantMap{{"keep", qlonglong(7)}, {"lost", "abcdef"}});
  QByteArray spoilt = binary;
  const qsizetype at = spoilt.indexOf("abcdef");
  ASSERT_GT(at, 0);
  spoilt[at + 2] = '\0';
  QVariant read = UserDefaults::fromPlistData(spoilt, &ok, &dropped);
  EXPECT_TRUE(ok);
  EXPECT_EQ(read, QVariant(QVariantMap{{"keep", qlonglong(7)}}));
  EXPECT_EQ(dropped, QStringList{"lost"});
  // Readers of bookmarks and bundles take no part of a damaged file.
  EXPECT_FALSE(UserDefaults::fromPlistData(spoilt, &ok).isValid());
  EXPECT_FALSE(ok);

  const QByteArray nul(1, '\0');
  for (const QByteArray& whole : {
           QByteArray("<plist><array><integer>18446744073709551616</integer></array></plist>"),
           QByteArray("<plist><integer>x</integer></plist>"),
           "<plist><dict><key>a" + nul + "b</key><true/></dict></plist>",
           QByteArray("<plist><dict><key>a&bogus;</key><true/></dict></plist>"),
       }) {
    SCOPED_TRACE(whole.toStdString());
    dropped = {"stale"};
    EXPECT_FALSE(UserDefaults::fromPlistData(whole, &ok, &dropped).isValid());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(dropped.isEmpty());
  }
}

// A value of another type than the reading wants (text where a number goes)
// stays in the file as it is; the reading gets the default and the key is
// named, once, in the same notice as the values the file could not give.
TEST(SettingsValues, TypedReadingsOfTheWrongTypeAreNamed) {
  const QString path = TestSupport::makeTempDir("wrong-type") + "/defaults.plist";
  ASSERT_TRUE(TestSupport::writeBytes(path, fileWith("<integer>18446744073709551616</integer>").replace(
                                  "<key>ratio</key>", "<key>words</key><string>fast</string><key>ratio</key>")));
  PendingNotices notices;
  TestSupport::LogCapture log;
  UserDefaults d(path, nullptr, &notices);
  d.set("number as text", QStringLiteral(" 12 "));
  d.set("row count", QStringLiteral("four"));
  d.set("huge", 1e300);
  d.set("no", QStringLiteral("No"));
  notices.take();

  // Readings that convert say nothing.
  EXPECT_EQ(d.integer("number as text"), 12);
  EXPECT_FALSE(d.boolValue("no"));
  EXPECT_EQ(d.string("big"), "1099511627776");
  EXPECT_EQ(d.integer("missing"), 0);
  EXPECT_TRUE(d.data("missing").isNull());
  EXPECT_TRUE(notices.isEmpty());

  const struct {
    const char* key;
    std::function<bool()> readsDefault;
  } wrong[] = {
      {"row count", [&] { return d.integer("row count") == 0; }},
      {"words", [&] { return d.doubleValue("words") == 0.0; }},
      {"huge", [&] { return d.integer("huge") == 0; }},
      {"bookmark", [&] { return !d.boolValue("bookmark"); }},
      {"signedIn", [&] { return d.string("signedIn").isNull(); }},
      {"folder/with slash 中文", [&] { return d.data("folder/with slash 中文").isNull(); }},
      {"positions", [&] { return d.array("positions").isEmpty(); }},
      {"slots", [&] { return d.dictionary("slots").isEmpty(); }},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.key);
    const QVariant stored = d.object(w.key);
    EXPECT_TRUE(w.readsDefault());
    EXPECT_TRUE(w.readsDefault());  // read again: named once
    EXPECT_EQ(d.object(w.key), stored);
  }
  const QList<PendingNotices::Notice> told = notices.take();
  ASSERT_FALSE(told.isEmpty());
  EXPECT_EQ(told.last().kind, "settingsUnreadable");
  // One notice names every key, the one the file could not give first.
  const QString text = told.last().text;
  EXPECT_TRUE(text.contains(kBadKey + QStringLiteral("（文件中的值无法读取）"))) << text.toStdString();
  for (const auto& w : wrong) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(w.key) + QStringLiteral("（值的类型不符）"))) << w.key;
    EXPECT_EQ(log.lines().filter(QStringLiteral("默认值: ") + QString::fromUtf8(w.key) + QStringLiteral("（")).size(), 1)
        << w.key;
  }
}

// Another program between two of our saves of the settings file (another
// copy of the application, a script, a sync tool), or during one: what it
// wrote stays, our changes go onto it, and what cannot be read whole is kept
// aside and told.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>

#include "SecondProcess.h"
#include "TestSupport.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"
#include "platform/WriteBack.h"

TEST(SharedFiles, TheSettingsFileBetweenTwoOfOurSaves) {
  const struct {
    const char* what;
    std::function<void(const QString& path)> theirStep;
    QVariantMap expected;  // the file's values after our second save
    bool setAside;         // their bytes kept beside it, and told
  } cases[] = {
      {"rewritten with a key of theirs and a value of ours changed",
       [](const QString& path) {
         ASSERT_TRUE(TestSupport::writeBytes(
             path, UserDefaults::toXmlPlist(QVariantMap{{"ours", 5}, {"kept", 1}, {"theirs", "x"}})));
       },
       {{"ours", 5}, {"kept", 1}, {"theirs", "x"}, {"second", 2}},
       false},
      {"replaced by a binary list without our keys",
       [](const QString& path) {
         QFile::remove(path);
         ASSERT_TRUE(TestSupport::writeBytes(path, UserDefaults::toBinaryPlist(QVariantMap{{"theirs", 2.5}})));
       },
       {{"theirs", 2.5}, {"second", 2}},
       false},
      {"removed",
       [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); },
       {{"ours", 1}, {"kept", 1}, {"second", 2}},
       false},
      {"rewritten with a value we cannot read",
       [](const QString& path) {
         ASSERT_TRUE(TestSupport::writeBytes(path, "<plist><dict><key>theirs</key><integer>99999999999999999999999"
                                                   "</integer><key>other</key><string>y</string></dict></plist>"));
       },
       {{"other", "y"}, {"second", 2}},
       true},
      {"rewritten with bytes that are no property list",
       [](const QString& path) { ASSERT_TRUE(TestSupport::writeBytes(path, "theirs = 1\n")); },
       {{"ours", 1}, {"kept", 1}, {"second", 2}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dir = TestSupport::makeTempDir("settings");
    const QString path = dir + "/defaults.plist";
    PendingNotices notices;
    UserDefaults ours(path, nullptr, &notices);
    ours.set("ours", 1);
    ours.set("kept", 1);
    ASSERT_TRUE(ours.flush());

    c.theirStep(path);
    const QByteArray theirs = TestSupport::readBytes(path);
    ours.set("second", 2);
    ASSERT_TRUE(ours.flush());

    bool ok = false;
    EXPECT_EQ(UserDefaults::fromPlistData(TestSupport::readBytes(path), &ok).toMap(), c.expected);
    EXPECT_TRUE(ok);
    const QStringList aside = QDir(dir).entryList({"defaults.plist.damaged-*"});
    const QList<PendingNotices::Notice> told = notices.take();
    if (c.setAside) {
      ASSERT_EQ(aside.size(), 1);
      EXPECT_EQ(TestSupport::readBytes(dir + "/" + aside.first()), theirs);
      ASSERT_EQ(told.size(), 1);
      EXPECT_TRUE(told[0].text.contains(dir + "/" + aside.first())) << told[0].text.toStdString();
    } else {
      EXPECT_TRUE(aside.isEmpty());
      EXPECT_TRUE(told.isEmpty());
    }
  }
}

// Another program saves the settings at the last moment before our rename:
// its key stays, on disk and in memory, and later saves keep it.
TEST(SharedFiles, AKeyWrittenDuringOurSaveStays) {
  const QString path = TestSupport::makeTempDir("settings") + "/defaults.plist";
  UserDefaults ours(path);
  ours.set("ours", 1);
  ASSERT_TRUE(ours.flush());
  int saved = 0;
  WriteBack::setBeforeWriteHook([&](const QString& at) {
    if (at != path || saved++) return;
    QVariantMap theirs = UserDefaults::fromPlistData(TestSupport::readBytes(path)).toMap();
    theirs.insert("theirs", "x");
    ASSERT_TRUE(TestSupport::writeBytes(path + ".new", UserDefaults::toXmlPlist(theirs)));
    ASSERT_EQ(std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
  });
  ours.set("second", 2);
  const bool flushed = ours.flush();
  WriteBack::setBeforeWriteHook(nullptr);
  ASSERT_TRUE(flushed);
  EXPECT_EQ(saved, 2);  // their save, then ours again onto it
  const QVariantMap expected{{"ours", 1}, {"second", 2}, {"theirs", "x"}};
  EXPECT_EQ(UserDefaults::fromPlistData(TestSupport::readBytes(path)).toMap(), expected);
  EXPECT_EQ(ours.string("theirs"), "x");
  ours.set("third", 3);
  ASSERT_TRUE(ours.flush());
  EXPECT_EQ(UserDefaults::fromPlistData(TestSupport::readBytes(path)).toMap().value("theirs"), "x");
}

// Two copies of QEL writing 300 keys each into one settings file at once,
// saving after every key: all 600 are there after both.
TEST(SharedFiles, TwoProgramsWritingTheSettingsLoseNoKey) {
  const QString path = TestSupport::makeTempDir("settings") + "/defaults.plist";
  const QString child = "SharedFiles.WritesItsSettingsAsASecondProgram";
  TestSupport::SecondProcess a(child, {path, "a"});
  TestSupport::SecondProcess b(child, {path, "b"});
  ASSERT_TRUE(a.passed()) << a.output().toStdString();
  ASSERT_TRUE(b.passed()) << b.output().toStdString();
  const QVariantMap onDisk = UserDefaults::fromPlistData(TestSupport::readBytes(path)).toMap();
  QStringList lost;
  for (const char* who : {"a", "b"})
    for (int i = 0; i < 300; ++i)
      if (onDisk.value(QStringLiteral("%1%2").arg(who).arg(i)) != i) lost << QStringLiteral("%1%2").arg(who).arg(i);
  EXPECT_TRUE(lost.isEmpty()) << lost.size() << " lost: " << lost.join(' ').toStdString();
  EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"defaults.plist"});
}

// The second program of the test above.
TEST(SharedFiles, WritesItsSettingsAsASecondProgram) {
  const auto args = TestSupport::childArguments();
  if (!args) GTEST_SKIP() << "the second program of TwoProgramsWritingTheSettingsLoseNoKey";
  ASSERT_EQ(args->size(), 2);
  UserDefaults store(args->at(0));
  for (int i = 0; i < 300; ++i) {
    store.set(args->at(1) + QString::number(i), i);
    QString why;
    ASSERT_TRUE(store.flush(&why)) << why.toStdString();
  }
}

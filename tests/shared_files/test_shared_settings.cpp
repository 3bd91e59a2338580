// Another program between two of our saves of the settings file (another
// copy of the application, a script, a sync tool): what it wrote stays, our
// changes go onto it, and what cannot be read whole is kept aside and told.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "TestSupport.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"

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

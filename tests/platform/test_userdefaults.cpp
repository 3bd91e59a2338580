#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <sys/inotify.h>
#include <unistd.h>

#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"

TEST(UserDefaults, KeepsTypesAndKeysAcrossReload) {
  const QString path = TestSupport::makeTempDir() + "/sub/defaults.plist";
  const QDateTime when = QDateTime::fromSecsSinceEpoch(978307200 + 123456, Qt::UTC);
  {
    UserDefaults d(path);
    d.set("flag", true);
    d.set("int", -42);
    d.set("big", qlonglong(1) << 40);
    d.set("real", 2.5);
    d.set("text/with slash 中文", QString("值"));
    d.set("data", QByteArray("\x00\x01\xff", 3));
    d.set("date", when);
    d.set("list", QVariantList{1, "a", false});
    d.set("dict", QVariantMap{{"k", 3.25}, {"n", QVariantMap{{"x", "y"}}}});
  }
  UserDefaults d(path);
  EXPECT_EQ(d.object("flag").typeId(), QMetaType::Bool);
  EXPECT_TRUE(d.boolValue("flag"));
  EXPECT_EQ(d.object("int").typeId(), QMetaType::LongLong);
  EXPECT_EQ(d.integer("int"), -42);
  EXPECT_EQ(d.integer("big"), qlonglong(1) << 40);
  EXPECT_EQ(d.object("real").typeId(), QMetaType::Double);
  EXPECT_DOUBLE_EQ(d.doubleValue("real"), 2.5);
  EXPECT_EQ(d.string("text/with slash 中文"), "值");
  EXPECT_EQ(d.data("data"), QByteArray("\x00\x01\xff", 3));
  EXPECT_EQ(d.object("date").toDateTime(), when);
  EXPECT_EQ(d.array("list"), (QVariantList{qlonglong(1), "a", false}));
  EXPECT_EQ(d.dictionary("dict").value("n").toMap().value("x").toString(), "y");
  EXPECT_FALSE(d.contains("missing"));
  EXPECT_FALSE(d.object("missing").isValid());
}

// Folder names from a card may hold control characters and line breaks: the
// file stays XML that any reader takes (one that cannot carry a character
// shows that value changed), and reads back here unchanged, keys too.
TEST(UserDefaults, TextsXmlCannotCarryStayValidXmlAndComeBackUnchanged) {
  const char32_t escape = UserDefaults::kXmlEscape;
  const QString mark = QString::fromUcs4(&escape, 1);
  const QStringList texts = {QStringLiteral("bad\x01name"),     QStringLiteral("line\r\nbreak"),
                             QStringLiteral("lone\rreturn"),    QStringLiteral("tab\tand\nfeed"),
                             QString(QChar(0xFFFE)) + "x",       mark + "000001",
                             mark,                               QStringLiteral("&#13; as typed <&>\"'"),
                             QStringLiteral("夏日\x1f\x7f\x0b")};
  const QString path = TestSupport::makeTempDir() + "/defaults.plist";
  {
    UserDefaults d(path);
    for (int i = 0; i < texts.size(); ++i) {
      d.set(QStringLiteral("value %1").arg(i), texts[i]);
      d.set(texts[i], i);
    }
    d.set("nested", QVariantMap{{texts[0], QVariantList{texts[1], texts[4]}}});
  }
  const QByteArray bytes = TestSupport::readBytes(path);
  QXmlStreamReader xml(bytes);
  QStringList strings;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("string"))
      strings << xml.readElementText();
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << "\n" << bytes.toStdString();
  EXPECT_TRUE(strings.contains(texts[1]) && strings.contains(texts[2])) << "line breaks reach every reader as they are";

  UserDefaults back(path);
  for (int i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(back.string(QStringLiteral("value %1").arg(i)), texts[i]) << i;
    EXPECT_EQ(back.integer(texts[i]), i) << i;
  }
  EXPECT_EQ(back.dictionary("nested"), (QVariantMap{{texts[0], QVariantList{texts[1], texts[4]}}}));
}

TEST(UserDefaults, BooleanReadingOfOtherTypes) {
  UserDefaults d(TestSupport::makeTempDir() + "/d.plist");
  const struct {
    QVariant value;
    bool expected;
  } cases[] = {{1, true},  {0, false},       {2.0, true},     {"YES", true}, {"true", true},
               {"no", false}, {"1", true}, {"abc", false}, {QByteArray("1"), false}};
  for (const auto& c : cases) {
    d.set("k", c.value);
    EXPECT_EQ(d.boolValue("k"), c.expected) << c.value.toString().toStdString();
  }
}

TEST(UserDefaults, RemoveAndChangeSignal) {
  UserDefaults d(TestSupport::makeTempDir() + "/d.plist");
  QStringList seen;
  QObject::connect(&d, &UserDefaults::changed, [&](const QString& k) { seen << k; });
  d.set("a", 1);
  d.remove("a");
  d.remove("a");  // absent: no signal
  EXPECT_EQ(seen, (QStringList{"a", "a"}));
  EXPECT_FALSE(UserDefaults(d.filePath()).contains("a"));
}

// A settings file refused at the start is read again at each save: while
// refused, a save says the reason of now; once readable in the same run, the
// changes go onto what it holds.
TEST(UserDefaults, ASettingsFileRefusedAtTheStartIsSavedOnceReadable) {
  // Root reads every file: run as an ordinary user.
  TestSupport::runAsOrdinaryUser([] {
    const QString path = TestSupport::makeTempDir() + "/defaults.plist";
    {
      UserDefaults seed(path);
      seed.set("theirs", "kept");
      ASSERT_TRUE(seed.flush());
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    PendingNotices notices;
    UserDefaults d(path, nullptr, &notices);
    const QList<PendingNotices::Notice> told = notices.take();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].title, UserDefaults::unreadableTitle());
    EXPECT_TRUE(d.readRefused());
    d.set("ours", 1);
    QString why;
    EXPECT_FALSE(d.flush(&why));
    EXPECT_EQ(why, "无法读取这个文件（没有权限），为免覆盖其中的设置，本次运行不写入");

    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_TRUE(d.flush(&why)) << why.toStdString();
    EXPECT_FALSE(d.readRefused());
    const UserDefaults back(path);
    EXPECT_EQ(back.string("theirs"), "kept");
    EXPECT_EQ(back.integer("ours"), 1);
  });
}

TEST(UserDefaults, DamagedFileIsKeptAside) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/defaults.plist";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<plist><dict><key>a</key>broken");
  f.close();
  TestSupport::LogCapture log;
  UserDefaults d(path);
  EXPECT_TRUE(d.keys().isEmpty());
  EXPECT_EQ(log.lines().size(), 1);
  const QStringList aside = QDir(dir).entryList({"defaults.plist.damaged-*"});
  ASSERT_EQ(aside.size(), 1);
  d.set("b", 1);
  QFile kept(dir + "/" + aside.first());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_TRUE(kept.readAll().contains("broken"));
}

// What would be lost at quit without a word is told through the notices,
// even before anyone listens: a damaged file set aside (or kept, and nothing
// saved this run), and writes that fail, once per failing streak.
TEST(UserDefaults, DamageAndFailedWritesWaitAsNoticesOncePerStreak) {
  const QString dir = TestSupport::makeTempDir();
  {
    const QString path = dir + "/defaults.plist";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<plist><dict><key>a</key>broken");
    f.close();
    PendingNotices notices;
    UserDefaults d(path, nullptr, &notices);
    const QStringList aside = QDir(dir).entryList({"defaults.plist.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    const QList<PendingNotices::Notice> told = notices.take();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].kind, "settingsDamaged");
    EXPECT_TRUE(told[0].text.contains(dir + "/" + aside.first()));
  }

  // A configuration folder that cannot be made (its parent is a file: this
  // holds for root too).
  const QString blocked = dir + "/config";
  auto block = [&] {
    QDir(blocked).removeRecursively();
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  block();
  const QString path = blocked + "/QEL/defaults.plist";
  PendingNotices notices;
  UserDefaults d(path, nullptr, &notices);
  d.set("signedIn", true);
  EXPECT_FALSE(d.flush());
  d.set("more", 1);
  EXPECT_FALSE(d.flush());
  QList<PendingNotices::Notice> told = notices.take();
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0].kind, "settingsSaveFailed");
  EXPECT_TRUE(told[0].text.contains(path));

  ASSERT_TRUE(QFile::remove(blocked));  // writable again: saved, and the streak ends
  d.set("again", 2);
  EXPECT_TRUE(d.flush());
  EXPECT_TRUE(notices.isEmpty());
  block();
  d.set("last", 3);
  EXPECT_FALSE(d.flush());
  told = notices.take();
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0].kind, "settingsSaveFailed");
}

// A folder at the settings' lock name: the lock cannot be taken, so nothing
// is written over the file, and the person is told which lock and why.
TEST(UserDefaults, ASaveWhoseLockCannotBeTakenIsRefusedAndTold) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/defaults.plist";
  PendingNotices notices;
  UserDefaults d(path, nullptr, &notices);
  d.set("kept", QString("value"));
  ASSERT_TRUE(d.flush());
  const QByteArray good = TestSupport::readBytes(path);
  const QString lock = dir + "/.defaults.plist.lock";
  ASSERT_TRUE(QDir().mkpath(lock));

  d.set("more", 1);
  QString why;
  EXPECT_FALSE(d.flush(&why));
  EXPECT_EQ(why, "无法锁定 " + lock + "：该位置已有同名文件夹");
  EXPECT_EQ(TestSupport::readBytes(path), good);
  const QList<PendingNotices::Notice> told = notices.take();
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].text.contains(why)) << told[0].text.toStdString();

  ASSERT_TRUE(QDir().rmdir(lock));  // the lock can be had again: the next save writes the change too
  d.set("again", 2);
  EXPECT_TRUE(d.flush());
  EXPECT_TRUE(UserDefaults(path).contains("more"));
}

TEST(UserDefaults, AHeldKeysChangesAreWrittenTogetherOffTheCallersThread) {
  // A position saved on every arrow key: the values change at once, the file
  // is written by the store's writer a few times at most, and a reader in
  // this process (a second store on the file) sees the last value.
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/defaults.plist";
  UserDefaults d(path);
  d.set("start", 1);
  ASSERT_TRUE(d.flush());
  const int fd = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, QFile::encodeName(dir).constData(), IN_MOVED_TO), 0);
  for (int i = 0; i < 300; ++i) {
    d.set("pos", i);
    d.set("name", QString("IMG_%1.JPG").arg(i));
    EXPECT_EQ(d.integer("pos"), i);
  }
  EXPECT_EQ(UserDefaults(path).integer("pos"), 299);
  int writes = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
      if (QByteArray(reinterpret_cast<inotify_event*>(p)->name) == "defaults.plist") ++writes;
  close(fd);
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 3) << "600 changes in a burst";

  // What is pending when the store goes is written.
  {
    UserDefaults e(path);
    e.set("last", QString("kept"));
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("kept"));
}

// Another program's keys written between two saves stay through every later
// save of ours (not only the first), and a key it removed stays removed; a
// key changed here meanwhile keeps our value.
TEST(UserDefaults, AnotherProgramsKeysOutliveEveryLaterSave) {
  const QString path = TestSupport::makeTempDir() + "/defaults.plist";
  UserDefaults d(path);
  d.set("ours", 1);
  d.set("theirsToGo", 2);
  ASSERT_TRUE(d.flush());
  {
    UserDefaults other(path);  // another copy of the app, or a script
    other.set("theirs", QStringLiteral("kept"));
    other.remove("theirsToGo");
    ASSERT_TRUE(other.flush());
  }
  for (int save = 1; save <= 3; ++save) {
    d.set("ours", save + 1);
    ASSERT_TRUE(d.flush());
    const UserDefaults reread(path);
    EXPECT_EQ(reread.string("theirs"), "kept") << "save " << save;
    EXPECT_FALSE(reread.contains("theirsToGo")) << "save " << save;
    EXPECT_EQ(reread.integer("ours"), save + 1);
  }
  EXPECT_EQ(d.string("theirs"), "kept") << "what the file holds is what we read";
}

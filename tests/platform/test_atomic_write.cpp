// Whole-file writes: a full disk keeps the old file and says so, a planted
// link is never written through, permissions survive a replace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "TestThread.h"
#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "platform/AtomicWrite.h"
#include "platform/UserDefaults.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using TestSupport::FileSizeLimit;

namespace {

// An unopenable file gives a marker text, not an empty array, so a lost file can't pass for an
// empty one in the comparisons below.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Hidden and System bring in dot files and dangling links, so a leftover temporary with such a
// name is listed too.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

TEST(AtomicWrite, AFullDiskKeepsTheOldFileAndLeavesNoTemporary) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/index.json";
  ASSERT_TRUE(AtomicWrite::write(path, "old contents"));
  QString why;
  {
    // The limit lasts as long as this object, so the braces decide which writes run out of room:
    // 65536 bytes cannot fit into 4096.
    FileSizeLimit limit(4096);
    EXPECT_FALSE(AtomicWrite::write(path, QByteArray(64 * 1024, 'x'), &why));
  }
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(readAll(path), "old contents");
  EXPECT_EQ(entries(dir), QStringList{"index.json"});
  // And the next write, with room again, goes through.
  EXPECT_TRUE(AtomicWrite::write(path, QByteArray(64 * 1024, 'y')));
  EXPECT_EQ(readAll(path).size(), 64 * 1024);
}

TEST(AtomicWrite, RefusesWhatIsNotARegularFileAtTheName) {
  const QString dir = TestSupport::makeTempDir();
  const QString outside = TestSupport::makeTempDir() + "/secret.txt";
  ASSERT_TRUE(AtomicWrite::write(outside, "mine"));
  // The link's target exists, so a write that followed the link would change "mine"; the check on
  // the outside file below would show it.
  ASSERT_TRUE(QFile::link(outside, dir + "/.kelvra_channel_dir.json"));
  ASSERT_TRUE(QDir(dir).mkdir("folder.json"));
  for (const char* name : {".kelvra_channel_dir.json", "folder.json"}) {
    SCOPED_TRACE(name);
    QString why;
    EXPECT_FALSE(AtomicWrite::write(dir + "/" + name, "map", &why));
    EXPECT_TRUE(why.contains(name)) << why.toStdString();
  }
  EXPECT_EQ(readAll(outside), "mine");
  EXPECT_TRUE(AtomicWrite::isSymlink(dir + "/.kelvra_channel_dir.json"));
  EXPECT_EQ(entries(dir).size(), 2);
}

TEST(AtomicWrite, KeepsTheReplacedFilesPermissionsOrForcesThem) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/defaults.plist";
  ASSERT_TRUE(AtomicWrite::write(path, "a"));
  // 0640 is not the 0644 a new file gets under the common 022 umask, so finding it after the
  // second write shows the mode came from the replaced file.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  ASSERT_TRUE(AtomicWrite::write(path, "b"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const QString secret = dir + "/tokens";
  // No earlier file exists here to take a mode from, so the 0600 passed in has to decide.
  ASSERT_TRUE(AtomicWrite::write(secret, "t", nullptr, {0600, true}));
  ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, SettingsOnAFullDiskKeepTheirLastGoodFileAndSayItOnce) {
  const QString path = TestSupport::makeTempDir() + "/QEL/defaults.plist";
  UserDefaults d(path);
  d.set("kept", QString("value"));
  ASSERT_TRUE(d.flush());
  const QByteArray good = readAll(path);
  QSignalSpy failures(&d, &UserDefaults::saveFailed);
  {
    // Sixteen bytes above the good file's size: the old contents would fit, the added 8192
    // characters do not.
    FileSizeLimit limit(good.size() + 16);
    d.set("big", QString(8192, QChar('z')));
    QString why;
    EXPECT_FALSE(d.flush(&why));
    EXPECT_FALSE(why.isEmpty());
    d.set("bigger", QString(8192, QChar('w')));
    EXPECT_FALSE(d.flush());
  }
  TestSupport::spin(20);  // told on the store's own thread
  EXPECT_EQ(readAll(path), good);
  // Two flushes failed under the limit, yet only one signal is expected for the whole run of
  // failures.
  EXPECT_EQ(failures.count(), 1);
  UserDefaults again(path);
  EXPECT_EQ(again.string("kept"), "value");

  d.set("small", 1);  // room again: saved, and the next failure is told again
  // A value refused on the full disk stays in the store's memory and goes out with the next save
  // that succeeds.
  EXPECT_TRUE(UserDefaults(path).contains("bigger"));
  {
    FileSizeLimit limit(16);
    d.set("more", 2);
    EXPECT_FALSE(d.flush());
  }
  TestSupport::spin(20);
  EXPECT_EQ(failures.count(), 2);
}

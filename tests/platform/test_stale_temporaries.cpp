// Temporaries of killed copies and writes: only the caller's own kind, only
// regular files, only stale ones go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "Leftovers.h"
#include "TestSupport.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"

TEST(StaleTemporaries, OnlyTheCallersOwnStaleFilesAreRemoved) {
  const struct {
    const char* marker;
    bool (*isOurs)(const QString&);
    const char* otherKind;
  } kinds[] = {
      {".qelcopy-0a1b2c3d", FileAccess::isCopyTemporaryName, ".qeltmp-k3j2h1"},
      {".qeltmp-k3j2h1", AtomicWrite::isTemporaryName, ".qelcopy-0a1b2c3d"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.marker);
    const QString dir = TestSupport::makeTempDir("stale");
    const TestSupport::Leftovers planted = TestSupport::plantLeftovers(dir, kind.marker);
    QStringList kept = planted.kept;
    const qint64 old = QDateTime::currentSecsSinceEpoch() - 3600;
    // Another tool's temporary, a link and a folder under our name stay.
    kept << dir + "/.IMG_5.jpg" + kind.otherKind;
    ASSERT_TRUE(TestSupport::plantFile(kept.last(), old));
    const QString target = TestSupport::makeTempDir("elsewhere") + "/target.jpg";
    ASSERT_TRUE(TestSupport::plantFile(target, old));
    kept << dir + "/.IMG_6.jpg" + kind.marker;
    ASSERT_TRUE(QFile::link(target, kept.last()));
    kept << dir + "/.IMG_7.jpg" + kind.marker;
    ASSERT_TRUE(QDir().mkpath(kept.last()));

    TestSupport::LogCapture log;
    EXPECT_EQ(FileAccess::removeStaleTemporaries(dir, kind.isOurs), 1);
    EXPECT_FALSE(QFileInfo::exists(planted.stale));
    EXPECT_TRUE(log.contains("🧹 删除中断留下的临时文件: " + planted.stale));
    for (const QString& p : kept) EXPECT_TRUE(QFileInfo(p).isSymLink() || QFileInfo::exists(p)) << p.toStdString();
    EXPECT_TRUE(QFileInfo::exists(target));
  }
  EXPECT_EQ(FileAccess::removeStaleTemporaries(TestSupport::makeTempDir() + "/missing", AtomicWrite::isTemporaryName), 0);
}

// A killed run's temporaries go at its next run when their process is gone;
// a live process's (ours here) wait for the age rule, as do names without an id.
TEST(StaleTemporaries, ThoseOfAGoneProcessGoAtOnce) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // reaped: the id names no process now
  const QString dead = QString::number(child);
  const QString alive = QString::number(::getpid());
  const struct {
    QString (*make)(const QString&);
    bool (*isOurs)(const QString&);
    const char* tail;
  } kinds[] = {
      {FileAccess::copyTemporaryName, FileAccess::isCopyTemporaryName, "0a1b2c3d"},
      {AtomicWrite::temporaryName, AtomicWrite::isTemporaryName, "k3j2h1"},
  };
  for (const auto& kind : kinds) {
    const QString made = kind.make("IMG_1.jpg");
    SCOPED_TRACE(made.toStdString());
    // The names made now carry our id.
    EXPECT_TRUE(kind.isOurs(made));
    EXPECT_EQ(FileAccess::temporaryOwner(made), qint64(::getpid()));
    const QString marker = made.mid(made.lastIndexOf('.'));
    const QString prefix = marker.left(marker.indexOf('-') + 1);  // ".qelcopy-" / ".qeltmp-"
    const QString tail = QString::fromLatin1(kind.tail);

    const QString dir = TestSupport::makeTempDir("owners");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 old = now - 3600;
    struct Row {
      QString name;
      qint64 modified;
      bool removed;
    } rows[] = {
        {".a.jpg" + prefix + dead + "-" + tail, now, true},    // its process is gone
        {".b.jpg" + prefix + alive + "-" + tail, now, false},  // ours, still writing
        {".c.jpg" + prefix + alive + "-" + tail, old, true},   // ours, but untouched for an hour
        {".d.jpg" + prefix + tail, now, false},                // no id: the age rule alone
        {".e.jpg" + prefix + tail, old, true},
    };
    for (const Row& r : rows) ASSERT_TRUE(TestSupport::plantFile(dir + "/" + r.name, r.modified));
    const QString link = dir + "/.f.jpg" + prefix + dead + "-" + tail;  // a link stays whoever named it
    ASSERT_TRUE(QFile::link(dir + "/" + rows[1].name, link));

    EXPECT_EQ(FileAccess::removeStaleTemporaries(dir, kind.isOurs), 3);
    for (const Row& r : rows) EXPECT_EQ(QFileInfo::exists(dir + "/" + r.name), !r.removed) << r.name.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
  }
}

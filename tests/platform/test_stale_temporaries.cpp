// Temporaries of killed copies and writes: only the caller's own kind, only
// regular files, only stale ones go.
#include <gtest/gtest.h>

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

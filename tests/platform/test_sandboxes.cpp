#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Sandboxes.h"
#include "TestSupport.h"

// A program killed at its time-out with a volume mounted in its sandbox: the
// next program's sweep lets the volume go and removes the folder; one it
// cannot remove keeps the owner's mark, to be swept again.
TEST(Sandboxes, AGoneProgramsFolderGoesWithTheVolumeItLeftMounted) {
  const QString base = TestSupport::makeTempDir("sweep");
  const QString root = base + "/qel-test-gone";
  ASSERT_TRUE(QDir().mkpath(root + "/work/mnt"));
  // The id of a process that has ended.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  QFile owner(root + "/.owner-pid");
  ASSERT_TRUE(owner.open(QIODevice::WriteOnly));
  owner.write(QByteArray::number(qint64(child)));
  owner.close();
  const QByteArray mnt = QFile::encodeName(root + "/work/mnt");
  const bool mounted = ::mount("tmpfs", mnt.constData(), "tmpfs", 0, "size=64k") == 0;
  if (mounted) {
    QFile inside(root + "/work/mnt/picture.jpg");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
  }
  TestSupport::removeSandboxesOfGonePrograms(base, "qel-test-*");
  EXPECT_FALSE(QFileInfo::exists(root)) << "left: " << QDir(root).entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString()
                                        << (mounted ? " (a tmpfs was mounted in it)" : " (no mount: not root)");
  EXPECT_FALSE(QFileInfo::exists(root + ".owner-pid"));
  if (QFileInfo::exists(root)) ::umount2(mnt.constData(), MNT_DETACH);
}

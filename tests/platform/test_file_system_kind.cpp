// Which file systems keep a file's inode number for its life.
#include <gtest/gtest.h>
#include <unistd.h>

#include "SmallVolume.h"
#include "TestSupport.h"
#include "platform/FileSystemKind.h"

TEST(FileSystemKind, TypesThatKeepInodeNumbers) {
  const struct {
    unsigned long type;
    bool keeps;
  } cases[] = {
      {0xEF53, true},       // ext2/3/4
      {0x9123683E, true},   // btrfs
      {0x58465342, true},   // xfs
      {0x01021994, true},   // tmpfs
      {0x65735546, false},  // FUSE (exfat-fuse, ntfs-3g, sshfs)
      {0x2011BAB0, false},  // exFAT
      {0x4d44, false},      // FAT
      {0x6969, false},      // NFS
      {0xFF534D42, false},  // CIFS
      {0x794c7630, false},  // overlay
      {0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileSystemKind::keepsInodeNumbersOfType(long(int(c.type))), c.keeps) << std::hex << c.type;
}

TEST(FileSystemKind, AsksTheVolumeAPathLiesOn) {
  for (const auto kind : {TestSupport::SmallVolume::Kind::tmpfs, TestSupport::SmallVolume::Kind::exfat}) {
    TestSupport::SmallVolume volume(kind, 8 << 20);
    if (!volume.ok()) GTEST_SKIP() << volume.why().toStdString();
    const QString file = volume.path() + QStringLiteral("/a.jpg");
    ASSERT_TRUE(TestSupport::writeBytes(file, "x"));
    const bool keeps = kind == TestSupport::SmallVolume::Kind::tmpfs;
    EXPECT_EQ(FileSystemKind::keepsInodeNumbers(file), keeps) << volume.path().toStdString();
    // A name with nothing there is asked of its folder.
    EXPECT_EQ(FileSystemKind::keepsInodeNumbers(volume.path() + QStringLiteral("/gone.jpg")), keeps);
  }
  EXPECT_FALSE(FileSystemKind::keepsInodeNumbers(QString()));
}

/*
 * Checks notification delivery, folder bookmarks and stored dates, each through its public calls.
 * The notification test uses the process-wide default center, so its observers share that one
 * object. The bookmark tests create real folders, then rename, remove or replace them between
 * creating a bookmark and resolving it, so the order of those steps is what is tested. The inode
 * case needs an ext4 volume of its own and is skipped where none can be set up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "SmallVolume.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "platform/Bookmark.h"
#include "platform/NotificationCenter.h"
#include "platform/ReferenceDate.h"

#include <cmath>
#include <limits>

TEST(NotificationCenter, DeliversInOrderAndDropsRemovedObservers) {
  auto& nc = NotificationCenter::defaultCenter();
  QStringList calls;
  auto* context = new QObject;
  // Declared ahead of the first observer because that callback captures it by reference; it holds
  // the real token by the time anything is posted.
  NotificationCenter::Token second = 0;
  const auto first = nc.addObserver("N", nullptr, [&](const Notification& n) {
    calls << "first:" + n.userInfo.value("k").toString();
    nc.removeObserver(second);  // removed during delivery: not called
  });
  second = nc.addObserver("N", nullptr, [&](const Notification&) { calls << "second"; });
  nc.addObserver("N", context, [&](const Notification& n) { calls << "ctx:" + n.object.toString(); });
  nc.addObserver("Other", nullptr, [&](const Notification&) { calls << "other"; });
  nc.post("N", QString("obj"), {{"k", "v"}});
  EXPECT_EQ(calls, (QStringList{"first:v", "ctx:obj"}));
  // Deleting the context must end its observer without a removeObserver call; the next post
  // expects only "first:", with an empty value since no "k" is sent.
  delete context;
  calls.clear();
  nc.post("N");
  EXPECT_EQ(calls, (QStringList{"first:"}));
  nc.removeObserver(first);
  EXPECT_EQ(nc.observerCount("N"), 0);
}

TEST(Bookmark, ResolvesMovedFolderAndCountsAccess) {
  const QString root = TestSupport::makeTempDir();
  QDir().mkpath(root + "/shoot");
  const auto data = Bookmark::create(root + "/shoot");
  ASSERT_TRUE(data);
  EXPECT_EQ(Bookmark::resolve(*data)->path, root + "/shoot");
  // The recorded path no longer exists after this, so resolving has to find the folder by its
  // identity.
  ASSERT_TRUE(QDir().rename(root + "/shoot", root + "/shoot-renamed"));
  const auto moved = Bookmark::resolve(*data);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->path, root + "/shoot-renamed");
  EXPECT_FALSE(moved->stale);
  ASSERT_TRUE(QDir(root + "/shoot-renamed").removeRecursively());
  EXPECT_FALSE(Bookmark::resolve(*data));
  EXPECT_FALSE(Bookmark::resolve(QByteArray("not a plist")));
  EXPECT_FALSE(Bookmark::create(root + "/missing"));

  EXPECT_TRUE(Bookmark::startAccessing(root));
  // The trailing slash names the same folder, so both starts add to one count, and it takes two
  // stops to reach 0.
  EXPECT_TRUE(Bookmark::startAccessing(root + "/"));
  EXPECT_EQ(Bookmark::accessCount(root), 2);
  Bookmark::stopAccessing(root);
  Bookmark::stopAccessing(root);
  EXPECT_EQ(Bookmark::accessCount(root), 0);
  EXPECT_FALSE(Bookmark::startAccessing(root + "/missing"));
}

// On ext4 a folder made right after one was removed takes its inode number:
// a bookmark never lands on it, and follows its own folder's rename. One made
// before the birth time was recorded resolves by its path alone.
TEST(Bookmark, NeverLandsOnAFolderThatTookARemovedOnesNumber) {
  TestSupport::SmallVolume disk(TestSupport::SmallVolume::Kind::ext4, 16 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why().toStdString();
  const QString shoot = disk.path() + "/shoot";
  ASSERT_TRUE(QDir().mkpath(shoot + "/A"));
  ASSERT_TRUE(QDir().mkpath(shoot + "/keep"));
  const auto a = Bookmark::create(shoot + "/A");
  ASSERT_TRUE(a);
  // Gives 0 when stat fails, a number no ext4 folder has, so a failed lookup can't match a real
  // one below.
  const auto inodeOf = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path), &st) == 0 ? st.st_ino : ino_t(0);
  };
  // Read before the removal, as the number can't be looked up afterwards.
  const ino_t number = inodeOf(shoot + "/A");
  ASSERT_TRUE(QDir().rmdir(shoot + "/A"));
  ASSERT_TRUE(QDir().mkdir(shoot + "/B"));
  ASSERT_EQ(inodeOf(shoot + "/B"), number) << "ext4 gave the new folder another number: the case shows nothing";
  EXPECT_FALSE(Bookmark::resolve(*a)) << Bookmark::resolve(*a)->path.toStdString();

  // Its own folder renamed in place is found.
  const auto keep = Bookmark::create(shoot + "/keep");
  ASSERT_TRUE(keep);
  ASSERT_TRUE(QDir().rename(shoot + "/keep", shoot + "/kept"));
  const auto kept = Bookmark::resolve(*keep);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path, shoot + "/kept");

  // An older bookmark ({path, device, inode}) by its path, and nothing beyond.
  QVariantMap older = UserDefaults::fromPlistData(*keep).toMap();
  // Without "born" only the path counts: the bookmark recorded /keep, so it finds nothing while
  // the folder is called /kept and resolves again once it is renamed back.
  older.remove("born");
  const QByteArray olderData = UserDefaults::toBinaryPlist(older);
  EXPECT_FALSE(Bookmark::resolve(olderData));
  ASSERT_TRUE(QDir().rename(shoot + "/kept", shoot + "/keep"));
  ASSERT_TRUE(Bookmark::resolve(olderData));
  EXPECT_EQ(Bookmark::resolve(olderData)->path, shoot + "/keep");
}

TEST(ReferenceDate, StoredSecondsOutOfRangeReadAsNoDate) {
  EXPECT_EQ(ReferenceDate::fromSeconds(0).toSecsSinceEpoch(), ReferenceDate::kOffsetSeconds);
  // Seconds count from the start of 2001 UTC, so minus 978307200 lands exactly on the Unix epoch.
  EXPECT_EQ(ReferenceDate::fromSeconds(-978307200).toSecsSinceEpoch(), 0);
  EXPECT_TRUE(ReferenceDate::fromSeconds(3.0e11).isValid());
  // 9.2e15 seconds are 9.2e18 milliseconds, still just inside a signed 64-bit count (about
  // 9.22e18), and must be refused all the same. Casting 1e300, NaN or infinity to an integer is
  // undefined in C++, so such values have to be caught while still doubles.
  for (double bad : {9.2e15, -9.2e15, 1e300, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ReferenceDate::fromSeconds(bad).isValid());
  }
}

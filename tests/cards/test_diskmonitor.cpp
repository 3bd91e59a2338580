/*
 * Runs DiskMonitorService against device sources under the test's control and checks what it
 * publishes. Most tests use a recorded source: Rig plays mounts and removals into it, the monitor
 * refreshes on its worker, and settle() waits until the results have arrived. The monitor reads
 * the mount table, probes and counts the cards, then publishes camera results and the disk list,
 * and updates cards already remembered in the RangeStore. The last test replaces the recorded
 * source with the udev one and a real FAT image on a loop device, and skips itself where the
 * machine does not permit that.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "CardFixtures.h"
#include "LoopDevice.h"
#include "TestSupport.h"
#include "TestThread.h"
#include "cards/DiskMonitorService.h"
#include "cards/RangeStore.h"
#include "cards/device/RecordedDeviceSource.h"
#include "cards/device/UdevDeviceSource.h"
#include "platform/UserDefaults.h"

using namespace CardFixtures;

namespace {

// A recorded source whose mount table read can be held, to play events
// that arrive while a refresh runs.
class HeldSource : public RecordedDeviceSource {
 public:
  using RecordedDeviceSource::RecordedDeviceSource;
  // Two flags between two threads, hence atomic: the test sets hold to stop the worker, and the
  // worker sets held once it has read the table and is waiting.
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
  std::optional<QList<MountEntry>> mounts() override {
    auto table = RecordedDeviceSource::mounts();  // read first, like a refresh that has listed
    // Only the monitor's worker is held: the test's thread reads the table
    // too when it plays a mount event.
    while (hold && QThread::currentThread() != QCoreApplication::instance()->thread() && !TestThread::isTestsThread()) {
      // From this point the table in hand is out of date for whatever the test mounts next.
      held = true;
      QThread::msleep(2);
    }
    return table;
  }
};

struct Rig {
  // The order of the members matters: the paths are built from root, the store refers to defaults
  // and the monitor to the store, so each has to exist before the next and outlive it.
  QString root = TestSupport::makeTempDir(QStringLiteral("rig"));
  QString mediaRoot = root + QStringLiteral("/media/photographer");
  UserDefaults defaults{root + QStringLiteral("/defaults.plist")};
  RangeStore store{defaults};
  // The monitor takes ownership of the source in the constructor. This plain pointer is kept to
  // play events into it and is valid as long as the monitor lives.
  HeldSource* source = new HeldSource(QStringList{mediaRoot});
  std::unique_ptr<DiskMonitorService> monitor;
  // The field numbers of the change signals in the order they came, so that tests can check what
  // was published first.
  QList<int> publications;

  Rig() {
    QDir().mkpath(mediaRoot);
    monitor = std::make_unique<DiskMonitorService>(std::unique_ptr<DiskDeviceSource>(source), store);
    QObject::connect(monitor.get(), &Observable::changed, [this](int f) { publications << f; });
    settle();
  }
  // The card's files are written before it mounts: the mount event starts
  // a refresh that counts them.
  QString mountCard(const QString& name, const QString& node, const BlockDeviceRecord& record,
                    qint64 capacity = 63864569856, const std::function<void(const QString&)>& fill = {}) {
    const QString path = mediaRoot + QLatin1Char('/') + name;
    QDir().mkpath(path);
    if (fill) fill(path);
    // The sizes are set before the insert, because the refresh it starts may ask for them at once.
    source->setVolumeSpace(path, {capacity, capacity / 2});
    source->insert(node, record, {path, node, QStringLiteral("exfat")});
    return path;
  }
  void settle() {
    // One round is not enough: a result delivered while events are processed can lead to more work
    // for the worker. Each round waits for the worker and then lets events through.
    for (int i = 0; i < 3; ++i) {
      monitor->waitForIdle();
      TestSupport::spin(20);
    }
  }
};

}  // namespace

TEST(DiskMonitor, InsertedCardIsSeenIdentifiedClassifiedAndRecognised) {
  TestSupport::LogCapture log;
  Rig rig;
  EXPECT_TRUE(rig.monitor->mountedDisks->isEmpty());
  // Drops what was published before the card, so that the positions looked up below belong to this
  // insertion.
  rig.publications.clear();
  const QString path = rig.mountCard(QStringLiteral("EOS_DIGITAL"), "/dev/sdb1", sdReaderRecord(), 63864569856,
                                     [](const QString& p) { makeExampleCard(p); });
  // A request on top of the mount event must not list the card twice.
  rig.monitor->requestRefresh();
  rig.settle();

  ASSERT_EQ(rig.monitor->mountedDisks->size(), 1);
  const MountedDisk d = rig.monitor->mountedDisks->first();
  // The recorded reader has no hardware identity, so the identifier is put together from vendor,
  // model, size, connection and card kind.
  EXPECT_EQ(d.id, QStringLiteral("Generic_STORAGE DEVICE_64GB_USB3.2GEN2_SDXC"));
  EXPECT_EQ(d.name, QStringLiteral("EOS_DIGITAL"));
  EXPECT_TRUE(d.isExternal);
  EXPECT_TRUE(d.isRemovable);
  EXPECT_EQ(d.format, QStringLiteral("ExFAT"));
  EXPECT_EQ(d.cardType, QStringLiteral("SDXC"));
  // This is the speed of the USB connection; the card's own figure is kept separately.
  EXPECT_EQ(d.readSpeed, 1000);
  EXPECT_EQ(d.devicePath, QString());
  EXPECT_TRUE(log.contains(QStringLiteral("✅ 外置磁盘插入: EOS_DIGITAL")));
  EXPECT_TRUE(log.contains(QStringLiteral("🆕 New external disk mounted:")));
  EXPECT_TRUE(log.contains(QStringLiteral("   connectionType=USB 3.2 GEN2, cardType=SDXC")));
  EXPECT_TRUE(log.contains(QStringLiteral("   hardwareUUID=nil")));

  EXPECT_EQ(rig.monitor->cameraTypes->value(d.id), QStringLiteral("Canon R 系列"));
  EXPECT_EQ(rig.monitor->cardStats->value(d.id).jpgCount, 2);
  // Camera results reach observers before the list that carries the disk.
  const qsizetype typeAt = rig.publications.indexOf(DiskMonitorService::CameraTypesField);
  // indexOf gives -1 when the field was never published, and -1 would pass the comparison that
  // follows.
  EXPECT_GE(typeAt, 0);
  // Compared with the last publication of the list, since the list may be published more than once
  // during an insertion.
  EXPECT_LT(typeAt, rig.publications.lastIndexOf(DiskMonitorService::MountedDisksField));

  rig.store.remember(d);
  ASSERT_EQ(rig.store.remembered->size(), 1);
  EXPECT_EQ(rig.store.remembered->at(0).cardType, QStringLiteral("SDXC"));
}

TEST(DiskMonitor, CardComingBackIsCountedAgainAndStoredOnItsEntry) {
  Rig rig;
  const QString path = rig.mountCard(QStringLiteral("EOS_DIGITAL"), "/dev/sdb1", sdReaderRecord(), 63864569856,
                                     [](const QString& p) { makeExampleCard(p); });
  rig.monitor->requestRefresh();
  rig.settle();
  const QString id = rig.monitor->mountedDisks->first().id;
  // The card has to be in the store before it comes back; the end of the test checks that this
  // entry is updated.
  rig.store.remember(rig.monitor->mountedDisks->first());
  rig.monitor->requestRefresh();
  rig.settle();
  EXPECT_EQ(rig.monitor->cardStats->value(id).jpgCount, 2);

  // This only plays the unmount. The folder and its files stay on disk, so the same card can be
  // inserted again later.
  rig.source->remove(path);
  rig.settle();
  EXPECT_TRUE(rig.monitor->mountedDisks->isEmpty());
  EXPECT_EQ(rig.monitor->cardStats->value(id).jpgCount, 2);  // kept while it is away

  writeFile(path + "/DCIM/102CANON/IMG_0200.JPG");  // shot in the camera meanwhile
  // The event alone has to bring the new count; no refresh is requested here. The volume's sizes
  // are still set from the first mount.
  rig.source->insert("/dev/sdb1", sdReaderRecord(), {path, "/dev/sdb1", "exfat"});
  rig.settle();
  // The 2 pictures of the example card and the one added while it was away.
  EXPECT_EQ(rig.monitor->cardStats->value(id).jpgCount, 3);
  ASSERT_TRUE(rig.store.remembered->at(0).cardStats);
  EXPECT_EQ(rig.store.remembered->at(0).cardStats->jpgCount, 3);
  EXPECT_EQ(rig.store.remembered->at(0).cameraType, QStringLiteral("Canon R 系列"));
}

TEST(DiskMonitor, MountDuringARunningRefreshIsNotLost) {
  Rig rig;
  // Set before the request, so that the worker stops inside this very refresh.
  rig.source->hold = true;
  rig.monitor->requestRefresh();
  // Once held is set, the running refresh has a table without the new card. Mounting any earlier
  // could let it see the card, and the test would prove nothing.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return rig.source->held.load(); }));
  // The refresh has read the mount table; the card mounts now.
  rig.mountCard(QStringLiteral("LATE"), "/dev/sdc1", sdReaderRecord("sdc1"));
  // Two requests while a refresh is running, besides the mount event: they may be merged, but must
  // not be dropped.
  rig.monitor->requestRefresh();
  rig.monitor->requestRefresh();
  // Taken while the worker is still held, so the read it has already made is not part of the
  // difference.
  const int callsBefore = rig.source->mountsCalls();
  rig.source->hold = false;
  rig.settle();
  ASSERT_EQ(rig.monitor->mountedDisks->size(), 1);
  EXPECT_EQ(rig.monitor->mountedDisks->first().name, QStringLiteral("LATE"));
  // One more refresh, not one per request (the insert line reads the table itself).
  EXPECT_LE(rig.source->mountsCalls() - callsBefore, 3);
}

TEST(DiskMonitor, ListingRulesSortingAndUnreadableMountTable) {
  Rig rig;
  rig.mountCard(QStringLiteral("beta"), "/dev/sdb1", sdReaderRecord("sdb1"));
  // A record with nothing but a name, so the identifier further down consists of name, size and
  // External.
  BlockDeviceRecord plain;
  plain.sysName = "sdc1";
  rig.mountCard(QStringLiteral("Alpha"), "/dev/sdc1", plain, 1500000000);
  // A removable disk mounted elsewhere is listed but not probed; fixed
  // disks and pseudo file systems are not listed.
  BlockDeviceRecord removableElsewhere = sdReaderRecord("sdd1");
  const QString elsewhere = rig.root + "/mnt/card";
  QDir().mkpath(elsewhere);
  rig.source->setVolumeSpace(elsewhere, {2500000000, 1});
  BlockDeviceRecord fixed;
  fixed.sysName = "vda";
  fixed.attributes.insert(BlockDeviceRecord::removable, "0");
  // setDevice describes a device without mounting it; the mounts are added to the table by hand
  // below.
  rig.source->setDevice("/dev/sdd1", removableElsewhere);
  rig.source->setDevice("/dev/vda", fixed);
  // The table is read back and extended, because setMounts replaces it and the two cards must stay
  // in it.
  auto mounts = *rig.source->mounts();
  mounts << MountEntry{elsewhere, "/dev/sdd1", "vfat"} << MountEntry{"/", "/dev/vda", "ext4"}
         << MountEntry{"/proc", "proc", "proc"};
  rig.source->setMounts(mounts);
  rig.monitor->requestRefresh();
  rig.settle();

  QStringList names;
  for (const MountedDisk& d : rig.monitor->mountedDisks.get()) names << d.name;
  // The cards were mounted as beta, then Alpha; the list is ordered by name, wherever the disks
  // are mounted.
  EXPECT_EQ(names, (QStringList{"Alpha", "beta", "card"}));
  const MountedDisk& alpha = rig.monitor->mountedDisks->at(0);
  // 1500000000 bytes round to 2GB.
  EXPECT_EQ(alpha.id, QStringLiteral("Alpha_2GB_External"));
  const MountedDisk& card = rig.monitor->mountedDisks->at(2);
  EXPECT_FALSE(card.isExternal);
  EXPECT_TRUE(card.isRemovable);
  // Without a probe there is no vendor, connection or card kind, which leaves the name and
  // 2500000000 bytes rounded to 3GB.
  EXPECT_EQ(card.id, QStringLiteral("card_3GB"));
  EXPECT_FALSE(card.connectionType);

  rig.source->setMountTableReadable(false);
  rig.monitor->requestRefresh();
  rig.settle();
  // When the mount table cannot be read, the list becomes empty; the disks from the last refresh
  // are not kept.
  EXPECT_TRUE(rig.monitor->mountedDisks->isEmpty());
}

TEST(DiskMonitor, EjectIsAsynchronousAndSaysWhenTheCardIsBusy) {
  Rig rig;
  rig.mountCard(QStringLiteral("CARD"), "/dev/sdb1", sdReaderRecord());
  rig.monitor->requestRefresh();
  rig.settle();
  const MountedDisk disk = rig.monitor->mountedDisks->first();

  const QString busy = QStringLiteral("磁盘正在使用中：有程序打开了其中的文件或文件夹，请关闭这些程序后再弹出");
  // The source will refuse with this text, and the monitor has to pass it on unchanged.
  rig.source->setEjectError(busy);
  std::optional<std::pair<bool, QString>> result;
  rig.monitor->eject(disk, [&](bool ok, const QString& e) { result = {ok, e}; });
  EXPECT_FALSE(result);  // never answered inside the call
  ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->first);
  EXPECT_EQ(result->second, busy);
  rig.settle();
  // A refused ejection leaves the card mounted, so it must stay in the list.
  EXPECT_EQ(rig.monitor->mountedDisks->size(), 1);

  rig.source->setEjectError({});
  // Without the reset the wait below would end at once on the answer to the first attempt.
  result.reset();
  rig.monitor->eject(disk, [&](bool ok, const QString& e) { result = {ok, e}; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->first);
  rig.settle();
  EXPECT_TRUE(rig.monitor->mountedDisks->isEmpty());
  // Both attempts reached the source, each by mount path. The first refusal does not block a
  // second try.
  EXPECT_EQ(rig.source->ejectRequests(), (QStringList{disk.mountPath, disk.mountPath}));
}

TEST(DiskMonitor, MountTableParsing) {
  // The lines have none, one and two optional fields before the lone dash. Type and source must
  // therefore be found from the dash and not by a fixed column.
  const QByteArray text =
      "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
      "97 27 8:17 / /media/ann/EOS\\040DIGITAL rw,nosuid shared:52 - exfat /dev/sdb1 rw,uid=1000\n"
      "98 27 179:1 / /run/media/ann/CARD rw master:1 shared:2 - vfat /dev/mmcblk0p1 rw\n"
      "broken line\n";
  const auto entries = MountTable::parse(text);
  // The line without the expected fields is skipped and does not spoil the others.
  ASSERT_EQ(entries.size(), 3);
  // The mount table writes a space in a path as the octal escape \040, which has to be decoded
  // before the path can be used.
  EXPECT_EQ(entries[1], (MountEntry{"/media/ann/EOS DIGITAL", "/dev/sdb1", "exfat"}));
  EXPECT_EQ(entries[2], (MountEntry{"/run/media/ann/CARD", "/dev/mmcblk0p1", "vfat"}));
  // The second root ends in a slash, which must make no difference.
  RecordedDeviceSource roots({"/media/ann", "/run/media/ann/"});
  EXPECT_TRUE(roots.isUnderMountRoot("/media/ann/EOS DIGITAL"));
  EXPECT_TRUE(roots.isUnderMountRoot("/run/media/ann/CARD"));
  // Only direct children of a root count as volumes: neither the root itself nor a folder inside a
  // card. /media/anna merely starts with the same letters as /media/ann, so a plain prefix test
  // would be wrong.
  EXPECT_FALSE(roots.isUnderMountRoot("/media/ann"));
  EXPECT_FALSE(roots.isUnderMountRoot("/media/ann/CARD/DCIM"));
  EXPECT_FALSE(roots.isUnderMountRoot("/media/anna/CARD"));
}

// The system backend with a real FAT file system: a small image on a loop
// device, mounted under a private mount root. Runs only where the machine
// lets the test mount (root, loop devices, mkfs.vfat); never touches a disk.
namespace {
// Uses the real udev backend but replaces the mount roots, so that just the test's own folder
// counts as a place for cards.
class PrivateRootSource : public UdevDeviceSource {
 public:
  explicit PrivateRootSource(QString root) : m_root(std::move(root)) {}
  QStringList mountRoots() const override { return {m_root}; }

 private:
  QString m_root;
};

// mkfs ends in well under a second; one still running after 30 s is stuck.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // The order matters: waitForFinished is false when the program did not start or ran out of time,
  // and the exit code means something only after a normal exit.
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}  // namespace

TEST(DiskMonitor, LoopMountedFatCardIsSeenWhereTheMachineAllowsIt) {
  const QString mkfs = QStandardPaths::findExecutable("mkfs.vfat", {"/usr/sbin", "/sbin", "/usr/bin"});
  // Mounting and loop devices need root. A machine that lacks this skips the test and does not
  // fail it.
  if (::geteuid() != 0 || mkfs.isEmpty()) GTEST_SKIP() << "needs root and mkfs.vfat";
  const QString dir = TestSupport::makeTempDir(QStringLiteral("loop"));
  const QString image = dir + "/card.img";
  const QString root = dir + "/media/photographer";
  const QString mountPoint = root + "/EOS_DIGITAL";
  QDir().mkpath(mountPoint);
  {
    // The block closes the image before mkfs opens it.
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 64 << 20 is 67108864 bytes, 64 MiB. Resizing sets the length without writing the contents.
    ASSERT_TRUE(f.resize(64 << 20));
  }
  ASSERT_TRUE(run(mkfs, {"-F", "32", "-i", "1A2B3C4D", "-n", "EOS_DIGITAL", image}));
  TestSupport::LoopDevice loop(image);
  if (!loop.ok()) GTEST_SKIP() << loop.why().toStdString();
  if (::mount(QFile::encodeName(loop.path()).constData(), QFile::encodeName(mountPoint).constData(), "vfat", 0,
              nullptr) != 0)
    GTEST_SKIP() << "mounting is not allowed here";
  loop.release();  // the mount holds it now; the device goes with the mount
  // Also when an assertion ends the test early.
  struct Unmount {
    // The mount point still to be released; empty once the test has unmounted it itself.
    QByteArray at;
    ~Unmount() {
      // MNT_DETACH takes the mount out of the tree even while something has files open on it, so
      // an early end leaves no mount behind in the temporary folder.
      if (!at.isEmpty()) ::umount2(at.constData(), MNT_DETACH);
    }
  } unmount{QFile::encodeName(mountPoint)};
  makeExampleCard(mountPoint);
  {
    // The card's own file system only: sync() would wait for every mount of the machine.
    const int fd = ::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // syncfs accepts a descriptor of anything on the file system, so the open mount folder is
    // enough.
    ASSERT_GE(fd, 0);
    ::syncfs(fd);
    ::close(fd);
  }

  {
    // The monitor and its store live in this block so that they are gone before the unmount below.
    UserDefaults defaults(dir + "/defaults.plist");
    RangeStore store(defaults);
    DiskMonitorService monitor(std::make_unique<PrivateRootSource>(root), store);
    // Picks our card by mount path and returns a copy, because a refresh may replace the list
    // while events are processed.
    auto ours = [&]() -> std::optional<MountedDisk> {
      for (const MountedDisk& m : monitor.mountedDisks.get())
        if (m.mountPath == mountPoint) return m;
      return std::nullopt;
    };
    // Listing the mounts takes a moment on a busy machine; ten seconds is
    // far beyond that.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ours().has_value(); }, 10000)) << "the card was never listed";
    const MountedDisk d = *ours();
    EXPECT_EQ(d.mountPath, mountPoint);
    EXPECT_TRUE(d.isExternal);
    // Accepts both spellings, a FAT name or the kernel's type name.
    EXPECT_TRUE(d.format.startsWith(QLatin1String("FAT")) || d.format == QLatin1String("vfat"))
        << d.format.toStdString();
    // 50 << 20 is 52428800 bytes. The limit lies below the image's 64 MiB because the file system
    // takes some of the space for itself.
    EXPECT_GT(d.totalCapacity, 50 << 20);
    EXPECT_FALSE(d.id.isEmpty());
    // The count is waited for separately and with its own message, so a failure tells whether
    // listing or counting got stuck.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return monitor.cardStats->contains(d.id); }, 10000))
        << "the card's two pictures were never counted";
    EXPECT_EQ(monitor.cardStats->value(d.id).jpgCount, 2);
    store.remember(d);
    EXPECT_EQ(store.remembered->size(), 1);
  }
  // Without MNT_DETACH the unmount fails as busy if something still has the card open, so success
  // shows that the monitor has let go of it.
  EXPECT_EQ(::umount2(unmount.at.constData(), 0), 0) << std::strerror(errno);
  // Tells the guard that there is nothing left to unmount.
  unmount.at.clear();
}

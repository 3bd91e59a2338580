/*
 * Turns device and mount events into a published list of mounted volumes, with camera cards
 * recognised among them. Reading mounts, probing and looking for camera files run on a pool of one
 * thread, so the worker-only sets need no lock, while the request flags are shared between threads
 * and guarded by m_requestMutex. A refresh reads the mount table, probes the external volumes,
 * settles an id for each listed volume and examines the ids without a known camera. It then hands
 * copies of its results to the main thread, which publishes them and passes camera data to the
 * store. The source has to be opened before the first refresh, and the worker has to be idle
 * before the source is stopped.
 */
#include "cards/DiskMonitorService.h"

#include <QCollator>
#include <QPointer>
#include <cmath>
#include <utility>

#include "cards/RangeStore.h"
#include "cards/device/UdevDeviceSource.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace {

// Empty sections are skipped, so "/media/u/CARD/" gives "CARD" like the path without the trailing
// slash; "/" gives an empty string.
QString lastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty); }

// Treats an empty text like an absent one, so that it neither serves as an id nor leaves a bare
// "_" in a combination identifier.
template <typename T>
bool presentNonEmpty(const std::optional<T>& v) {
  return v && !v->isEmpty();
}

}  // namespace

// The instance is created on first use and not deleted, so its destructor does not run at exit;
// the shutdown hook stops the worker instead.
DiskMonitorService& DiskMonitorService::shared() {
  static DiskMonitorService* monitor = [] {
    auto* m = new DiskMonitorService(std::make_unique<UdevDeviceSource>(), RangeStore::shared());
    WorkerPools::onShutdown([m] {
      // Queued tasks go first, so that the wait below lasts only as long as the task already
      // running.
      m->m_queue->dropQueued();
      Blocking::assertAllowed("DiskMonitorService: its lane drained at quit");
      m->m_queue->waitForDone();
    });
    return m;
  }();
  return *monitor;
}

DiskMonitorService::DiskMonitorService(std::unique_ptr<DiskDeviceSource> source, RangeStore& store, QObject* parent)
    : Observable(parent),
      m_source(std::move(source)),
      m_store(store),
      m_queue(std::make_unique<Background::OwnedPool>(1, "com.qel.disk.monitor")) {
  // Queued ahead of the first refresh: with one worker thread the source is open before
  // refreshDisks() reads from it.
  startEventSources();
  requestRefresh();
}

DiskMonitorService::~DiskMonitorService() {
  {
    QMutexLocker lock(&m_requestMutex);
    // Set before the wait: a refresh that is still running checks it at its end and would
    // otherwise queue another one.
    m_stopping = true;
  }
  // A task queued but not yet begun counts as no running work: the wait is
  // refused whatever the pool says.
  Blocking::assertAllowed("DiskMonitorService: its lane awaited as it goes");
  // Tasks use m_source and the sets through a bare `this`, so they have to be finished before the
  // source stops and the members go.
  m_queue->waitForDone();
  m_source->stop();
}

// The source's files are opened and the mount table read on the lane: the
// table's read waits for the kernel's mount lock, which an unmount of a
// pulled card can hold for long.
void DiskMonitorService::startEventSources() {
  connect(m_source.get(), &DiskDeviceSource::devicesChanged, this, &DiskMonitorService::requestRefresh);
  connect(m_source.get(), &DiskDeviceSource::mountsChanged, this, &DiskMonitorService::onMountsChanged);
  Background::run(
      m_queue->get(), this,
      [this] {
        m_source->open();
        // Taken as the starting point, so that volumes mounted before the program started are not
        // logged as inserted at the first mount event.
        m_knownMountPoints = mountPointsUnderRoots();
      },
      [this] { m_source->start(); });
}

// Gives an empty set both when nothing is mounted under the roots and when the table cannot be
// read. A path mounted over twice counts once.
QSet<QString> DiskMonitorService::mountPointsUnderRoots() {
  QSet<QString> points;
  if (const auto table = m_source->mounts()) {
    for (const MountEntry& m : *table)
      if (m_source->isUnderMountRoot(m.mountPath)) points.insert(m.mountPath);
  }
  return points;
}

// Compares the mount points with those of the last event, on the worker because the table's read
// can block. With {A, B} known and {B, C} mounted now, C is logged as inserted and A as removed.
void DiskMonitorService::onMountsChanged() {
  Background::post(m_queue->get(), [this] {
    const QSet<QString> now = mountPointsUnderRoots();
    for (const QString& path : now)
      if (!m_knownMountPoints.contains(path)) Log::line(QStringLiteral("✅ 外置磁盘插入: ") + lastComponent(path));
    for (const QString& path : std::as_const(m_knownMountPoints))
      if (!now.contains(path)) Log::line(QStringLiteral("✅ 外置磁盘移除: ") + lastComponent(path));
    // Replaced only after both loops, which need the old set.
    m_knownMountPoints = now;
  });
  requestRefresh();
}

// Keeps at most one refresh queued or running, however many events arrive. The first call posts
// it; three more while it is queued add nothing, since refreshDisks() clears their mark as it
// starts; three more while it runs lead to a single further run.
void DiskMonitorService::requestRefresh() {
  {
    QMutexLocker lock(&m_requestMutex);
    if (m_stopping) return;
    if (m_refreshPending) {
      // Queued: that refresh will see the change. Running: it may have
      // listed the mounts already, so one more runs after it.
      m_requestedWhileRunning = true;
      return;
    }
    m_refreshPending = true;
  }
  Background::post(m_queue->get(), [this] { refreshDisks(); });
}

// The flag is set before the refresh is asked for. If a running refresh has already passed its
// check of the flag, the request makes it run once more, and that run takes the flag.
void DiskMonitorService::requestRecount() {
  {
    QMutexLocker lock(&m_requestMutex);
    m_recountRequested = true;
  }
  requestRefresh();
}

// Looks at the disk whether or not its id was examined before. Id and path are copied because the
// task runs after the caller's reference may have gone.
void DiskMonitorService::requestRecognition(const MountedDisk& disk) {
  {
    QMutexLocker lock(&m_requestMutex);
    if (m_stopping) return;
  }
  Background::post(m_queue->get(), [this, id = disk.id, mountPath = disk.mountPath] {
    const auto detection = CardReco::detectCameraType(mountPath);
    if (!detection) return;
    const Recognized r{id, *detection, CardReco::recognize(*detection)};
    // Marked here on the worker, so the next refresh does not examine the same card again.
    m_recognizedDiskIds.insert(id);
    Background::onMain(this, [this, r] { publishCardRecognition(r); });
  });
}

// Waits for the worker alone: results already handed over may still be waiting for the main
// thread's event loop.
void DiskMonitorService::waitForIdle() {
  Blocking::assertAllowed("DiskMonitorService::waitForIdle");
  m_queue->waitForDone();
}

// Builds the id of a volume without hardware identity. Vendor "V", model "M1", 63,900,000,000
// bytes, "USB 3.2 GEN2" and "SDXC" give "V_M1_64GB_USB3.2GEN2_SDXC". The volume's name is used
// only when vendor and model are both missing, so renaming a disk with a known model keeps its id.
QString DiskMonitorService::combinationIdentifier(const QString& name, qint64 totalCapacity, const DiskProperties& p) {
  QStringList parts;
  if (presentNonEmpty(p.vendor)) parts << *p.vendor;
  if (presentNonEmpty(p.model)) parts << *p.model;
  if (parts.isEmpty()) parts << name;
  parts << QString::number(std::llround(double(totalCapacity) / 1e9)) + QStringLiteral("GB");
  if (presentNonEmpty(p.connectionType)) parts << QString(*p.connectionType).remove(QLatin1Char(' '));
  if (presentNonEmpty(p.cardType)) parts << *p.cardType;
  return parts.join(QLatin1Char('_'));
}

QString DiskMonitorService::formatName(const QString& fsType, const QString& fsVersion) {
  const QString t = fsType.toLower();
  if (t.isEmpty()) return QStringLiteral("Unknown");
  // The kernel's type does not tell FAT16 from FAT32, so the version decides: "FAT32" is returned
  // as it is, an empty version gives plain "FAT".
  if (t == QLatin1String("vfat") || t == QLatin1String("msdos"))
    return fsVersion.startsWith(QLatin1String("FAT")) ? fsVersion : QStringLiteral("FAT");
  if (t == QLatin1String("exfat")) return QStringLiteral("ExFAT");
  if (t == QLatin1String("ntfs") || t == QLatin1String("ntfs3")) return QStringLiteral("NTFS");
  if (t == QLatin1String("hfsplus")) return QStringLiteral("HFS+");
  if (t == QLatin1String("apfs")) return QStringLiteral("APFS");
  return fsType;
}

void DiskMonitorService::logNewDisk(const MountedDisk& d, const DiskProperties& p) {
  const QString capacity =
      d.totalCapacity < 1 ? QStringLiteral("0") : QString::asprintf("%.0f", double(d.totalCapacity) / 1e9);
  Log::line(QStringLiteral("🆕 New external disk mounted:"));
  Log::line(QStringLiteral("   name=") + d.name + QStringLiteral(", stableId=") + d.id);
  Log::line(QStringLiteral("   mountPath=") + d.mountPath + QStringLiteral(", format=") + d.format +
            QStringLiteral(", capacity≈") + capacity + QStringLiteral("GB"));
  Log::line(QStringLiteral("   vendor=") + d.vendor.value_or(QStringLiteral("Unknown")) + QStringLiteral(", model=") +
            d.model.value_or(QStringLiteral("Unknown")));
  Log::line(QStringLiteral("   connectionType=") + d.connectionType.value_or(QStringLiteral("Unknown")) +
            QStringLiteral(", cardType=") + d.cardType.value_or(QStringLiteral("N/A")));
  // "nil" here means that the stableId above is a combination identifier.
  Log::line(QStringLiteral("   hardwareUUID=") + p.hardwareUUID.value_or(QStringLiteral("nil")));
}

void DiskMonitorService::refreshDisks() {
  {
    QMutexLocker lock(&m_requestMutex);
    m_requestedWhileRunning = false;  // from here on a request means "look again"
    // Forgetting the examined ids makes the loop below look at the connected cards again. The flag
    // is read and reset under the lock, so a recount asked for later waits for the next run.
    if (std::exchange(m_recountRequested, false)) m_recognizedDiskIds.clear();
  }
  QList<MountedDisk> disks;
  QList<Recognized> recognized;
  const auto table = m_source->mounts();
  if (table) {
    // Over-mounted paths: the last entry is the one on top.
    QList<MountEntry> entries;
    for (const MountEntry& m : *table) {
      // The earlier entry is removed and the new one appended: for /mnt/a from sdb1 and later from
      // sdc1, only sdc1 remains.
      entries.removeIf([&](const MountEntry& e) { return e.mountPath == m.mountPath; });
      entries.append(m);
    }
    for (const MountEntry& entry : entries) {
      const bool external = m_source->isUnderMountRoot(entry.mountPath);
      std::optional<BlockDeviceRecord> record;
      if (entry.device.startsWith(QLatin1String("/dev/"))) record = m_source->blockDevice(entry.device);
      const bool removable = record && record->attributes.value(BlockDeviceRecord::removable) == QLatin1String("1");
      // Fixed disks outside the mount roots are dropped. A removable medium mounted elsewhere is
      // listed, but neither probed nor searched for a camera.
      if (!external && !removable) continue;
      const auto space = m_source->volumeSpace(entry.mountPath);
      if (!space) continue;

      MountedDisk d;
      d.name = lastComponent(entry.mountPath);
      d.mountPath = entry.mountPath;
      d.isExternal = external;
      d.isRemovable = removable;
      d.format =
          formatName(entry.fsType, record ? record->properties.value(QStringLiteral("ID_FS_VERSION")) : QString());
      d.totalCapacity = space->total;
      d.availableCapacity = space->available;
      // Stays empty for a volume that is not external, whose id is then made of name and size,
      // such as "BACKUP_500GB".
      DiskProperties probe;
      if (external) {
        probe = DiskProbe::diskProperties(record ? std::optional<DiskDescription>(record->description()) : std::nullopt,
                                          entry.mountPath, entry.device, true, m_loggedDiskUUIDs);
        d.vendor = probe.vendor;
        d.model = probe.model;
        d.connectionType = probe.connectionType;
        d.cardType = probe.cardType;
        d.readSpeed = probe.readSpeed;
        d.writeSpeed = probe.writeSpeed;
        d.cardReadSpeed = probe.cardReadSpeed;
        d.cardWriteSpeed = probe.cardWriteSpeed;
      }
      d.id = presentNonEmpty(probe.hardwareUUID) ? *probe.hardwareUUID
                                                 : combinationIdentifier(d.name, d.totalCapacity, probe);
      disks.append(d);
      if (!external) continue;
      // Compared with the ids of the previous refresh, so a disk that stays mounted under the same
      // id is announced once.
      if (!m_previousIds.contains(d.id)) logNewDisk(d, probe);
      if (!m_recognizedDiskIds.contains(d.id)) {
        if (const auto detection = CardReco::detectCameraType(d.mountPath)) {
          recognized.append({d.id, *detection, CardReco::recognize(*detection)});
          // Only a disk with a detected camera is marked; one without is examined again at the
          // next refresh.
          m_recognizedDiskIds.insert(d.id);
        }
      }
    }
  }

  QSet<QString> ids;
  for (const MountedDisk& d : disks) ids.insert(d.id);
  // A card that left is counted afresh when it comes back: it may have been
  // shot full or emptied in the camera meanwhile.
  m_recognizedDiskIds.intersect(ids);
  m_previousIds = ids;

  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // A stable sort keeps volumes with equal names in mount-table order, so they do not change
  // places between refreshes.
  std::stable_sort(disks.begin(), disks.end(),
                   [&](const MountedDisk& a, const MountedDisk& b) { return collator.compare(a.name, b.name) < 0; });

  Background::onMain(this, [this, disks, recognized] {
    for (const Recognized& r : recognized) publishCardRecognition(r);
    mountedDisks = disks;
  });

  // Checking for a late request and giving up the pending state happen under one lock. A request
  // comes either before, and causes another run here, or after, and posts its own; none falls in
  // between.
  QMutexLocker lock(&m_requestMutex);
  if (m_requestedWhileRunning && !m_stopping) {
    m_requestedWhileRunning = false;
    Background::post(m_queue->get(), [this] { refreshDisks(); });
  } else {
    m_refreshPending = false;
  }
}

// The camera type is published even when there is no recognition or no statistics can be made;
// statistics published earlier for the id then stay. The store ignores ids it does not remember.
void DiskMonitorService::publishCardRecognition(const Recognized& r) {
  const QString type = CardReco::rawValue(r.detection.cameraType);
  cameraTypes.modify([&](QHash<QString, QString>& map) { map.insert(r.id, type); });
  m_store.setCameraType(r.id, type);
  if (!r.recognition) return;
  const auto stats = CardReco::makeCardStats(r.detection, *r.recognition);
  if (!stats) return;
  cardStats.modify([&](QHash<QString, DigitalCardStats>& map) { map.insert(r.id, *stats); });
  m_store.setCardStats(r.id, *stats);
}

void DiskMonitorService::eject(const MountedDisk& disk, DiskDeviceSource::EjectCompletion completion) {
  // The unmount may answer after the monitor is gone: the caller still gets its completion, only
  // the refresh is left out.
  QPointer<DiskMonitorService> self(this);
  auto finish = [self, completion](bool ok, const QString& error) {
    if (ok && self) self->requestRefresh();
    if (completion) completion(ok, error);
  };
  // The device is found in the mount table and the disk service asked on
  // the lane; the unmount itself answers through the bus, later.
  Background::run(
      m_queue->get(), this, [this, path = disk.mountPath] { return m_source->ejectTarget(path); },
      [this, finish](const DiskDeviceSource::EjectTarget& target) { m_source->eject(target, finish); });
}

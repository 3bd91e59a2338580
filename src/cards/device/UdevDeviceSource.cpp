/*
 * Turns what libudev, sysfs and the kernel's mount table report into plain records and two change
 * signals. open() acquires the mount table descriptor and the udev monitor, start() hangs socket
 * notifiers on them, and stop() takes both down, so open() has to come before start(). The signals
 * carry no detail: a listener asks mounts() or blockDevice() again to learn what changed. Ejecting
 * takes two steps: ejectTarget() resolves a mount path to a device node or a refusal, and eject()
 * acts on that result.
 */
#include "cards/device/UdevDeviceSource.h"

#include <fcntl.h>
#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>

#include "cards/device/UDisks2Client.h"
#include "platform/Blocking.h"
#include "platform/Log.h"

namespace {

// The environment wins; the passwd entry of the effective user is the fallback. An empty result
// means neither knew a name.
QString userName() {
  const QByteArray env = qgetenv("USER");
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  if (const passwd* pw = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(pw->pw_name);
  return {};
}

// A null device and a missing attribute both come back as an empty string, so callers need no null
// checks of their own.
QString sysattr(udev_device* dev, const char* name) {
  const char* v = dev ? udev_device_get_sysattr_value(dev, name) : nullptr;
  return v ? QString::fromUtf8(v).trimmed() : QString();
}

void addProperties(udev_device* dev, QMap<QString, QString>& into) {
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(dev)) {
    const QString key = QString::fromUtf8(udev_list_entry_get_name(entry));
    // The first writer wins. blockDevice() adds the partition's properties before the disk's, so a
    // key both carry, such as DEVTYPE, keeps the partition's value.
    if (!into.contains(key)) into.insert(key, QString::fromUtf8(udev_list_entry_get_value(entry)));
  }
}

}  // namespace

UdevDeviceSource::UdevDeviceSource(QObject* parent) : DiskDeviceSource(parent) {}

UdevDeviceSource::~UdevDeviceSource() { stop(); }

QStringList UdevDeviceSource::mountRoots() const {
  const QString user = userName();
  // With an empty name the roots would be the bare parent folders, not one user's own.
  if (user.isEmpty()) return {};
  return {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
}

std::optional<QList<MountEntry>> UdevDeviceSource::mounts() {
  // The kernel's own table (/proc): no disk is asked, so the GUI thread may read it.
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  // No value means the table could not be read, which callers can tell apart from a table without
  // entries.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return MountTable::parse(file.readAll());
}

std::optional<BlockDeviceRecord> UdevDeviceSource::blockDevice(const QString& deviceNode) {
  Blocking::assertAllowed("UdevDeviceSource::blockDevice");
  struct stat st {};
  if (!deviceNode.startsWith(QLatin1String("/dev/")) || ::stat(QFile::encodeName(deviceNode).constData(), &st) != 0 ||
      !S_ISBLK(st.st_mode))
    return std::nullopt;
  // A context per call: libudev objects are not shared between threads.
  udev* u = udev_new();
  if (!u) return std::nullopt;
  // Looked up by device number, not by name: stat() follows links, so a symlink under /dev finds
  // the same device as its target.
  udev_device* dev = udev_device_new_from_devnum(u, 'b', st.st_rdev);
  if (!dev) {
    udev_unref(u);
    return std::nullopt;
  }
  BlockDeviceRecord r;
  r.sysName = QString::fromUtf8(udev_device_get_sysname(dev));
  addProperties(dev, r.properties);
  udev_device* disk = dev;
  if (qstrcmp(udev_device_get_devtype(dev), "partition") == 0) {
    // For sdb1 this steps up to sdb, so that the size below is that of the whole drive. Parents
    // are borrowed from `dev`: they must not be unreferenced and are gone once `dev` is released.
    disk = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
    if (disk) addProperties(disk, r.properties);
  }
  if (disk) {
    r.attributes.insert(BlockDeviceRecord::removable, sysattr(disk, "removable"));
    bool ok = false;
    // sysfs counts in units of 512 bytes whatever the drive's own block size: 125045424 sectors
    // give 64023257088 bytes. A missing or unreadable attribute fails the conversion, and no size
    // is recorded.
    const qint64 sectors = sysattr(disk, "size").toLongLong(&ok);
    if (ok) r.attributes.insert(BlockDeviceRecord::size, QString::number(sectors * 512));
  }
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
    r.attributes.insert(BlockDeviceRecord::usbSpeed, sysattr(usb, "speed"));
    const QString serial = sysattr(usb, "serial");
    if (!serial.isEmpty()) r.attributes.insert(BlockDeviceRecord::usbSerial, serial);
  }
  if (udev_device* mmc = udev_device_get_parent_with_subsystem_devtype(dev, "mmc", nullptr))
    r.attributes.insert(BlockDeviceRecord::mmcType, sysattr(mmc, "type"));
  // Thunderbolt may sit several levels up, behind PCI bridges, so the whole parent chain is
  // walked. qstrcmp() accepts the null that a parent without a subsystem returns.
  for (udev_device* p = udev_device_get_parent(dev); p; p = udev_device_get_parent(p)) {
    if (qstrcmp(udev_device_get_subsystem(p), "thunderbolt") == 0) {
      r.attributes.insert(BlockDeviceRecord::thunderbolt, QStringLiteral("1"));
      break;
    }
  }
  if (r.sysName.startsWith(QLatin1String("nvme"))) {
    if (udev_device* pci = udev_device_get_parent_with_subsystem_devtype(dev, "pci", nullptr))
      r.attributes.insert(BlockDeviceRecord::pciLinkSpeed, sysattr(pci, "current_link_speed"));
  }
  // Releases the borrowed parents as well; from here on only the copies in `r` may be used.
  udev_device_unref(dev);
  udev_unref(u);

  // Only drives that may hold a card are worth the D-Bus round trips.
  const bool mayHoldCard = r.attributes.value(BlockDeviceRecord::removable) == QLatin1String("1") ||
                           r.properties.value(QStringLiteral("ID_BUS")) == QLatin1String("usb") ||
                           r.sysName.startsWith(QLatin1String("mmcblk"));
  // An internal disk with removable "0" and ID_BUS "ata" skips this call, which blocks on the bus,
  // and its record simply has no media entry.
  const QString media = mayHoldCard ? UDisks2Client::driveMedia(deviceNode) : QString();
  if (!media.isEmpty()) r.attributes.insert(BlockDeviceRecord::udisksMedia, media);
  return r;
}

void UdevDeviceSource::open() {
  // Opened before the table is first read: a change in between still wakes
  // the watch once it is connected.
  if (m_mountinfoFd < 0) m_mountinfoFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (m_monitor) return;
  m_udev = udev_new();
  // "udev" delivers events after the udev rules have run, so the properties blockDevice() reads
  // are already in place.
  m_monitor = m_udev ? udev_monitor_new_from_netlink(m_udev, "udev") : nullptr;
  if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0) {
    Log::line(QStringLiteral("❌ Failed to create udev monitor"));
    // Both handles go back to null together, so start() reports false and a later open() tries
    // again. The mount table descriptor stays open, and its watch can still run.
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
    m_monitor = nullptr;
    m_udev = nullptr;
    return;
  }
  Log::line(QStringLiteral("✅ udev block monitor created"));
}

bool UdevDeviceSource::start() {
  if (!m_mountNotifier && m_mountinfoFd >= 0) {
    // The kernel flags the file (POLLPRI) whenever the mount table changes;
    // each poll that sees it takes the flag down.
    m_mountNotifier = std::make_unique<QSocketNotifier>(m_mountinfoFd, QSocketNotifier::Exception);
    connect(m_mountNotifier.get(), &QSocketNotifier::activated, this, [this] { emit mountsChanged(); });
    Log::line(QStringLiteral("✅ Mount table watch registered"));
  }
  // The result speaks for the device monitor alone: false can be returned with the mount watch
  // already running.
  if (!m_monitor) return false;
  if (!m_monitorNotifier) {
    m_monitorNotifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
    connect(m_monitorNotifier.get(), &QSocketNotifier::activated, this, [this] { drainMonitor(); });
  }
  return true;
}

void UdevDeviceSource::stop() {
  if (m_monitor) {
    // Each notifier goes before the descriptor it watches is closed. Handles are cleared as they
    // are released, so a second call, such as the destructor's, finds nothing left to release.
    m_monitorNotifier.reset();
    udev_monitor_unref(m_monitor);
    udev_unref(m_udev);
    m_monitor = nullptr;
    m_udev = nullptr;
    Log::line(QStringLiteral("✅ udev block monitor stopped"));
  }
  m_mountNotifier.reset();
  if (m_mountinfoFd >= 0) {
    ::close(m_mountinfoFd);
    m_mountinfoFd = -1;
  }
}

void UdevDeviceSource::drainMonitor() {
  bool any = false;
  // Reads until the queue is empty, so a burst gives one signal: events for sdb and sdb1 waiting
  // together emit devicesChanged() once.
  while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
    udev_device_unref(dev);
    any = true;
  }
  if (any) emit devicesChanged();
}

DiskDeviceSource::EjectTarget UdevDeviceSource::ejectTarget(const QString& mountPath) {
  EjectTarget target{mountPath, {}, {}};
  if (const auto table = mounts()) {
    for (const MountEntry& m : *table)
      if (m.mountPath == mountPath) target.device = m.device;  // the last one is on top
  }
  // An unreadable table ends here too, as the device stays empty. The service is asked only for a
  // mounted disk, and since available() blocks, this method belongs off the main thread.
  if (target.device.isEmpty())
    target.refusal = QStringLiteral("该磁盘已不在挂载中");
  else if (!UDisks2Client::available())
    target.refusal = QStringLiteral("无法连接磁盘服务 (UDisks2)，磁盘未弹出");
  return target;
}

void UdevDeviceSource::eject(const EjectTarget& target, EjectCompletion completion) {
  if (!target.refusal.isEmpty()) {
    // Queued so that a refusal, too, arrives after eject() has returned. The text is copied
    // because `target` is only a reference and may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [completion, refusal = target.refusal] {
          if (completion) completion(false, refusal);
        },
        Qt::QueuedConnection);
    return;
  }
  UDisks2Client::unmountAndEject(target.device, this, std::move(completion));
}

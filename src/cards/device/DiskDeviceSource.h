#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "cards/DiskDescription.h"

// One mounted file system, as /proc/self/mountinfo lists it.
struct MountEntry {
  QString mountPath;
  QString device;  // the mount source ("/dev/sdb1", "tmpfs", ...)
  QString fsType;
  bool operator==(const MountEntry&) const = default;
};

// What udev knows of one block device: its properties (a partition's over
// its disk's) and a few sysfs values gathered along its parents, under the
// keys below. A recording of a real device replays through these alone.
struct BlockDeviceRecord {
  QString sysName;
  QMap<QString, QString> properties;
  QMap<QString, QString> attributes;

  static inline const QString removable = QStringLiteral("removable");  // "1" or "0", of the disk
  static inline const QString size = QStringLiteral("size");            // the disk, bytes
  static inline const QString usbSpeed = QStringLiteral("usb.speed");   // "480", "5000", ...
  static inline const QString usbSerial = QStringLiteral("usb.serial");
  static inline const QString mmcType = QStringLiteral("mmc.type");             // "SD", "MMC", "SDIO"
  static inline const QString thunderbolt = QStringLiteral("thunderbolt");      // "1" on a Thunderbolt domain
  static inline const QString pciLinkSpeed = QStringLiteral("pci.link_speed");  // "16.0 GT/s PCIe"
  static inline const QString udisksMedia = QStringLiteral("udisks.media");     // UDisks2 Drive.Media

  // The description the probe and the classification read.
  DiskDescription description() const;
};

struct VolumeSpace {
  qint64 total = 0;
  qint64 available = 0;
};

// Where the disk monitor learns about devices and mounts: the system's
// (UdevDeviceSource) or a recorded one (RecordedDeviceSource).
// open(), mounts(), blockDevice(), volumeSpace() and ejectTarget() are called
// from the monitor's worker thread and may block; the rest, and the signals,
// belong to the main thread and do not.
class DiskDeviceSource : public QObject {
  Q_OBJECT
 public:
  using EjectCompletion = std::function<void(bool ok, const QString& error)>;
  using QObject::QObject;

  // Folders whose direct children are removable volumes' mount points.
  virtual QStringList mountRoots() const = 0;
  // None when the mount table cannot be read.
  virtual std::optional<QList<MountEntry>> mounts() = 0;
  virtual std::optional<BlockDeviceRecord> blockDevice(const QString& deviceNode) = 0;
  virtual std::optional<VolumeSpace> volumeSpace(const QString& mountPath);
  // Opens what the event sources read, once, before start().
  virtual void open() {}
  // Connects the event sources; false when device events cannot be watched
  // (mount changes still are).
  virtual bool start() = 0;
  virtual void stop() = 0;
  // What an eject of the volume mounted at `mountPath` acts on, or why it
  // cannot (the user's text). The base gives the mount path alone.
  struct EjectTarget {
    QString mountPath;
    QString device;
    QString refusal;
  };
  virtual EjectTarget ejectTarget(const QString& mountPath);
  // Unmounts the volume and powers off or ejects its drive, as ejectTarget()
  // found them. The completion runs on the main thread, later.
  virtual void eject(const EjectTarget& target, EjectCompletion completion) = 0;

  // True when `mountPath` is a direct child of one of the roots.
  bool isUnderMountRoot(const QString& mountPath) const;

 signals:
  void devicesChanged();  // a block device was added, removed or changed
  void mountsChanged();
};

namespace MountTable {
// Parses /proc/self/mountinfo text (octal escapes such as \040 undone).
QList<MountEntry> parse(const QByteArray& mountinfo);
}  // namespace MountTable

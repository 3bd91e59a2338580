#pragma once
#include <QHash>
#include <QMutex>

#include "cards/device/DiskDeviceSource.h"

// A device source that replays recorded udev properties and a mount table
// given by its owner (tests, demonstrations without removable disks).
// Thread-safe like the real one.
class RecordedDeviceSource : public DiskDeviceSource {
  Q_OBJECT
 public:
  explicit RecordedDeviceSource(QStringList mountRoots, QObject* parent = nullptr);

  QStringList mountRoots() const override;
  std::optional<QList<MountEntry>> mounts() override;
  std::optional<BlockDeviceRecord> blockDevice(const QString& deviceNode) override;
  std::optional<VolumeSpace> volumeSpace(const QString& mountPath) override;
  bool start() override;
  void stop() override;
  void eject(const EjectTarget& target, EjectCompletion completion) override;

  // Recording. Each change is seen at the next refresh; emit the signals
  // (or call the helpers) to play the events.
  void setMounts(const QList<MountEntry>& mounts);
  void setMountTableReadable(bool readable);
  void setDevice(const QString& deviceNode, const BlockDeviceRecord& record);
  void setVolumeSpace(const QString& mountPath, VolumeSpace space);
  // A card inserted: its device and its mount, with the two events in the
  // order udev and the mount table give them.
  void insert(const QString& deviceNode, const BlockDeviceRecord& record, const MountEntry& mount);
  void remove(const QString& mountPath);
  // The next ejects fail with this text (empty: they succeed and unmount).
  void setEjectError(const QString& error);
  QStringList ejectRequests() const;
  int mountsCalls() const;

 private:
  mutable QMutex m_mutex;
  QStringList m_roots;
  QList<MountEntry> m_mounts;
  bool m_readable = true;
  QHash<QString, BlockDeviceRecord> m_devices;
  QHash<QString, VolumeSpace> m_space;
  QString m_ejectError;
  QStringList m_ejects;
  int m_mountsCalls = 0;
};

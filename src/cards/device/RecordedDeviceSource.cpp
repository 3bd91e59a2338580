/*
 * Answers a device source's questions from tables held in memory, so disks can come, go and be
 * ejected without hardware. The setters change the tables silently, while insert() and remove()
 * also emit the signals. One mutex guards the tables and is released before a signal is emitted:
 * it is not recursive, so a directly connected slot calling mounts() would otherwise deadlock.
 */
#include "cards/device/RecordedDeviceSource.h"

#include <QPointer>
#include <QTimer>

RecordedDeviceSource::RecordedDeviceSource(QStringList mountRoots, QObject* parent)
    : DiskDeviceSource(parent), m_roots(std::move(mountRoots)) {}

QStringList RecordedDeviceSource::mountRoots() const {
  QMutexLocker lock(&m_mutex);
  return m_roots;
}

std::optional<QList<MountEntry>> RecordedDeviceSource::mounts() {
  QMutexLocker lock(&m_mutex);
  // Counted before the readable test, so failed reads are included.
  ++m_mountsCalls;
  if (!m_readable) return std::nullopt;
  return m_mounts;
}

std::optional<BlockDeviceRecord> RecordedDeviceSource::blockDevice(const QString& node) {
  QMutexLocker lock(&m_mutex);
  const auto it = m_devices.constFind(node);
  return it == m_devices.constEnd() ? std::nullopt : std::optional<BlockDeviceRecord>(*it);
}

std::optional<VolumeSpace> RecordedDeviceSource::volumeSpace(const QString& mountPath) {
  {
    QMutexLocker lock(&m_mutex);
    const auto it = m_space.constFind(mountPath);
    if (it != m_space.constEnd()) return *it;
  }
  // A path without a recorded size is looked up in the real file system, after the lock is gone,
  // so a slow statvfs holds up no other thread.
  return DiskDeviceSource::volumeSpace(mountPath);
}

bool RecordedDeviceSource::start() { return true; }
void RecordedDeviceSource::stop() {}

void RecordedDeviceSource::eject(const EjectTarget& target, EjectCompletion completion) {
  const QString mountPath = target.mountPath;
  QString error;
  {
    QMutexLocker lock(&m_mutex);
    m_ejects << mountPath;
    // The error is taken at the time of the request; a later setEjectError() does not change this
    // eject.
    error = m_ejectError;
  }
  QPointer<RecordedDeviceSource> self(this);
  // The zero timer keeps the completion from running inside eject(). With this as its context, it
  // is dropped if the source is destroyed first, and the completion then never runs. On success
  // the mount is removed before the caller hears of it.
  QTimer::singleShot(0, this, [self, mountPath, error, completion] {
    if (error.isEmpty()) self->remove(mountPath);
    if (completion) completion(error.isEmpty(), error);
  });
}

void RecordedDeviceSource::setMounts(const QList<MountEntry>& mounts) {
  QMutexLocker lock(&m_mutex);
  m_mounts = mounts;
}

void RecordedDeviceSource::setMountTableReadable(bool readable) {
  QMutexLocker lock(&m_mutex);
  m_readable = readable;
}

void RecordedDeviceSource::setDevice(const QString& node, const BlockDeviceRecord& record) {
  QMutexLocker lock(&m_mutex);
  m_devices.insert(node, record);
}

void RecordedDeviceSource::setVolumeSpace(const QString& mountPath, VolumeSpace space) {
  QMutexLocker lock(&m_mutex);
  m_space.insert(mountPath, space);
}

void RecordedDeviceSource::insert(const QString& node, const BlockDeviceRecord& record, const MountEntry& mount) {
  setDevice(node, record);
  emit devicesChanged();  // udev reports the device before anything mounts it
  {
    // Added only after devicesChanged(), so a directly connected slot that reads mounts() at that
    // signal does not yet find this mount.
    QMutexLocker lock(&m_mutex);
    m_mounts.append(mount);
  }
  emit mountsChanged();
}

void RecordedDeviceSource::remove(const QString& mountPath) {
  {
    QMutexLocker lock(&m_mutex);
    // Drops every entry with this path but keeps the device record, so blockDevice() still answers
    // for it. Both signals follow even when nothing matched.
    m_mounts.removeIf([&](const MountEntry& m) { return m.mountPath == mountPath; });
  }
  emit mountsChanged();
  emit devicesChanged();
}

void RecordedDeviceSource::setEjectError(const QString& error) {
  QMutexLocker lock(&m_mutex);
  m_ejectError = error;
}

QStringList RecordedDeviceSource::ejectRequests() const {
  QMutexLocker lock(&m_mutex);
  return m_ejects;
}

int RecordedDeviceSource::mountsCalls() const {
  QMutexLocker lock(&m_mutex);
  return m_mountsCalls;
}

#pragma once
#include <QSocketNotifier>
#include <memory>

#include "cards/device/DiskDeviceSource.h"

struct udev;
struct udev_monitor;

// The system's devices: libudev for block devices and their properties (a
// monitor on the "block" subsystem), /proc/self/mountinfo for mounts (its
// POLLPRI wake-up), statvfs for space, and UDisks2 over the system D-Bus for
// the drive's media kind and for unmount and eject. Removable volumes are
// mounted under /media/$USER and /run/media/$USER.
class UdevDeviceSource : public DiskDeviceSource {
  Q_OBJECT
 public:
  explicit UdevDeviceSource(QObject* parent = nullptr);
  ~UdevDeviceSource() override;

  QStringList mountRoots() const override;
  std::optional<QList<MountEntry>> mounts() override;
  std::optional<BlockDeviceRecord> blockDevice(const QString& deviceNode) override;
  EjectTarget ejectTarget(const QString& mountPath) override;
  void open() override;
  bool start() override;
  void stop() override;
  void eject(const EjectTarget& target, EjectCompletion completion) override;

 private:
  void drainMonitor();

  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  std::unique_ptr<QSocketNotifier> m_monitorNotifier;
  int m_mountinfoFd = -1;
  std::unique_ptr<QSocketNotifier> m_mountNotifier;
};

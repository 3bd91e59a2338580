#pragma once
#include <QString>

namespace TestSupport {

// A loop device bound to an image file of the test's own. The kernel names a
// free device and the binding itself fails when another program took that
// device first, so the number is asked for again: there is no moment when the
// device is ours by name only (as with `losetup --find` and then using the
// name it printed). It is bound to clear itself when its last holder closes
// it, and this object holds it open until `release()`: mount it by `path()`
// first, and the mount keeps it, or the device goes with this object.
class LoopDevice {
 public:
  explicit LoopDevice(const QString& image);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool ok() const { return m_fd >= 0; }
  // Why no device could be had (no root, no loop driver, ...).
  QString why() const { return m_why; }
  QString path() const { return m_path; }
  // Lets go of the device: it stays while a mount holds it.
  void release();

 private:
  int m_fd = -1;
  QString m_path;
  QString m_why;
};

}  // namespace TestSupport

#include "LoopDevice.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace TestSupport {

namespace {
// Binds `device` to `image`, clearing itself at the last close. 0 or an errno.
int bind(int device, int image) {
  loop_config config;
  std::memset(&config, 0, sizeof config);
  config.fd = static_cast<__u32>(image);
  config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (::ioctl(device, LOOP_CONFIGURE, &config) == 0) return 0;
  if (errno != EINVAL && errno != ENOTTY) return errno;
  // A kernel before LOOP_CONFIGURE (5.8): LOOP_SET_FD fails as well on a
  // device another program bound first; the flag follows while we hold it.
  if (::ioctl(device, LOOP_SET_FD, image) != 0) return errno;
  loop_info64 info;
  std::memset(&info, 0, sizeof info);
  info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (::ioctl(device, LOOP_SET_STATUS64, &info) != 0) {
    const int error = errno;
    ::ioctl(device, LOOP_CLR_FD, 0);
    return error;
  }
  return 0;
}
}  // namespace

LoopDevice::LoopDevice(const QString& image) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    m_why = QStringLiteral("no loop devices to be had (/dev/loop-control: %1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
  if (backing < 0) {
    m_why = QStringLiteral("cannot open the card image");
    ::close(control);
    return;
  }
  // Each lost race is another program binding the device we were named
  // first; a few dozen in a row means something else is wrong.
  for (int attempt = 0; attempt < 64 && m_fd < 0; ++attempt) {
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      m_why = QStringLiteral("no free loop device (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
      break;
    }
    const QString path = QStringLiteral("/dev/loop%1").arg(number);
    const int device = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (device < 0) {
      m_why = QStringLiteral("cannot open %1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
      break;
    }
    const int error = bind(device, backing);
    if (error == 0) {
      m_fd = device;
      m_path = path;
      m_why.clear();
      break;
    }
    ::close(device);
    m_why = QStringLiteral("cannot bind %1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    if (error != EBUSY) break;
  }
  ::close(backing);  // the device holds the image now
  ::close(control);
}

LoopDevice::~LoopDevice() { release(); }

void LoopDevice::release() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace TestSupport

#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>

#include "LoopDevice.h"
#include "TestSupport.h"

namespace TestSupport {

// A small file system of the test's own, mounted inside its temporary folder:
// a tmpfs, an exFAT card image through FUSE on a loop device (a card keeps
// no user attributes), or an ext4 image on a loop device (which hands a
// deleted file's inode number to the next new one). It is unmounted when the
// object goes, also when the test fails. Where the machine refuses the mount
// (no root, no FUSE, no loop device, no exfat-fuse or mkfs.ext4) `ok()` is
// false and `why()` says what to skip for.
class SmallVolume {
 public:
  enum class Kind { tmpfs, exfat, ext4 };

  // `replug`: the file system is mounted out of sight and shown at path()
  // through a bind mount, so a card pulled with `pull` can be put back in
  // with `putBack` (the same file system, as it was left).
  enum class Replug { no, yes };

  SmallVolume(Kind kind, qint64 bytes, Replug replug = Replug::no) : m_kind(kind) {
    const QString base = makeTempDir(kind == Kind::tmpfs ? QStringLiteral("tmpfs")
                                     : kind == Kind::exfat ? QStringLiteral("card")
                                                           : QStringLiteral("ext4"));
    m_path = base + QStringLiteral("/mnt");
    const QString inside = replug == Replug::yes ? base + QStringLiteral("/inside") : m_path;
    if (!QDir().mkpath(m_path) || !QDir().mkpath(inside)) {
      m_why = QStringLiteral("cannot make the mount point");
      return;
    }
    if (kind == Kind::tmpfs) {
      const QByteArray size = "size=" + QByteArray::number(bytes);
      if (::mount("tmpfs", QFile::encodeName(inside).constData(), "tmpfs", 0, size.constData()) != 0) {
        m_why = QStringLiteral("cannot mount a small tmpfs here (needs root)");
        return;
      }
    } else if (!makeImage(base + QStringLiteral("/card.img"), bytes) || !mountImage(inside)) {
      return;
    }
    if (inside != m_path) {
      m_inside = inside;
      if (!bind()) {
        ::umount2(QFile::encodeName(inside).constData(), MNT_DETACH);
        m_why = QStringLiteral("cannot bind-mount the volume");
        return;
      }
    }
    m_mounted = true;
    m_root = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~SmallVolume() {
    // The root held open keeps a plain unmount busy, so the card is detached;
    // the last close then waits for its FUSE daemon to write out the few MB
    // it holds.
    if (m_mounted && !m_pulled && ::umount2(QFile::encodeName(m_path).constData(), 0) != 0)
      ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    if (m_root >= 0) ::close(m_root);  // a pulled card's last hold: the file system goes now
    if (!m_inside.isEmpty() && ::umount2(QFile::encodeName(m_inside).constData(), 0) != 0)
      ::umount2(QFile::encodeName(m_inside).constData(), MNT_DETACH);
  }

  // The volume's image unmounted and mounted again, as a card taken out and
  // put in again: the same files, the FUSE card's inode numbers handed out
  // anew in the order they are looked up, and a new device number (another
  // loop device). A volume not replugged is remounted where it is (a card
  // only). False, the volume as it was or gone, when the system keeps it busy.
  bool remount() {
    const bool replugged = !m_inside.isEmpty();
    if (m_kind == Kind::tmpfs || (!replugged && m_kind != Kind::exfat) || m_pulled || !m_mounted) return false;
    if (m_root >= 0) ::close(m_root);
    m_root = -1;
    const auto reopen = [this] {
      m_root = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    if (::umount2(QFile::encodeName(m_path).constData(), 0) != 0) {
      m_why = QStringLiteral("the volume is busy and cannot be unmounted");
      return reopen(), false;
    }
    if (replugged && ::umount2(QFile::encodeName(m_inside).constData(), 0) != 0) {
      bind();
      return reopen(), false;
    }
    // A FUSE card's program writes out what it holds and lets go of the
    // image after the unmount: never two of them on one image.
    for (int i = 0; i < 1000 && holdsImage(); ++i) ::usleep(10000);
    const bool back = !holdsImage() && mountImage(replugged ? m_inside : m_path) && (!replugged || bind());
    if (!back) {
      m_mounted = false;
      return false;
    }
    reopen();
    return true;
  }

  // A replugged volume's card back in after `pull`: true when it is there again.
  bool putBack() {
    if (!m_pulled) return true;
    if (m_inside.isEmpty() || !bind()) return false;
    m_pulled = false;
    return true;
  }
  bool pulled() const { return m_pulled; }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool ok() const { return m_mounted; }
  QString why() const { return m_why; }
  QString path() const { return m_path; }
  bool isCard() const { return m_kind == Kind::exfat; }

  // Takes every free block (a file of ours at the top); `freeSpace` gives them back.
  // Written through the volume's own held folder, never its path: once the
  // card is pulled the path is a folder of the machine's own disk, which a
  // filler must never fill. Bounded by the volume's size besides.
  void fill() {
    if (m_pulled || m_root < 0) return;  // a pulled card is not there to fill
    struct statvfs fs {};
    if (::fstatvfs(m_root, &fs) != 0) return;
    const qint64 most = qint64(fs.f_blocks) * qint64(fs.f_frsize);
    const int fd = ::openat(m_root, ".filler", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const QByteArray block(4096, 'x');
    qint64 written = 0;
    while (written < most && ::write(fd, block.constData(), size_t(block.size())) == block.size()) written += block.size();
    ::close(fd);
    // A file system may keep a little back for a file's last block: small files take it.
    for (int i = 0; i < 64; ++i) {
      const int crumb = ::openat(m_root, QByteArray(".crumb" + QByteArray::number(i)).constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (crumb < 0) break;
      const bool took = ::write(crumb, "x", 1) == 1;
      ::close(crumb);
      if (!took) break;
    }
    // Only this file system: a machine-wide sync() waits for every other
    // mount of the machine, another program's busy card too.
    ::syncfs(m_root);
  }
  void freeSpace() {
    if (m_pulled || m_root < 0) return;  // a pulled card is not there to fill
    ::unlinkat(m_root, ".filler", 0);
    for (int i = 0; i < 64; ++i) ::unlinkat(m_root, QByteArray(".crumb" + QByteArray::number(i)).constData(), 0);
  }

  // The card pulled out: the mount goes at once (lazily, as a pulled card's
  // does), and what it held stays readable through `held()` until the
  // object goes (or `putBack`), as if put back in.
  void pull() {
    if (m_mounted && !m_pulled && ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH) == 0) m_pulled = true;
  }
  QString held() const { return QStringLiteral("/proc/self/fd/%1").arg(m_root); }

 private:
  // Every program here ends in well under a second on a busy machine; one
  // that has not ended in 30 s is stuck (a FUSE mount waiting on a device, a
  // tool asking a question), and the card is skipped saying which.
  static constexpr int kProgramBoundMs = 30000;
  bool run(const QString& program, const QStringList& args, const QString& refusal) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(kProgramBoundMs)) {
      p.kill();
      p.waitForFinished(kProgramBoundMs);
      m_why = p.error() == QProcess::FailedToStart
                  ? refusal
                  : QStringLiteral("%1 did not end within %2 s").arg(program).arg(kProgramBoundMs / 1000);
      return false;
    }
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
    m_why = refusal;
    return false;
  }

  bool bind() {
    return ::mount(QFile::encodeName(m_inside).constData(), QFile::encodeName(m_path).constData(), nullptr, MS_BIND,
                   nullptr) == 0;
  }

  bool makeImage(const QString& image, qint64 bytes) {
    m_image = image;
    QFile img(image);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(bytes)) {
      m_why = QStringLiteral("cannot make the card image");
      return false;
    }
    img.close();
    if (m_kind == Kind::ext4)
      return run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image},
                 QStringLiteral("mkfs.ext4 missing or failed (e2fsprogs)"));
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      m_why = QStringLiteral("no FUSE here (/dev/fuse)");
      return false;
    }
    return run(QStringLiteral("mkfs.exfat"), {image}, QStringLiteral("mkfs.exfat missing or failed (exfatprogs)"));
  }

  bool mountImage(const QString& at) {
    // Held open until the file system holds it too; then it goes with the
    // mount, whatever happens to this process.
    LoopDevice device(m_image);
    if (!device.ok()) {
      m_why = device.why();
      return false;
    }
    m_device = device.path();
    if (m_kind == Kind::ext4) {
      if (::mount(QFile::encodeName(device.path()).constData(), QFile::encodeName(at).constData(), "ext4", 0,
                  nullptr) == 0)
        return true;
      m_why = QStringLiteral("cannot mount an ext4 image here");
      return false;
    }
    // The program returns once the mount is in place (it forks its daemon then).
    return run(QStringLiteral("mount.exfat-fuse"), {device.path(), at},
               QStringLiteral("mount.exfat-fuse missing or refused (exfat-fuse)"));
  }

  // The loop device still serves our image (a FUSE card's program has not let go).
  bool holdsImage() const {
    const QString backing = QStringLiteral("/sys/block/%1/loop/backing_file").arg(QFileInfo(m_device).fileName());
    QFile file(backing);
    return file.open(QIODevice::ReadOnly) &&
           QString::fromLocal8Bit(file.readAll().trimmed()) == QFileInfo(m_image).canonicalFilePath();
  }

  Kind m_kind;
  QString m_image;
  QString m_device;  // the loop device the image is on
  QString m_path;
  QString m_inside;  // where a replugged volume is mounted out of sight
  QString m_why;
  bool m_mounted = false;
  bool m_pulled = false;
  int m_root = -1;
};

}  // namespace TestSupport

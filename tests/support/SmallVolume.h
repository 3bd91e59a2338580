#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>

#include "LoopDevice.h"
#include "TestSupport.h"

namespace TestSupport {

// A small file system of the test's own, mounted inside its temporary folder:
// a tmpfs, or an exFAT card image through FUSE on a loop device (a card keeps
// no user attributes). It is unmounted when the object goes, also when the
// test fails. Where the machine refuses the mount (no root, no FUSE, no loop
// device, no exfat-fuse) `ok()` is false and `why()` says what to skip for.
class SmallVolume {
 public:
  enum class Kind { tmpfs, exfat };

  SmallVolume(Kind kind, qint64 bytes) : m_kind(kind) {
    const QString base = makeTempDir(kind == Kind::tmpfs ? QStringLiteral("tmpfs") : QStringLiteral("card"));
    m_path = base + QStringLiteral("/mnt");
    if (!QDir().mkpath(m_path)) {
      m_why = QStringLiteral("cannot make the mount point");
      return;
    }
    if (kind == Kind::tmpfs) {
      const QByteArray size = "size=" + QByteArray::number(bytes);
      if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0, size.constData()) != 0) {
        m_why = QStringLiteral("cannot mount a small tmpfs here (needs root)");
        return;
      }
    } else if (!mountCard(base + QStringLiteral("/card.img"), bytes)) {
      return;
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
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool ok() const { return m_mounted; }
  QString why() const { return m_why; }
  QString path() const { return m_path; }
  bool isCard() const { return m_kind == Kind::exfat; }

  // Takes every free block (a file of ours at the top); `freeSpace` gives them back.
  void fill() {
    // Filling the folder under a mount that went would fill the machine's disk.
    if (!stillMounted()) {
      ADD_FAILURE() << "the volume at " << m_path.toStdString() << " is not mounted: nothing filled";
      return;
    }
    QFile filler(m_path + QStringLiteral("/.filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    // A file system may keep a little back for a file's last block: small files take it.
    for (int i = 0; i < 64; ++i) {
      QFile crumb(m_path + QStringLiteral("/.crumb%1").arg(i));
      if (!crumb.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || crumb.write("x", 1) != 1) break;
    }
    // Only this file system: a machine-wide sync() waits for every other
    // mount of the machine, another program's busy card too.
    if (m_root >= 0) ::syncfs(m_root);
  }
  void freeSpace() {
    QFile::remove(m_path + QStringLiteral("/.filler"));
    for (int i = 0; i < 64; ++i) QFile::remove(m_path + QStringLiteral("/.crumb%1").arg(i));
  }

  // The card pulled out: the mount goes at once (lazily, as a pulled card's
  // does), and what it held stays readable through `held()` until the
  // object goes, as if put back in.
  void pull() {
    if (m_mounted && !m_pulled && ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH) == 0) m_pulled = true;
  }
  QString held() const { return QStringLiteral("/proc/self/fd/%1").arg(m_root); }

 private:
  bool stillMounted() const {
    struct stat here {}, parent {};
    return m_mounted && !m_pulled && ::stat(QFile::encodeName(m_path).constData(), &here) == 0 &&
           ::stat(QFile::encodeName(m_path + QStringLiteral("/..")).constData(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
  }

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

  bool mountCard(const QString& image, qint64 bytes) {
    QFile img(image);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(bytes)) {
      m_why = QStringLiteral("cannot make the card image");
      return false;
    }
    img.close();
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      m_why = QStringLiteral("no FUSE here (/dev/fuse)");
      return false;
    }
    if (!run(QStringLiteral("mkfs.exfat"), {image}, QStringLiteral("mkfs.exfat missing or failed (exfatprogs)")))
      return false;
    // Held open until the card's file system holds it too; then it goes with
    // the mount, whatever happens to this process.
    LoopDevice device(image);
    if (!device.ok()) {
      m_why = device.why();
      return false;
    }
    // The program returns once the mount is in place (it forks its daemon then).
    return run(QStringLiteral("mount.exfat-fuse"), {device.path(), m_path},
               QStringLiteral("mount.exfat-fuse missing or refused (exfat-fuse)"));
  }

  Kind m_kind;
  QString m_path;
  QString m_why;
  bool m_mounted = false;
  bool m_pulled = false;
  int m_root = -1;
};

}  // namespace TestSupport

#include "Sandboxes.h"

#include <ftw.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <algorithm>
#include <cstdio>

namespace TestSupport {

namespace {
const QString kOwnerFile = QStringLiteral("/.owner-pid");

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// A program killed with volumes mounted in its sandbox (a card, a tmpfs, a
// loop device) leaves them there: they are let go, the deepest first, so the
// folder can go. Mount points are read as the kernel escapes them.
void detachMountsUnder(const QString& root) {
  QFile table(QStringLiteral("/proc/self/mountinfo"));
  if (!table.open(QIODevice::ReadOnly)) return;
  const QByteArray prefix = QFile::encodeName(root) + '/';
  QList<QByteArray> points;
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 5) continue;
    QByteArray point = fields[4];
    point.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
    if (point.startsWith(prefix)) points << point;
  }
  std::sort(points.begin(), points.end(), [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
  for (const QByteArray& point : points) ::umount2(point.constData(), MNT_DETACH);
}
}  // namespace

void markSandboxOwner(const QString& root) {
  QFile owner(root + kOwnerFile);
  if (owner.open(QIODevice::WriteOnly)) owner.write(QByteArray::number(qint64(::getpid())));
}

void removeSandboxesOfGonePrograms(const QString& base, const QString& pattern) {
  const QStringList names = QDir(base).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    QFile owner(base + QLatin1Char('/') + name + kOwnerFile);
    if (!owner.open(QIODevice::ReadOnly)) continue;  // not one that says whose it is
    bool ok = false;
    const pid_t pid = pid_t(owner.readAll().trimmed().toLongLong(&ok));
    owner.close();
    if (!ok || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const QString root = base + QLatin1Char('/') + name;
    detachMountsUnder(root);
    // The owner's mark goes last: a folder that could not go whole is still
    // known as a gone program's at the next sweep.
    const QString mark = root + kOwnerFile;
    const QString kept = root + QStringLiteral(".owner-pid");
    if (::rename(QFile::encodeName(mark).constData(), QFile::encodeName(kept).constData()) != 0) continue;
    ::nftw(QFile::encodeName(root).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    if (QFileInfo::exists(root))
      ::rename(QFile::encodeName(kept).constData(), QFile::encodeName(mark).constData());
    else
      ::remove(QFile::encodeName(kept).constData());
  }
}

void removeTree(const QString& path) {
  ::nftw(QFile::encodeName(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace TestSupport

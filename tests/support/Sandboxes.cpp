#include "Sandboxes.h"

#include <ftw.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>

namespace TestSupport {

namespace {
const QString kOwnerFile = QStringLiteral("/.owner-pid");

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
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
    ::nftw(QFile::encodeName(base + QLatin1Char('/') + name).constData(), removeEntry, 16,
           FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
}

void removeTree(const QString& path) {
  ::nftw(QFile::encodeName(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace TestSupport

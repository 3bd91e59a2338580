#include "platform/Bookmark.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QVariantMap>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/UserDefaults.h"

namespace {
QMutex& accessMutex() {
  static QMutex m;
  return m;
}
QHash<QString, int>& accessCounts() {
  static QHash<QString, int> counts;
  return counts;
}
QString clean(const QString& path) { return QDir::cleanPath(path); }
}  // namespace

namespace Bookmark {

std::optional<QByteArray> create(const QString& path) {
  Blocking::assertAllowed("Bookmark::create");
  if (path.isEmpty()) return std::nullopt;
  const QString p = clean(QFileInfo(path).absoluteFilePath());
  struct stat st {};
  if (::stat(QFile::encodeName(p).constData(), &st) != 0) return std::nullopt;
  QVariantMap map;
  map.insert(QStringLiteral("path"), p);
  map.insert(QStringLiteral("device"), qlonglong(st.st_dev));
  map.insert(QStringLiteral("inode"), qlonglong(st.st_ino));
  const QByteArray data = UserDefaults::toBinaryPlist(map);
  if (data.isEmpty()) return std::nullopt;
  return data;
}

std::optional<Resolved> resolve(const QByteArray& data) { return resolve(data, nullptr); }

std::optional<QString> recordedPath(const QByteArray& data) {
  bool ok = false;
  const QVariant root = UserDefaults::fromPlistData(data, &ok);
  const QString path = root.toMap().value(QStringLiteral("path")).toString();
  if (!ok || root.typeId() != QMetaType::QVariantMap || path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<Resolved> resolve(const QByteArray& data, QString* errorDescription) {
  Blocking::assertAllowed("Bookmark::resolve");
  bool ok = false;
  const QVariant root = UserDefaults::fromPlistData(data, &ok);
  const QVariantMap map = root.toMap();
  const QString path = map.value(QStringLiteral("path")).toString();
  if (!ok || root.typeId() != QMetaType::QVariantMap || path.isEmpty()) {
    if (errorDescription) *errorDescription = QStringLiteral("书签数据已损坏，无法读取");
    return std::nullopt;
  }
  if (QFileInfo::exists(path)) return Resolved{path, false};
  if (errorDescription) *errorDescription = path + QStringLiteral(": ") + FileAccess::userReason(ENOENT);

  // Renamed in place: look for the same inode beside the old name.
  const qlonglong device = map.value(QStringLiteral("device")).toLongLong();
  const qlonglong inode = map.value(QStringLiteral("inode")).toLongLong();
  const QString parent = QFileInfo(path).absolutePath();
  if (inode == 0) return std::nullopt;
  FolderListing::Listing listing = FolderListing::list(parent, FolderListing::everything());
  FolderListing::sortByName(listing.entries, Qt::CaseInsensitive);
  const QByteArray parentBytes = QFile::encodeName(parent);
  for (const FolderListing::Entry& entry : std::as_const(listing.entries)) {
    struct stat st {};
    if (::lstat((parentBytes + '/' + entry.rawName).constData(), &st) != 0) continue;
    if (qlonglong(st.st_ino) == inode && qlonglong(st.st_dev) == device)
      return Resolved{clean(parent + QLatin1Char('/') + entry.name), false};
  }
  return std::nullopt;
}

std::optional<dev_t> device(const QByteArray& data) {
  bool ok = false;
  const QVariantMap map = UserDefaults::fromPlistData(data, &ok).toMap();
  if (!ok || !map.contains(QStringLiteral("device"))) return std::nullopt;
  return dev_t(map.value(QStringLiteral("device")).toLongLong());
}

bool startAccessing(const QString& path) {
  Blocking::assertAllowed("Bookmark::startAccessing");
  if (path.isEmpty() || ::access(QFile::encodeName(path).constData(), R_OK) != 0) return false;
  QMutexLocker lock(&accessMutex());
  ++accessCounts()[clean(path)];
  return true;
}

void stopAccessing(const QString& path) {
  QMutexLocker lock(&accessMutex());
  auto it = accessCounts().find(clean(path));
  if (it == accessCounts().end()) return;
  if (--it.value() <= 0) accessCounts().erase(it);
}

int accessCount(const QString& path) {
  QMutexLocker lock(&accessMutex());
  return accessCounts().value(clean(path), 0);
}

}  // namespace Bookmark

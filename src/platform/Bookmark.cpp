/*
 * Turns a path into a small property list (path, device, inode and, where known, birth time) and
 * later finds the place again from it: by the recorded path first, then by identity among the
 * folders beside it. Separately it counts, per cleaned path and under one mutex, the accesses
 * started and not yet stopped; these counts live in memory only.
 */
#include "platform/Bookmark.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QVariantMap>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/FolderListing.h"
#include "platform/UserDefaults.h"

namespace {
QMutex& accessMutex() {
  static QMutex m;
  return m;
}
// Touched only with accessMutex held. A path has an entry only while its count is above zero.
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
  struct statx sx {};
  // With no flags statx follows a symbolic link: the identity is the target's, while the recorded
  // path stays the link's.
  if (::statx(AT_FDCWD, QFile::encodeName(p).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  QVariantMap map;
  map.insert(QStringLiteral("path"), p);
  map.insert(QStringLiteral("device"), qlonglong(makedev(sx.stx_dev_major, sx.stx_dev_minor)));
  map.insert(QStringLiteral("inode"), qlonglong(sx.stx_ino));
  // A new folder may take a deleted one's inode number: the birth time tells them apart.
  if (sx.stx_mask & STATX_BTIME)
    map.insert(QStringLiteral("born"), qlonglong(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec);
  const QByteArray data = UserDefaults::toBinaryPlist(map);
  if (data.isEmpty()) return std::nullopt;
  return data;
}

std::optional<Resolved> resolve(const QByteArray& data) { return resolve(data, nullptr); }

// Gives the path as stored, whether or not anything is there now.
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
  // An existing path is accepted by name alone; the identity counts only when nothing is there.
  if (QFileInfo::exists(path)) return Resolved{path, false};
  // Set before the search, so it serves every failure below. It stays set when a renamed folder is
  // found: the returned optional tells success, not this text.
  if (errorDescription) *errorDescription = path + QStringLiteral(": ") + FileAccess::userReason(ENOENT);

  // Renamed in place: the same folder beside the old name, proven by device,
  // inode and birth time where the file system keeps them. A bookmark made
  // before the birth time was recorded resolves by its path alone.
  const dev_t device = dev_t(map.value(QStringLiteral("device")).toLongLong());
  FileMoves::Identity recorded;
  // Identity keeps the major number in the upper 32 bits, unlike dev_t: major 8, minor 1 becomes
  // 0x800000001.
  recorded.device = (quint64(major(device)) << 32) | minor(device);
  recorded.inode = quint64(map.value(QStringLiteral("inode")).toLongLong());
  recorded.born = map.value(QStringLiteral("born")).toLongLong();
  // A missing key reads as 0, so absent and zero values both end here.
  if (recorded.inode == 0 || recorded.born == 0) return std::nullopt;
  const QString parent = QFileInfo(path).absolutePath();
  // Only folders under the old parent are candidates: /a/old renamed to /a/new can be found, one
  // moved to /b cannot.
  FolderListing::Listing listing = FolderListing::list(parent, {unsigned(FolderListing::Kind::folder), false, true});
  FolderListing::sortByName(listing.entries, Qt::CaseInsensitive);
  for (const FolderListing::Entry& entry : std::as_const(listing.entries)) {
    if (!entry.nameDecodes()) continue;
    const QString candidate = clean(parent + QLatin1Char('/') + entry.name);
    if (FileMoves::isSameFolder(recorded, candidate)) return Resolved{candidate, false};
  }
  return std::nullopt;
}

std::optional<dev_t> device(const QByteArray& data) {
  bool ok = false;
  const QVariantMap map = UserDefaults::fromPlistData(data, &ok).toMap();
  if (!ok || !map.contains(QStringLiteral("device"))) return std::nullopt;
  return dev_t(map.value(QStringLiteral("device")).toLongLong());
}

// Each success needs one stopAccessing. A failed call counts nothing, so pairing it with a stop
// would take away another caller's count.
bool startAccessing(const QString& path) {
  Blocking::assertAllowed("Bookmark::startAccessing");
  if (path.isEmpty() || ::access(QFile::encodeName(path).constData(), R_OK) != 0) return false;
  QMutexLocker lock(&accessMutex());
  // A new entry starts at 0, so the first start gives 1. Cleaning lets "/a/b/" and "/a//b" share
  // one entry.
  ++accessCounts()[clean(path)];
  return true;
}

void stopAccessing(const QString& path) {
  QMutexLocker lock(&accessMutex());
  auto it = accessCounts().find(clean(path));
  // A stop without a matching start is ignored.
  if (it == accessCounts().end()) return;
  if (--it.value() <= 0) accessCounts().erase(it);
}

int accessCount(const QString& path) {
  QMutexLocker lock(&accessMutex());
  return accessCounts().value(clean(path), 0);
}

}  // namespace Bookmark

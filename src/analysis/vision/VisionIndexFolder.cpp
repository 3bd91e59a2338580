/*
 * Works out where a folder's analysis files go, makes and takes back the folders that hold them,
 * and ranks the files already there for a reader. A writer goes from the analysed folder's path to
 * its `_index` folder, has that folder found or made, then builds a file name from a prefix, a
 * free stamp and the folder's key. A reader asks for the candidates under the same key and checks
 * by stored path or file names whether one is its own. The making and the taking back share a
 * mutex and a table of numbered asks, so the ticket from the first must be handed to the second.
 */
#include "analysis/vision/VisionIndexFolder.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <limits>
#include <vector>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/FolderPaths.h"

namespace VisionIndexFolder {

namespace {
// The size test keeps the root whole: "/a//" becomes "/a", while "/" stays "/".
QString withoutTrailingSlashes(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}
}  // namespace

// "/a/b/" gives "b". A path without a slash comes back whole, since lastIndexOf then gives -1 and
// the cut starts at 0.
QString lastPathComponent(const QString& path) {
  const QString p = withoutTrailingSlashes(path);
  if (p == QLatin1String("/")) return p;
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {
// Who asked for which folder last: a folder made for work that then wrote
// nothing goes again only while no one else has asked for it since.
QMutex g_asksLock;
// Raised before it is used, so the first ticket is 1 and 0 stays free to mean "not made by this
// call".
quint64 g_lastTicket = 0;
QHash<QString, quint64>& lastAsks() {
  static QHash<QString, quint64> asks;
  return asks;
}
// Relative and dotted spellings of a path share one entry; symbolic links are not resolved.
QString askKey(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
}  // namespace

bool ensureOwnFolder(const QString& path, QString* error, bool* refused, quint64* made) {
  Blocking::assertAllowed("VisionIndexFolder::ensureOwnFolder");
  if (refused) *refused = false;
  if (made) *made = 0;
  // Held across the check and the mkdir, so removeIfUnused sees every ask.
  QMutexLocker lock(&g_asksLock);
  const QFileInfo info(path);
  auto refuse = [&](const QString& why) {
    if (refused) *refused = true;
    if (error) *error = why;
    return false;
  };
  // Tested before isDir, which follows a link and would accept one that points to a folder.
  if (info.isSymLink()) return refuse(QStringLiteral("“%1” 是符号链接，拒绝写入").arg(path));
  const quint64 ticket = ++g_lastTicket;
  // Asking for a folder that is there also takes a ticket. If one caller made it with ticket 5 and
  // another then gets 6, removeIfUnused(5) finds 6 and leaves the folder.
  if (info.isDir()) {
    lastAsks().insert(askKey(path), ticket);
    return true;
  }
  if (info.exists()) return refuse(QStringLiteral("“%1” 已存在，但不是文件夹").arg(path));
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
  // A fresh QFileInfo, because `info` may still hold what it read before the folder was made.
  const QFileInfo madeInfo(path);
  if (ec || madeInfo.isSymLink() || !madeInfo.isDir()) {
    // A refusal says whose the folder is that would not take it.
    const int err = ec.value();
    if (error)
      *error = !ec ? QStringLiteral("unknown error")
               : err == EACCES || err == EPERM ? FileAccess::writeRefusal(info.absolutePath(), err)
                                              : FileAccess::userReason(err);
    return false;
  }
  lastAsks().insert(askKey(path), ticket);
  if (made) *made = ticket;
  return true;
}

bool removeIfUnused(const QString& path, quint64 made) {
  Blocking::assertAllowed("VisionIndexFolder::removeIfUnused");
  // An unknown path reads as 0 from the table, so without this test a ticket of 0 would match it.
  if (made == 0) return false;
  QMutexLocker lock(&g_asksLock);
  const QString key = askKey(path);
  if (lastAsks().value(key) != made) return false;
  const QFileInfo info(path);
  if (info.isSymLink() || !info.isDir()) return false;
  // rmdir refuses a folder that holds anything, hidden entries included.
  if (::rmdir(QFile::encodeName(path).constData()) != 0) return false;
  // With the entry gone, the same ticket cannot remove a folder made here later.
  lastAsks().remove(key);
  return true;
}

QString writeRefusal(const QString& indexFolder) {
  if (FileAccess::writeCheck(indexFolder).block == FileAccess::WriteBlock::none)
    // Written into and entered alike.
    return FileAccess::isReadable(indexFolder) ? QString() : FileAccess::userReason(EACCES);
  return FileAccess::writeRefusal(indexFolder);
}

// All three texts go through one arg call, so a "%2" inside a folder name is not taken for a
// placeholder.
QString unusableMessage(const QString& what, const QString& indexFolder, bool existed, const QString& reason) {
  if (existed)
    return QStringLiteral("_index 文件夹“%1”已存在，但不能写入（%2）。\n%3没有生成：请让它的所有者或管理员为你加上写入权限，"
                          "或把文件夹复制到可写的位置后再试。")
        .arg(indexFolder, reason, what);
  return QStringLiteral("无法在“%1”中创建 _index 文件夹（%2）。\n%3没有生成：请确认该位置可写，或把文件夹复制到可写的磁盘后再试。")
      .arg(QFileInfo(indexFolder).path(), reason, what);
}

std::optional<QString> makeIndexFolder(const QString& folderPath, QString* error, bool* refused) {
  const QString path = indexFolderPath(folderPath);
  if (!ensureOwnFolder(path, error, refused)) return std::nullopt;
  return path;
}

QString indexFolderPath(const QString& folderPath) {
  QString p = withoutTrailingSlashes(folderPath);
  if (QDir::isRelativePath(p)) p = QDir::current().absoluteFilePath(p);
  // "/b" has its slash at 0, so the parent is "/" and the result "/_index", without a doubled
  // slash.
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  const QString parent = slash <= 0 ? QStringLiteral("/") : p.left(slash);
  return parent.endsWith(QLatin1Char('/')) ? parent + QStringLiteral("_index") : parent + QStringLiteral("/_index");
}

// 5 March, 14:07:09 gives "0305140709". There is no year in it, so stamps alone cannot order files
// from different years.
QString runStamp(const QDateTime& localTime) {
  return localTime.toLocalTime().toString(QStringLiteral("MMddHHmmss"));
}

QString fileName(const QString& prefix, const QString& stamp, const QString& key) {
  return prefix + stamp + QLatin1Char('_') + key + QStringLiteral(".json");
}

QString freeRunStamp(const QString& indexFolder, const QString& key, const QDateTime& localTime) {
  const QDir dir(indexFolder);
  for (int later = 0; later < 3600; ++later) {
    const QString stamp = runStamp(localTime.addSecs(later));
    // Whatever is not plainly missing counts as taken. Both names are tested so that a run's index
    // and summary can share one stamp.
    const bool taken = FileAccess::kindOf(dir.filePath(fileName(kIndexPrefix, stamp, key))) != FileAccess::Kind::missing ||
                       FileAccess::kindOf(dir.filePath(fileName(kSummaryPrefix, stamp, key))) != FileAccess::Kind::missing;
    if (!taken) return stamp;
  }
  return runStamp(localTime);
}

void sortURLsByModificationDateInPlace(QStringList& paths) {
  Blocking::assertAllowed("VisionIndexFolder::sortURLsByModificationDateInPlace");
  // Each time is read once before sorting, so a file touched meanwhile cannot make the comparisons
  // contradict each other. The smallest value puts unreadable times last.
  std::vector<std::pair<qint64, QString>> keyed;
  keyed.reserve(paths.size());
  for (const QString& p : paths) {
    const QDateTime t = QFileInfo(p).lastModified();
    keyed.emplace_back(t.isValid() ? t.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), p);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  paths.clear();
  for (auto& [t, p] : keyed) paths << p;
}

QStringList candidateFiles(const QString& indexFolder, const QString& prefix, const QString& key) {
  Blocking::assertAllowed("VisionIndexFolder::candidateFiles");
  const QDir dir(indexFolder);
  if (!QFileInfo(indexFolder).isDir()) return {};
  // An empty key makes this "_.json", which no key from visionIndexKey ends in, as those close
  // with a base-36 digit; such a search finds its files among the others.
  const QString own = QLatin1Char('_') + key + QStringLiteral(".json");
  QStringList preferred, others;
  // Hidden entries (unfinished temporaries of a write among them) never qualify.
  FolderListing::Listing listing = FolderListing::list(indexFolder, FolderListing::visible());
  FolderListing::sortByName(listing.entries);
  // Equal times (a card keeps them to two seconds) leave the later run's
  // stamp, the greater name, first.
  std::reverse(listing.entries.begin(), listing.entries.end());
  for (const FolderListing::Entry& entry : std::as_const(listing.entries)) {
    const QString& name = entry.name;
    if (!name.startsWith(prefix)) continue;
    if (QFileInfo(name).suffix().toLower() != QLatin1String("json")) continue;
    (name.endsWith(own) ? preferred : others) << dir.filePath(name);
  }
  // The key changes with each launch, so a folder's files from earlier launches land in `others`.
  // They stay candidates, and the caller must check whose they are.
  sortURLsByModificationDateInPlace(preferred);
  sortURLsByModificationDateInPlace(others);
  return preferred + others;
}

bool belongsToFolder(const std::optional<QString>& storedFolderPath, const QStringList& storedNames,
                     const QString& folderPath, const QSet<QString>& fileNames) {
  // A stored path settles it alone; shared names count only when there is none.
  if (storedFolderPath) return FolderPaths::same(*storedFolderPath, folderPath);
  for (const QString& n : storedNames)
    if (fileNames.contains(n)) return true;
  return false;
}

// True when the stored folder is missing and every stored name is present: a.jpg and b.jpg match a
// folder holding a, b and c, but not one holding just a. An empty list would pass the loop
// unchecked, so it is turned away first.
bool leftBehindFor(const std::optional<QString>& storedFolderPath, const QStringList& storedNames,
                   const QSet<QString>& fileNames) {
  if (!storedFolderPath || storedNames.isEmpty()) return false;
  if (FileAccess::kindOf(*storedFolderPath) != FileAccess::Kind::missing) return false;
  for (const QString& n : storedNames)
    if (!fileNames.contains(n)) return false;
  return true;
}

}  // namespace VisionIndexFolder

QString visionIndexKey(const QString& folderPath) {
  static const size_t seed = size_t(QRandomGenerator::system()->generate64());
  QString name = VisionIndexFolder::lastPathComponent(folderPath);
  QString part;
  part.reserve(name.size());
  // Walks code points, not UTF-16 units, so an emoji becomes one "-" rather than two: "My Trip 😀"
  // gives "my-trip--".
  for (const char32_t c : name.toUcs4()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    part += keep ? QChar(char16_t(c)).toLower() : QChar(u'-');
  }
  // Canonically equivalent spellings of one path hash alike.
  const qint64 h = qint64(qHash(folderPath.normalized(QString::NormalizationForm_C), seed));
  // Negating the smallest qint64 would overflow, so 1 is added before and after: -5 becomes 4,
  // then 5. The result has no sign to put into the name.
  const quint64 magnitude = h < 0 ? quint64(-(h + 1)) + 1 : quint64(h);
  return part + QLatin1Char('_') + QString::number(magnitude, 36);
}

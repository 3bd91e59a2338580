/*
 * Turns a folder into sorted image or sub-folder names, splits a chosen path into an anchor and
 * the rest, and makes bookmarks and query URLs. Both listings use one reader that sets aside names
 * that cannot be decoded, then filter the entries and sort what is left. Only the image listing
 * resolves a bookmark and opens access around the read; the sub-folder listing reads the path as
 * given. Failures are logged and come back as empty results, so a caller cannot tell them from an
 * empty folder.
 */
#include "services/files/FileSystemService.h"

#include <QDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstring>

#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FolderListing.h"
#include "platform/ImageFormats.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The names as a list: ["a", "b"].
QString quotedList(const QStringList& names) {
  QStringList quoted;
  quoted.reserve(names.size());
  for (const QString& n : names) quoted << QLatin1Char('"') + n + QLatin1Char('"');
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// One level of a folder, hidden entries left out. Names that do not decode
// losslessly are logged and skipped (kept in `undecodable` when given): no
// path could be built from them.
bool readFolder(const QString& path, QList<FolderListing::Entry>& out, int& err,
                QList<FolderListing::Entry>* undecodable = nullptr) {
  // On failure neither list is touched; `err` is set in both cases, so the caller can log the
  // reason.
  FolderListing::Listing listing = FolderListing::list(path, FolderListing::visible());
  err = listing.error;
  if (!listing.ok()) return false;
  for (FolderListing::Entry& e : listing.entries) {
    if (!e.nameDecodes()) {
      // The raw bytes are logged percent-encoded, so a name with the lone byte E9 shows "%E9".
      // This has to come before the entry is moved away below.
      Log::line(QStringLiteral("FileSystemService - 跳过无法识别编码的文件名: %1")
                    .arg(QString::fromLatin1(e.rawName.toPercentEncoding())));
      if (undecodable) undecodable->push_back(std::move(e));
      continue;
    }
    out.push_back(std::move(e));
  }
  return true;
}

// A folder named "set.jpg" is not an image; a link to an image file is.
bool isImageEntry(const FolderListing::Entry& e) {
  return FileSystemService::hasImageExtension(e.name) && e.target == FolderListing::Kind::file;
}

QString childPath(const QString& parent, const QString& name) {
  return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

}  // namespace

const QStringList& FileSystemService::imageExtensions() {
  return ImageFormats::browsableExtensions();
}

bool FileSystemService::hasImageExtension(const QString& name) {
  // Only the last path component counts: "set.jpg/readme" is judged as "readme", which has no dot.
  const QString last = name.section(QLatin1Char('/'), -1);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  // Only a name without a dot stops here. ".jpg" has its dot at 0 and is still looked up as "jpg",
  // and "A.JPG" is looked up in lower case.
  if (dot < 0) return false;
  return imageExtensions().contains(last.mid(dot + 1).toLower());
}

// Composing first makes "é" equal whether stored as one character or as "e" with an accent. Full
// code points are compared, since UTF-16 units would put characters above U+FFFF before some below
// it. Digits have no special rule: "10.jpg" comes before "2.jpg".
bool FileSystemService::nameLess(const QString& a, const QString& b) {
  const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
  const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
  return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// Must keep the same order as nameLess, since both compare the composed code points.
void FileSystemService::sortNames(QStringList& names) {
  // Compose once per name rather than once per comparison.
  QList<std::pair<QList<uint>, QString>> keyed;
  keyed.reserve(names.size());
  for (const QString& n : names) keyed.push_back({n.normalized(QString::NormalizationForm_C).toUcs4(), n});
  // Stable, so two names that differ only in how they are composed keep the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  names.clear();
  // The spelling as read goes back, not the composed key: a path must use the name as it is on
  // disk.
  for (auto& k : keyed) names << k.second;
}

ImageFolderListing FileSystemService::listImageFiles(const QString& folderPath,
                                                    const std::optional<QByteArray>& bookmarkData) const {
  Log::line(QStringLiteral("FileSystemService - 开始加载文件夹: %1").arg(folderPath));

  std::optional<QString> resolved;
  // A bookmark that does not resolve is only logged here and the given path is listed instead,
  // while a delete or restore stops at that point.
  if (bookmarkData) {
    QString why;
    if (auto r = Bookmark::resolve(*bookmarkData, &why)) {
      resolved = r->path;
    } else {
      Log::line(QStringLiteral("FileSystemService - 解析书签数据失败: %1").arg(why));
    }
  }
  const QString folder = resolved.value_or(folderPath);

  // Each return after this has to stop access on the same `folder`, the resolved one where there
  // is one.
  if (!Bookmark::startAccessing(folder)) {
    Log::line(QStringLiteral("FileSystemService - 无法访问文件夹，可能需要权限"));
    return {};
  }

  QList<FolderListing::Entry> entries, undecodable;
  int err = 0;
  if (!readFolder(folder, entries, err, &undecodable)) {
    Log::line(QStringLiteral("FileSystemService - 加载图像文件失败: %1").arg(errnoText(err)));
    Bookmark::stopAccessing(folder);
    return {};
  }
  Log::line(QStringLiteral("FileSystemService - 文件夹中共有 %1 个文件").arg(entries.size()));

  // Only decodable names go into the list; the undecodable images are merely counted, so the view
  // can say that some were left out.
  ImageFolderListing out;
  for (const FolderListing::Entry& e : entries)
    if (isImageEntry(e)) out.names << e.name;
  // The extension survives decoding (ASCII), so the left-out images are told apart from other files.
  for (const FolderListing::Entry& e : undecodable)
    if (isImageEntry(e)) ++out.undecodable;
  Log::line(QStringLiteral("FileSystemService - 过滤后找到 %1 个图像文件").arg(out.names.size()));
  sortNames(out.names);
  Log::line(QStringLiteral("FileSystemService - 成功加载 %1 张图像").arg(out.names.size()));
  Bookmark::stopAccessing(folder);
  return out;
}

QStringList FileSystemService::listSubfolders(const QString& path, int* undecodable) const {
  Log::line(QStringLiteral("FileSystemService - 开始获取子文件夹列表: %1").arg(path));
  QList<FolderListing::Entry> entries;
  QList<FolderListing::Entry> leftOut;
  int err = 0;
  // The result is held back so that `undecodable` is written in either case; after a failed read
  // it becomes 0, as nothing was collected.
  const bool read = readFolder(path, entries, err, &leftOut);
  if (undecodable)
    *undecodable = int(std::count_if(leftOut.cbegin(), leftOut.cend(), [](const FolderListing::Entry& e) {
      return e.kind == FolderListing::Kind::folder;
    }));
  if (!read) {
    Log::line(QStringLiteral("FileSystemService - 获取子文件夹列表失败: %1").arg(errnoText(err)));
    return {};
  }
  Log::line(QStringLiteral("FileSystemService - 父目录中共有 %1 个项目").arg(entries.size()));

  // Folders are picked by `kind`, not by the `target` that lets isImageEntry admit links to files.
  QStringList names;
  for (const FolderListing::Entry& e : entries)
    if (e.kind == FolderListing::Kind::folder) names << e.name;
  sortNames(names);
  Log::line(QStringLiteral("FileSystemService - 找到 %1 个子文件夹: %2")
                .arg(names.size())
                .arg(quotedList(names)));
  return names;
}

// The worker makes its own service and holds a copy of the path, so the object this was called on
// may be gone before the listing runs. The count of undecodable folders is not passed on.
void FileSystemService::listSubfoldersAsync(const QString& path, const QObject* context,
                                            std::function<void(const QStringList&)> done) const {
  Background::run(listingLane(), context, [path] { return FileSystemService().listSubfolders(path); }, std::move(done));
}

// Made once on first use and shared by all callers, PathUtils::checkFolderAccess among them. With
// two threads, two slow folders hold up whatever is queued behind them.
QThreadPool* FileSystemService::listingLane() {
  static QThreadPool* pool = WorkerPools::newPool("FolderListings", 2, WorkerPools::Queued::drop);
  return pool;
}

// With home "/home/me", "/home/me/Pictures/2024/May" gives "/home/me/Pictures" and "2024/May".
// Outside home the parent is the anchor: "/mnt/disk/set" gives "/mnt/disk" and "set".
FolderPathTriple FileSystemService::resolvePath(const QString& path) const {
  Log::line(QStringLiteral("FileSystemService - 解析路径: %1").arg(path));
  const QString home = QDir::homePath();
  Log::line(QStringLiteral("FileSystemService - 用户主目录: %1").arg(home));

  // Anchor at the first level below home only when the path really lies
  // inside home ("/home/me2" is not below "/home/me").
  const bool underHome =
      path == home || (path.startsWith(home) && (home.endsWith(QLatin1Char('/')) ||
                                                 path.at(home.size()) == QLatin1Char('/')));
  // The index home.size() above is in range: a path that starts with home and is not equal to it
  // is longer.
  if (underHome) {
    const QString relative = path.mid(home.size());
    Log::line(QStringLiteral("FileSystemService - 相对路径: %1").arg(relative));
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Log::line(QStringLiteral("FileSystemService - 路径组件: %1").arg(quotedList(parts)));
    // Home itself has no level below it to anchor at, so only the full path is filled in.
    if (parts.isEmpty()) return {std::nullopt, std::nullopt, path};
    const QString authorized = childPath(home, parts.first());
    // For a folder directly below home this is an empty string, not a missing value: the anchor is
    // the chosen folder itself.
    const QString ref = parts.mid(1).join(QLatin1Char('/'));
    Log::line(QStringLiteral("FileSystemService - 授权目录: %1").arg(authorized));
    Log::line(QStringLiteral("FileSystemService - 存放路径: %1").arg(ref));
    return {authorized, ref, path};
  }

  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // "/" and "/mnt" have no parent other than the root, so no anchor is given.
  if (parts.size() < 2) return {std::nullopt, std::nullopt, path};
  return {QLatin1Char('/') + parts.mid(0, parts.size() - 1).join(QLatin1Char('/')), parts.last(),
          path};
}

std::optional<QByteArray> FileSystemService::createBookmark(const QString& path) const {
  auto data = Bookmark::create(path);
  if (data) {
    Log::line(QStringLiteral("FileSystemService - 成功创建文件夹书签数据"));
    return data;
  }
  Log::line(QStringLiteral("FileSystemService - 创建书签数据失败: %1")
                .arg(QStringLiteral("无法为该文件夹创建书签: %1").arg(path)));
  return std::nullopt;
}

QUrl FileSystemService::appendingQueryItem(const QUrl& url, const QString& name,
                                           const std::optional<QString>& value) {
  // An invalid URL, an empty one included, comes back unchanged.
  if (!url.isValid()) return url;
  QUrl out(url);
  QUrlQuery query(out);
  // Appends even when the name is already there: "?a=1" with ("a", "2") becomes "?a=1&a=2". A
  // missing value is added as an empty one.
  query.addQueryItem(name, value.value_or(QString()));
  out.setQuery(query);
  return out.isValid() ? out : url;
}

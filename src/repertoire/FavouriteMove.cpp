/*
 * Moves a dropped fav PNG from one category of a bundle to another and takes along the favourite
 * file made at the same time. handleDrop checks names and folder kinds before it changes anything,
 * then makes the target folders, moves the PNG, finds its partner and moves that too; a failure
 * after the PNG's move sends the PNG back. Pairing runs from stampOf through parseStamp to
 * findFavouriteFile, and freeName settles clashes on both sides. The background entry runs the
 * same function on a serial pool, so one move is over before the next looks for free names.
 */
#include "repertoire/FavouriteMove.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/FeatureLogManager.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/ImageFormats.h"
#include "platform/WorkerPools.h"
#include "repertoire/BundlePaths.h"
#include "repertoire/RepertoireCategories.h"

namespace FavouriteMove {

namespace {

using BundlePaths::realSubfolder;
using BundlePaths::trimmedPath;

void log(const QString& message) {
  FeatureLogManager::shared().log(QString::fromLatin1(kLogFeature), message, true);
}



// Whatever kind of thing sits at the path, a folder included, blocks the name.
bool taken(const QString& path) { return FileAccess::kindOf(path) != FileAccess::Kind::missing; }

}  // namespace

const QStringList& favouriteFileExtensions() {
  // Built on first use; entries must be lower case, because findFavouriteFile lowers a file's
  // suffix before it looks here.
  static const QStringList extensions =
      ImageFormats::standardImageExtensions() + ImageFormats::favouriteRawExtensions() +
      QStringList{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("avi"),
                  QStringLiteral("mkv")};
  return extensions;
}

std::optional<QString> stampOf(const QString& pngName) {
  Blocking::assertAllowed("FavouriteMove: a picture looked at");
  QString stamp = pngName;
  // The prefix is matched with its case, the ending without: "fav-20240131-154500-123.PNG" gives
  // "20240131-154500-123", and "fav-.png" leaves nothing.
  if (stamp.startsWith(QLatin1String("fav-"))) stamp.remove(0, 4);
  if (stamp.toLower().endsWith(QLatin1String(".png"))) stamp.chop(4);
  if (stamp.isEmpty()) return std::nullopt;
  return stamp;
}

std::optional<QDateTime> parseStamp(const QString& stamp) {
  // A PNG renamed on a clash keeps its stamp in front of "_<n>".
  static const QRegularExpression form(QStringLiteral("^(\\d{8}-\\d{6}-\\d{3})(?:_\\d+)?$"));
  const auto match = form.match(stamp);
  if (!match.hasMatch()) return std::nullopt;
  // Only the first group is parsed, so "20240131-154500-123_2" gives the same moment as the name
  // without "_2".
  const QDateTime t = QLocale::c().toDateTime(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  // The pattern checks digits, not the calendar: month 13 passes it and is turned down here.
  if (!t.isValid()) return std::nullopt;
  return t;
}

std::optional<QString> findFavouriteFile(const std::optional<QString>& stamp, const QString& contentFolder,
                                         QString* error) {
  Blocking::assertAllowed("FavouriteMove::findFavouriteFile");
  if (!stamp) return std::nullopt;
  const auto t = parseStamp(*stamp);
  if (!t) return std::nullopt;
  FolderListing::Listing listing = FolderListing::list(contentFolder, {unsigned(FolderListing::Kind::file), false, false});
  // A category without a content folder is an ordinary "no match": `error` stays untouched and
  // handleDrop lets the PNG move alone. Other listing errors are reported, and handleDrop then
  // rolls back.
  if (listing.error == ENOENT) return std::nullopt;
  if (!listing.ok()) {
    if (error) *error = contentFolder + QStringLiteral(": ") + listing.errorText();
    return std::nullopt;
  }
  FolderListing::sortByName(listing.entries);  // the first of equally near candidates wins
  std::optional<QString> best;
  qint64 bestDistance = 0;
  for (const FolderListing::Entry& listed : std::as_const(listing.entries)) {
    const QFileInfo entry(contentFolder + QLatin1Char('/') + listed.name);
    if (!favouriteFileExtensions().contains(entry.suffix().toLower())) continue;
    // A favourite copy keeps its picture's modification time (often days
    // before the PNG was made); its birth is the moment of the copy.
    std::optional<qint64> distance;
    // The nearer of the two times counts. A file modified three days before the stamp but born two
    // seconds after it has a distance of 2000 ms. File systems that record no birth time give an
    // invalid date, which is skipped.
    for (const QDateTime& when : {entry.lastModified(), entry.birthTime()}) {
      if (!when.isValid()) continue;
      const qint64 d = qAbs(when.msecsTo(*t));
      if (!distance || d < *distance) distance = d;
    }
    // The window is open at its end: exactly 3600000 ms is already too far.
    if (!distance || *distance >= kPairingWindowMs) continue;
    // Strictly smaller, so on a tie the candidate earlier in name order stays.
    if (!best || *distance < bestDistance) {
      best = entry.absoluteFilePath();
      bestDistance = *distance;
    }
  }
  return best;
}

std::optional<QString> freeName(const QString& folder, const QString& name) {
  // The answer holds only for the moment of the look, which is why handleDrop still moves with
  // moveNoReplace.
  if (!taken(folder + QLatin1Char('/') + name)) return name;
  const QFileInfo info(name);
  const QString extension = info.suffix();
  // Only the last suffix is split off: "a.tar.gz" has the base "a.tar" and is tried next as
  // "a.tar_1.gz".
  const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
  for (int n = 1; n <= kMaxSuffix; ++n) {
    const QString candidate = extension.isEmpty() ? QStringLiteral("%1_%2").arg(base).arg(n)
                                                  : QStringLiteral("%1_%2.%3").arg(base).arg(n).arg(extension);
    if (!taken(folder + QLatin1Char('/') + candidate)) return candidate;
  }
  return std::nullopt;
}

Result handleDrop(const QString& droppedPngPath, const QString& bundlePathIn, const QString& targetCategory) {
  Blocking::assertAllowed("FavouriteMove::handleDrop");
  // The outcome starts as refused, so the plain returns below need not set it; from the folder
  // checks on, failures go through `fail`.
  Result result;
  const QString dropped = trimmedPath(droppedPngPath);
  const QString bundlePath = trimmedPath(bundlePathIn);
  const QString data = bundlePath + QStringLiteral("/Contents/Data");
  log(QStringLiteral("handleDrop 开始处理: ") + dropped);

  const QFileInfo droppedInfo(dropped);
  const QString name = droppedInfo.fileName();
  const QString parent = droppedInfo.absolutePath();
  const QString parentName = QFileInfo(parent).fileName();
  log(QStringLiteral("源文件名: ") + name);
  log(QStringLiteral("源父目录: ") + parent);

  if (!parent.contains(QLatin1String("/fav-"))) {
    log(QStringLiteral("⚠️ 拖放源不是有效的 fav 目录: ") + parent);
    return result;
  }
  // The test above looks at the whole path, this one at the last folder: a PNG in
  // "Data/fav-Sky/sub" passes the first and stops here.
  if (!parentName.startsWith(QLatin1String("fav-"))) {
    log(QStringLiteral("⚠️ 拖放源目录名不是 fav-* 格式: ") + parentName);
    return result;
  }
  // Drops the four characters of "fav-": "fav-Sky" is the category "Sky".
  const QString source = parentName.mid(4);
  result.sourceCategory = source;
  log(QStringLiteral("源分类: ") + source + QStringLiteral(", 目标分类: ") + targetCategory);

  // Only a PNG lying in this bundle's own fav folder moves: a drop from
  // another bundle would otherwise carry a file of this bundle along with it.
  // Contents and Data are real folders, so no link leads the move outside.
  const QString dataCanonical = QFileInfo(data).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist, and two empty texts would compare
  // equal, hence the isEmpty test. The PNG's folder must itself be a directory by kindOf, as only
  // its parent is compared in canonical form.
  const bool ownFolder = BundlePaths::realDataFolder(bundlePath).has_value() && !dataCanonical.isEmpty() &&
                         QFileInfo(QFileInfo(parent).absolutePath()).canonicalFilePath() == dataCanonical &&
                         FileAccess::kindOf(parent) == FileAccess::Kind::directory;
  if (!ownFolder || !RepertoireCategories::isSafeCategoryName(source) ||
      FileAccess::kindOf(dropped) != FileAccess::Kind::regularFile) {
    log(QStringLiteral("⚠️ 拖放源不是有效的 fav 目录: ") + parent);
    return result;
  }
  // A target called "fav-Sky" would make the PNG folder of "Sky" serve as a content folder.
  if (!RepertoireCategories::isSafeCategoryName(targetCategory) ||
      targetCategory.startsWith(QLatin1String("fav-"))) {
    log(QStringLiteral("⚠️ 目标分类名无效: ") + targetCategory);
    return result;
  }
  // Going on would find the PNG's own name taken and rename it to "_1" in its own folder.
  if (source == targetCategory) {
    log(QStringLiteral("⚠️ 拖放到同一分类，忽略"));
    return result;
  }

  const QString sourceContent = data + QLatin1Char('/') + source;
  const QString targetFav = data + QStringLiteral("/fav-") + targetCategory;
  const QString targetContent = data + QLatin1Char('/') + targetCategory;
  log(QStringLiteral("目标 fav 目录: ") + targetFav);
  log(QStringLiteral("目标内容目录: ") + targetContent);

  // Clears the destinations, since after a failure nothing is to be reported as moved;
  // sourceCategory and favouriteSource stay for the caller.
  auto fail = [&](const QString& error) {
    result.outcome = Outcome::failed;
    result.error = error;
    result.pngDestination.clear();
    result.favouriteDestination.reset();
    log(QStringLiteral("⚠️ fav-drag-mv 失败: ") + error);
    return result;
  };

  // Both sides are real folders of this bundle: a category folder that is a
  // link would carry a favourite out of the bundle, or an outside file in.
  // All are checked before either target folder is made.
  for (const QString& folder : {source, QStringLiteral("fav-") + targetCategory, targetCategory}) {
    const QString path = data + QLatin1Char('/') + folder;
    const FileAccess::Kind kind = FileAccess::kindOf(path);
    // Missing is allowed: the target folders are made next, and a missing source folder only means
    // there is no favourite to pair.
    if (kind != FileAccess::Kind::directory && kind != FileAccess::Kind::missing)
      return fail(QStringLiteral("“%1” is not a folder.").arg(path));
  }
  QString error;
  // The second folder is made only if the first succeeded. Folders made here stay when a later
  // step fails.
  if (!realSubfolder(data, QStringLiteral("fav-") + targetCategory, true, &error) ||
      !realSubfolder(data, targetCategory, true, &error))
    return fail(error);

  // A PNG already there keeps its place; the arrival takes a free name.
  const auto pngName = freeName(targetFav, name);
  if (!pngName) return fail(QStringLiteral("No free name for “%1” in “%2”").arg(name, targetFav));
  if (*pngName != name) log(QStringLiteral("目标 fav 文件已存在，改名为: ") + *pngName);
  const QString pngDestination = targetFav + QLatin1Char('/') + *pngName;
  if (!FileAccess::moveNoReplace(dropped, pngDestination, &error)) return fail(error);
  result.pngDestination = pngDestination;
  log(QStringLiteral("✅ fav-png 移动完成: ") + name);

  // Puts the PNG back where it was, so it never stays apart from its favourite file.
  auto rollBack = [&](const QString& why) {
    // Kept apart from the first error: the caller is told why the move was given up, while trouble
    // with the undo goes to the log.
    QString undoError;
    if (!FileAccess::moveNoReplace(pngDestination, dropped, &undoError))
      log(QStringLiteral("⚠️ fav-png 回滚失败: ") + undoError + QStringLiteral(" (") + pngDestination +
          QStringLiteral(")"));
    return fail(why);
  };

  // Taken from the name as dropped, not from the free name the PNG may have received.
  const auto stamp = stampOf(name);
  log(QStringLiteral("fav 时间戳: ") + (stamp ? *stamp : QStringLiteral("nil")));

  QString listError;
  // No match and an unreadable folder both return nothing; only `listError` tells them apart.
  const auto favourite = findFavouriteFile(stamp, sourceContent, &listError);
  // A folder that could not be read may hold the favourite: the PNG must not go without it.
  if (!listError.isEmpty()) return rollBack(listError);
  if (favourite) {
    result.favouriteSource = *favourite;
    const QString favouriteName = QFileInfo(*favourite).fileName();
    // The favourite may get a different suffix from the PNG's. That does no harm, as pairing goes
    // by time and not by name.
    const auto destinationName = freeName(targetContent, favouriteName);
    if (!destinationName)
      return rollBack(QStringLiteral("No free name for “%1” in “%2”").arg(favouriteName, targetContent));
    const QString destination = targetContent + QLatin1Char('/') + *destinationName;
    if (!FileAccess::moveNoReplace(*favourite, destination, &error)) return rollBack(error);
    result.favouriteDestination = destination;
    result.outcome = Outcome::moved;
    log(QStringLiteral("✅ 原始文件移动完成: ") + favouriteName + QStringLiteral(" -> ") + *destinationName);
  } else {
    // Also the outcome when the name holds no parsable stamp; Result::complete() counts it as
    // done.
    result.outcome = Outcome::movedPngOnly;
    log(QStringLiteral("⚠️ 未找到对应的原始收藏文件，仅移动了 fav-png"));
  }

  log(QStringLiteral("✅ fav-drag-mv 完成: ") + name + QStringLiteral(" 从 ") + source + QStringLiteral(" 移动到 ") +
      targetCategory);
  return result;
}

namespace {
QThreadPool* moveQueue() {
  // One pool for all callers, so drops from different screens queue behind each other too.
  static QThreadPool* pool = WorkerPools::newSerialPool("repertoire-moves", WorkerPools::Queued::finish);
  return pool;
}
}  // namespace

void handleDropInBackground(const QString& droppedPngPath, const QString& bundlePath, const QString& targetCategory,
                            std::function<void(const Result&)> done) {
  // The strings are captured by copy, because the caller's references may be gone when the worker
  // runs.
  Background::run(
      moveQueue(), nullptr,
      [droppedPngPath, bundlePath, targetCategory] { return handleDrop(droppedPngPath, bundlePath, targetCategory); },
      std::move(done));
}

}  // namespace FavouriteMove

/*
 * Files a copy of a newly marked picture into the bundle of the configured toolbar slot, together
 * with a small PNG preview. favouriteCopy reads the settings, finds the slot and the type's folder
 * under Contents/Data, then either moves the copy made under the previous type or copies the
 * picture afresh. A moved copy takes the newest preview of the old type along, while a fresh copy
 * gets a new preview rendered. Names come from uniqueDestination, which only looks and reserves
 * nothing, so the final step is a move or copy that refuses to replace. The settings are read anew
 * on each call and no state is kept between calls.
 */
#include "favourites/FavouriteCopy.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLocale>
#include <QSizeF>
#include <QTemporaryFile>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "core/SettingsKeys.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"
#include "repertoire/BundlePaths.h"
#include "repertoire/KelvraBundleManager.h"

namespace FavouriteCopy {
namespace {

constexpr int kPreviewLongSide = 400;
// Bounds the search in uniqueDestination: the plain name, then _1 to _999, so at most 1000 names
// are tried.
constexpr int kMaxSuffix = 999;

bool entryExists(const QString& path) { return FileAccess::kindOf(path) != FileAccess::Kind::missing; }

using BundlePaths::isPlainName;
using BundlePaths::realSubfolder;

// Contents/Data of the bundle, checked to be a real folder inside it.
std::optional<QString> dataFolderOf(const QString& bundlePath, QString* error) {
  // Empty when the bundle does not exist; that case returns without writing to `error`.
  const QString bundle = QFileInfo(bundlePath).canonicalFilePath();
  if (bundle.isEmpty()) return std::nullopt;
  const auto contents = realSubfolder(bundle, QStringLiteral("Contents"), false, error);
  if (!contents) return std::nullopt;
  return realSubfolder(*contents, QStringLiteral("Data"), true, error);
}

// Writes `bytes` as a new file named like `fileName` in `folder` (with a
// "_n" suffix when taken), through a temporary file and a rename that never
// replaces anything.
std::optional<QString> writeNewFile(const QString& folder, const QString& fileName, const QByteArray& bytes,
                                    QString* error) {
  // Created in the target folder itself, so the later rename stays on one file system. Until
  // auto-removal is switched off, every early return deletes it.
  QTemporaryFile temp(folder + QStringLiteral("/.fav-XXXXXX.tmp"));
  if (!temp.open()) {
    *error = temp.errorString();
    return std::nullopt;
  }
  // The flush pushes buffered bytes out, so that a full disk can show up here and not after the
  // file has its final name.
  if (temp.write(bytes) != bytes.size() || !temp.flush()) {
    *error = temp.errorString();
    return std::nullopt;
  }
  temp.close();
  // Another program can take the name between the look and the rename, so a lost race asks for a
  // new name, three times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QString target = uniqueDestination(folder, fileName);
    // uniqueDestination hands back its last candidate even when that is taken; no further attempt
    // would help.
    if (entryExists(target)) break;
    if (FileAccess::moveNoReplace(temp.fileName(), target, error)) {
      // The file now lives under `target`; the destructor must not go after the temporary name any
      // more.
      temp.setAutoRemove(false);
      return target;
    }
    if (entryExists(target)) continue;  // taken meanwhile: try the next name
    // The name is still free, so the move failed for another reason, and trying again would not
    // change it.
    return std::nullopt;
  }
  *error = QStringLiteral("No free name for “%1” in “%2”.").arg(fileName, folder);
  return std::nullopt;
}

// Why the repertoire's folder `name` could not be had inside `parent`, for the person.
QString folderRefusal(const QString& parent, const QString& name) {
  // Asked first, because a parent that is missing or not writable explains the failure better than
  // the checks below. errno has to be read before any other call can overwrite it.
  if (::access(QFile::encodeName(parent).constData(), W_OK) != 0) return FileAccess::userReason(errno);
  const QString path = parent + QLatin1Char('/') + name;
  const FileAccess::Kind kind = FileAccess::kindOf(path);
  if (kind != FileAccess::Kind::missing && kind != FileAccess::Kind::directory)
    return QStringLiteral("“%1”不是文件夹").arg(path);
  return QStringLiteral("无法创建文件夹“%1”").arg(path);
}

QImage loadPicture(const QString& path) { return ImageSource::decode(path, true); }

// Dots per inch stated by the file: EXIF resolution first, else the
// density the decoder read (JFIF, pHYs); 0 when the file states none.
double statedDpi(ImageSource& source, const QImage& decoded, bool horizontal) {
  const QString value =
      source.metadataValue(horizontal ? QStringLiteral("Exif.Image.XResolution") : QStringLiteral("Exif.Image.YResolution"));
  // EXIF gives a fraction such as "300/1"; a value without a slash gets the denominator 1. A
  // missing tag parses as 0 and falls through to the decoder's density.
  const QStringList parts = value.split(QLatin1Char('/'));
  const double num = parts.value(0).toDouble();
  const double den = parts.size() > 1 ? parts.value(1).toDouble() : 1.0;
  if (num > 0 && den > 0) {
    const bool centimetres = source.metadataValue(QStringLiteral("Exif.Image.ResolutionUnit")).trimmed() == "3";
    // Per centimetre becomes per inch: 118/1 with unit 3 gives 118 × 2.54 = 299.72.
    return num / den * (centimetres ? 2.54 : 1.0);
  }
  const int dpm = horizontal ? decoded.dotsPerMeterX() : decoded.dotsPerMeterY();
  // A new QImage carries a default density although no file stated it. This blank one shows what
  // that default is, so that an equal value counts as unstated.
  static const QImage unstated(1, 1, QImage::Format_RGB32);
  const int fallback = horizontal ? unstated.dotsPerMeterX() : unstated.dotsPerMeterY();
  // Stored per metre, rounded: 72 dpi comes back as 2835, so round to whole dots per inch.
  return dpm > 0 && dpm != fallback ? std::round(dpm * 0.0254) : 0.0;
}

// The picture's size in points, as the platform measures pictures: pixels
// × 72 / dpi, and 72 dpi when the file states no resolution.
QSizeF pointSize(const QString& path, const QImage& picture) {
  ImageSource source(path);
  const double dx = statedDpi(source, picture, true);
  const double dy = statedDpi(source, picture, false);
  // Each axis uses its own density: 3000 × 2000 pixels at 300 dpi measure 720 × 480 points, and
  // the same picture without a density 3000 × 2000.
  return {picture.width() * 72.0 / (dx > 0 ? dx : 72.0), picture.height() * 72.0 / (dy > 0 ? dy : 72.0)};
}

bool sameBytes(const QString& a, const QString& b) {
  QFile x(a), y(b);
  if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size()) return false;
  constexpr qint64 kChunk = 1 << 20;
  while (!x.atEnd()) {
    const QByteArray bx = x.read(kChunk);
    // An empty read before the end means the read failed; treating it as a difference also keeps
    // the loop from running forever.
    if (bx.isEmpty() || bx != y.read(kChunk)) return false;
  }
  return y.atEnd();
}

// The copy of `source` in `folder`: a file holding its bytes, the one of its
// name first when several do. A file of its name with other bytes is another
// picture's copy (two folders' IMG_0001.jpg), and the picture may have been
// renamed since it was copied.
std::optional<QString> copyOf(const QString& folder, const QString& source) {
  const QString name = QFileInfo(source).fileName();
  const qint64 size = QFileInfo(source).size();
  // Cheapest checks first: kind and size rule out most files before any bytes are read.
  const auto holdsIt = [&](const QString& candidate) {
    const QFileInfo info(candidate);
    return FileAccess::kindOf(candidate) == FileAccess::Kind::regularFile && info.size() == size &&
           sameBytes(candidate, source);
  };
  const QString byName = folder + QLatin1Char('/') + name;
  if (holdsIt(byName)) return byName;
  FolderListing::Listing listing = FolderListing::list(folder, {unsigned(FolderListing::Kind::file), false, false});
  // Sorted so that among several files with the same bytes the choice does not depend on the
  // listing order.
  FolderListing::sortByName(listing.entries);
  for (const FolderListing::Entry& entry : std::as_const(listing.entries)) {
    const QString candidate = folder + QLatin1Char('/') + entry.name;
    if (entry.nameDecodes() && entry.name != name && holdsIt(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

QString uniqueDestination(const QString& folder, const QString& fileName) {
  QString destination = folder + QLatin1Char('/') + fileName;
  if (!entryExists(destination)) return destination;
  const QFileInfo info(fileName);
  const QString base = info.suffix().isEmpty() ? fileName : info.completeBaseName();
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  for (int n = 1; n <= kMaxSuffix; ++n) {
    destination = folder + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(n) + suffix;
    if (!entryExists(destination)) return destination;
  }
  return destination;
}

void favouriteCopy(const QString& filePath, std::optional<FavourType> previousType,
                   std::optional<FavourType> newType) {
  Blocking::assertAllowed("FavouriteCopy::favouriteCopy");
  UserDefaults& defaults = UserDefaults::standard();
  if (!defaults.boolValue(QLatin1String(SettingsKeys::favCopyEnabled))) return;
  const QString positionKey = QLatin1String(SettingsKeys::favCopyTargetPosition);
  // Slot 1 applies only when the setting was never stored; a stored 0 or less ends the work on the
  // next line.
  const qlonglong targetPosition = defaults.contains(positionKey) ? defaults.integer(positionKey) : 1;
  if (targetPosition < 1) return;

  const QVariant stored = defaults.object(QLatin1String(SettingsKeys::repertoireToolbarItems));
  if (!stored.isValid() || stored.typeId() != QMetaType::QVariantList) return;
  QList<QVariantMap> toolbarSlots;
  for (const QVariant& element : stored.toList()) {
    // The list is taken whole or not at all: one element that is no map, or one value that is no
    // string, stops the copy even if the wanted slot is sound.
    if (element.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap entry = element.toMap();
    for (const QVariant& value : entry)
      if (value.typeId() != QMetaType::QString) return;
    toolbarSlots.append(entry);
  }
  const QString wanted = QString::number(targetPosition);
  const auto slot = std::find_if(toolbarSlots.cbegin(), toolbarSlots.cend(), [&](const QVariantMap& entry) {
    // Positions are stored as strings and compared as text, so "1" matches 1 but "01" does not.
    // The first match wins.
    return entry.contains(QStringLiteral("position")) && entry.value(QStringLiteral("position")).toString() == wanted;
  });
  if (slot == toolbarSlots.cend() || !slot->contains(QStringLiteral("filePath"))) return;
  // A favourite without a type has no folder to go to.
  if (!newType) return;
  const QString typeFolder = newType->folderName();
  const QString bundlePath = slot->value(QStringLiteral("filePath")).toString();
  if (!KelvraBundleManager::shared().isBundle(bundlePath)) return;

  const QString fileName = QFileInfo(filePath).fileName();
  // The favourite stays whatever happens here; a copy the repertoire refused
  // is told, naming it and why.
  const auto refused = [&](const QString& why) {
    const QString repertoire = QFileInfo(bundlePath).fileName();
    Log::line(QStringLiteral("⚠️ favcp 收藏副本未能放入作品集 %1: %2 (%3)").arg(repertoire, fileName, why));
    PendingNotices::shared().post({QStringLiteral("favouriteCopyFailed"), QStringLiteral("收藏副本未能放入作品集"),
                                   QStringLiteral("“%1”已收藏，但未能复制到作品集“%2”：%3")
                                       .arg(fileName, repertoire, why)});
  };
  // No error text is collected here, because folderRefusal works out a reason meant for the person
  // afterwards.
  const auto dataFolder = dataFolderOf(bundlePath, nullptr);
  if (!dataFolder) return refused(folderRefusal(bundlePath + QStringLiteral("/Contents"), QStringLiteral("Data")));
  const auto newFolder = realSubfolder(*dataFolder, typeFolder, true, nullptr);
  if (!newFolder) return refused(folderRefusal(*dataFolder, typeFolder));
  QString error;

  // The name becomes the last part of a path inside the bundle, so one that isPlainName rejects
  // ends the work without a notice.
  if (!isPlainName(fileName)) return;

  // Going from S to heart moves the existing copy instead of adding a second one. Folders are
  // compared, not types, since the folder decides where the copy lies. When no old copy is found,
  // control falls through to a fresh copy below.
  if (previousType && previousType->folderName() != typeFolder) {
    const QString oldTypeFolder = previousType->folderName();
    const auto oldFolder = realSubfolder(*dataFolder, oldTypeFolder, false, nullptr);
    // A picture renamed since it was marked still has its one copy.
    const std::optional<QString> oldFile = oldFolder ? copyOf(*oldFolder, filePath) : std::nullopt;
    if (oldFile) {
      const QString destination = uniqueDestination(*newFolder, fileName);
      if (entryExists(destination)) return refused(FileAccess::userReason(EEXIST));
      if (!FileAccess::moveNoReplace(*oldFile, destination, &error)) return refused(error);
      // Runs only once the picture itself has moved, so a refused move leaves the previews where
      // they were.
      moveLatestFavouritePNG(*dataFolder, oldTypeFolder, typeFolder);
      return;
    }
  }

  const QString destination = uniqueDestination(*newFolder, fileName);
  if (!entryExists(destination) && !FileAccess::copyFileNoReplace(filePath, destination, &error))
    return refused(error);
  // The return value is ignored: a preview that cannot be made does not undo the copy and raises
  // no notice.
  renderFavouritePNG(filePath, *dataFolder, typeFolder);
}

std::optional<QString> renderFavouritePNG(const QString& sourcePath, const QString& dataURL,
                                          const QString& typeFolder) {
  Blocking::assertAllowed("FavouriteCopy::renderFavouritePNG");
  const QImage picture = loadPicture(sourcePath);
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return std::nullopt;

  // Measured in points; reduced to at most 400 on the long side, never enlarged.
  const QSizeF points = pointSize(sourcePath, picture);
  const double scale = std::min(1.0, double(kPreviewLongSide) / std::max(points.width(), points.height()));
  // The small addend keeps a product such as 399.9999999999 from being cut to 399. For 720 × 480
  // points the scale is 400 / 720, which gives 400 × 266, the height being cut from 266.67.
  const int width = int(points.width() * scale + 1e-9);
  const int height = int(points.height() * scale + 1e-9);
  // A very thin picture can shrink to nothing: 10000 × 10 points scale by 0.04 to a height of 0.4,
  // cut to 0, and get no preview.
  if (width <= 0 || height <= 0) return std::nullopt;
  // The aspect ratio is ignored because both sides are already worked out, and unequal densities
  // can make them differ from the pixel ratio on purpose.
  QImage preview = (QSize(width, height) != picture.size()
                        ? picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        : picture)
                       .convertToFormat(QImage::Format_RGBA8888);
  if (preview.isNull()) return std::nullopt;
  // Replaces the density taken over from the source, so that the preview's size in points equals
  // its size in pixels.
  preview.setDotsPerMeterX(2835);  // 72 dpi
  preview.setDotsPerMeterY(2835);

  // Encoded in memory first, so a failed encoding leaves nothing in the bundle.
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(preview)) return std::nullopt;
  }

  QString error;
  const auto folder = realSubfolder(dataURL, QStringLiteral("fav-") + typeFolder, true, &error);
  if (!folder) {
    Log::line(QStringLiteral("⚠️ favcp PNG 生成失败: ") + error);
    return std::nullopt;
  }
  // The C locale keeps the digits plain whatever the system language. Two previews in the same
  // millisecond are told apart by the "_n" suffix from writeNewFile.
  const QString stamp =
      QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  const auto written = writeNewFile(*folder, QStringLiteral("fav-") + stamp + QStringLiteral(".png"), png, &error);
  if (!written) {
    Log::line(QStringLiteral("⚠️ favcp PNG 生成失败: ") + error);
    return std::nullopt;
  }
  return written;
}

void moveLatestFavouritePNG(const QString& dataURL, const QString& fromTypeFolder, const QString& toTypeFolder) {
  Blocking::assertAllowed("FavouriteCopy::moveLatestFavouritePNG");
  const auto fromFolder = realSubfolder(dataURL, QStringLiteral("fav-") + fromTypeFolder, false, nullptr);
  if (!fromFolder) return;
  FolderListing::Listing listing = FolderListing::list(*fromFolder, {unsigned(FolderListing::Kind::file), true, false});
  if (!listing.ok()) return;
  FolderListing::sortByName(listing.entries);  // the order kept among equal times

  QFileInfoList previews;
  for (const FolderListing::Entry& listed : std::as_const(listing.entries)) {
    const QFileInfo entry(*fromFolder + QLatin1Char('/') + listed.name);
    // Must match the names renderFavouritePNG gives, or its previews would no longer be found
    // here.
    if (entry.fileName().startsWith(QLatin1String("fav-")) && entry.suffix().toLower() == QLatin1String("png"))
      previews.append(entry);
  }
  if (previews.isEmpty()) return;
  // Newest first, with files lacking a valid time at the end. Two invalid times compare as equal,
  // which keeps the ordering consistent as the sort requires.
  std::stable_sort(previews.begin(), previews.end(), [](const QFileInfo& x, const QFileInfo& y) {
    const QDateTime dx = x.lastModified(), dy = y.lastModified();
    if (!dx.isValid()) return false;
    if (!dy.isValid()) return true;
    return dx > dy;
  });
  const QFileInfo newest = previews.first();

  QString error;
  // Asked for only after a preview was found, so an empty source folder ends the work before the
  // target is touched.
  const auto toFolder = realSubfolder(dataURL, QStringLiteral("fav-") + toTypeFolder, true, &error);
  if (!toFolder) {
    Log::line(QStringLiteral("⚠️ favcp PNG 移动失败: ") + error);
    return;
  }
  // A preview of the same name there stays; this one takes a "_n" suffix.
  const QString destination = uniqueDestination(*toFolder, newest.fileName());
  if (entryExists(destination)) {
    Log::line(QStringLiteral("⚠️ favcp PNG 移动失败: ") +
              QStringLiteral("No free name for “%1” in “%2”.").arg(newest.fileName(), *toFolder));
    return;
  }
  if (!FileAccess::moveNoReplace(newest.filePath(), destination, &error))
    Log::line(QStringLiteral("⚠️ favcp PNG 移动失败: ") + error);
}

}  // namespace FavouriteCopy

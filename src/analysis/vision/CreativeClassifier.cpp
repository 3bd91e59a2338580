#include "analysis/vision/CreativeClassifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

#include "analysis/vision/NameWork.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/WatermarkAppIDOrganizer.h"
#include "analysis/vision/WatermarkAppIDReader.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FolderListing.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace CreativeClassifier {
namespace {

QThreadPool* pool() {
  // Index and text-file reads for the creative tools; a quit drops what waits.
  static QThreadPool* p = WorkerPools::newSerialPool("CreativeClassifier", WorkerPools::Queued::drop);
  return p;
}


// A plain name inside the folder: nothing that could point elsewhere.
bool isPlainName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// A file written before "folderPath" was recorded: it belongs to the folder
// when every picture it lists is there.
bool namesAllInFolder(const QJsonValue& results, const QDir& folder) {
  if (!results.isArray() || results.toArray().isEmpty()) return false;
  for (const QJsonValue& element : results.toArray()) {
    const QString name = element.toObject().value(QStringLiteral("fileName")).toString();
    if (!isPlainName(name) || !QFileInfo::exists(folder.filePath(name))) return false;
  }
  return true;
}

}  // namespace

QString stripGroupPrefix(const QString& name) {
  if (!EDIT1_NAMEWORK::hasGroupTag(name)) return name;
  // The tag is "_G", digits and "_": it ends at the first "_" after "_G".
  return name.mid(name.indexOf(QLatin1Char('_'), 2) + 1);
}

bool hasGroupPrefix(const QString& name) { return stripGroupPrefix(name) != name; }

QMap<QString, QString> loadMarkTags(const QString& folderPath, const QStringList& fileNames) {
  QStringList stripped;
  stripped.reserve(fileNames.size());
  for (const QString& name : fileNames) stripped << stripGroupPrefix(name);
  const auto index = VisionIndexService::shared().findLatest(folderPath, stripped);
  if (!index) {
    Log::line(QStringLiteral("QELMode11View - 未找到 Vision 索引数据"));
    return {};
  }
  QMap<QString, QString> marks;
  int prefixed = 0;
  for (qsizetype i = 0; i < fileNames.size(); ++i) {
    const auto it = index->results.constFind(stripped[i]);
    if (it != index->results.cend() && !it->classificationMark.isEmpty()) marks.insert(fileNames[i], it->classificationMark);
    if (hasGroupPrefix(fileNames[i])) ++prefixed;
  }
  Log::line(QStringLiteral("QELMode11View - 从 Vision 索引加载到 %1 个 MARK 标签（共 %2 个文件，其中 %3 个带分组前缀）")
                .arg(marks.size())
                .arg(fileNames.size())
                .arg(prefixed));
  return marks;
}

void loadMarkTagsAsync(const QString& folderPath, const QStringList& fileNames, const QObject* context,
                       std::function<void(QMap<QString, QString>)> done) {
  Background::run(pool(), context, [folderPath, fileNames] { return loadMarkTags(folderPath, fileNames); },
                  std::move(done));
}

bool hasVisionIndex(const QString& folderPath, const QStringList& fileNames) {
  QStringList stripped;
  stripped.reserve(fileNames.size());
  for (const QString& name : fileNames) stripped << stripGroupPrefix(name);
  return VisionIndexService::shared().findLatest(folderPath, stripped).has_value();
}

void hasVisionIndexAsync(const QString& folderPath, const QStringList& fileNames, const QObject* context,
                         std::function<void(bool)> done) {
  Background::run(pool(), context, [folderPath, fileNames] { return hasVisionIndex(folderPath, fileNames); },
                  std::move(done));
}

QStringList peoplePictures(const QStringList& files, const QMap<QString, QString>& marks) {
  QStringList out;
  for (const QString& name : files)
    if (marks.value(name).startsWith(QLatin1String("MARK_PEOPLE"))) out << name;
  return out;
}

QString watermarkRunKey(const QString& mosaicFileName) {
  const QStringList parts = mosaicFileName.split(QLatin1Char('_'));
  if (parts.size() >= 3 && parts[0] == QLatin1String("watermark")) return parts[2];
  return mosaicFileName;
}

QString textResultFileName(const QString& mosaicFileName) {
  return QStringLiteral("watermark_xhs_") + watermarkRunKey(mosaicFileName) + QStringLiteral("_text.json");
}

std::optional<QString> findTextResult(const QString& folderPath) {
  Blocking::assertAllowed("CreativeClassifier: a text result found");
  const QString indexFolder = VisionIndexFolder::indexFolderPath(folderPath);
  // The reader writes plain files: a link here was put by someone else, and
  // a pipe of the name would hold the read up for good.
  FolderListing::Listing listing = FolderListing::list(indexFolder, {unsigned(FolderListing::Kind::file), false, true});
  FolderListing::sortByName(listing.entries, Qt::CaseInsensitive);
  QStringList candidates;
  for (const FolderListing::Entry& entry : std::as_const(listing.entries)) {
    const QString& name = entry.name;
    if (!name.startsWith(QLatin1String("watermark_")) || !name.endsWith(QLatin1String("_text.json"))) continue;
    candidates << indexFolder + QLatin1Char('/') + name;
  }
  VisionIndexFolder::sortURLsByModificationDateInPlace(candidates);
  const QDir folder(folderPath);
  for (const QString& path : candidates) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) continue;
    const QJsonObject top = doc.object();
    const QJsonValue stored = top.value(QStringLiteral("folderPath"));
    if (stored.isString() && !stored.toString().isEmpty()) {
      if (FolderPaths::same(stored.toString(), folderPath)) return path;
    } else if (namesAllInFolder(top.value(QStringLiteral("results")), folder)) {
      return path;
    }
  }
  return std::nullopt;
}

void findTextResultAsync(const QString& folderPath, const QObject* context,
                         std::function<void(std::optional<QString>)> done) {
  Background::run(pool(), context, [folderPath] { return findTextResult(folderPath); }, std::move(done));
}

// MARK: the tools' runs

namespace {

QThreadPool* toolWork() {
  // Counting, reading and copying for the tools, one after another; a quit
  // drops what waits.
  static QThreadPool* p = WorkerPools::newSerialPool("CreativeClassifierTools", WorkerPools::Queued::drop);
  return p;
}

// `fn` called only while `context` (when given) lives: the engine hands its
// answers over already on the GUI thread, guarded by the context as it was
// when the work started.
template <typename Fn>
auto whileAlive(const QObject* context, Fn fn) {
  return [alive = Background::Delivery(context), fn = std::move(fn)](auto&&... args) {
    if (alive.alive() && fn) fn(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

void countFolderFilesAsync(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                           const QObject* context, std::function<void(int)> done) {
  Background::run(
      toolWork(), context,
      [folderPath, bookmark] { return int(EDIT1_NAMEWORK::withFolderAccess(folderPath, bookmark).size()); },
      std::move(done));
}

void readWatermarksAsync(const std::shared_ptr<WatermarkAppIDReaderTask>& task, const QString& folderPath,
                         const QStringList& fileNames, const QObject* context, Background::Progress progress,
                         std::function<void(const QStringList& mosaics)> done) {
  // A context gone before the reading starts leaves it nobody to answer; a
  // reading still runs once started (its task says when to stop).
  const QPointer<const QObject> guard(context);
  Background::post(toolWork(), [task, folderPath, fileNames, guard, progress = whileAlive(context, std::move(progress)),
                                done = whileAlive(context, std::move(done))] {
    WatermarkAppIDReaderService::shared().readWatermarks(task, done, QStringLiteral("XHS"), folderPath, fileNames,
                                                         progress, guard.data());
  });
}

void textResultExistsAsync(const QString& textPath, const QObject* context, std::function<void(bool)> done) {
  Background::run(toolWork(), context, [textPath] { return QFileInfo(textPath).isFile(); }, std::move(done));
}

void organizeByAppIDAsync(const QString& textFilePath, const QString& folderPath,
                          const std::optional<QByteArray>& bookmark, const QObject* context,
                          Background::Progress progress, std::function<void(const QString& fileName)> fileReached,
                          std::function<void(bool success, const std::optional<QString>& outputPath,
                                             const std::optional<QString>& message)>
                              done) {
  // The copies are made even when the context is gone meanwhile; only the
  // answers are dropped.
  const QPointer<const QObject> guard(context);
  Background::post(toolWork(), [textFilePath, folderPath, bookmark, guard,
                                progress = whileAlive(context, std::move(progress)),
                                fileReached = whileAlive(context, std::move(fileReached)),
                                done = whileAlive(context, std::move(done))] {
    static const WatermarkAppIDOrganizer organizer;
    organizer.organizeByAppID(textFilePath, folderPath, bookmark, progress, fileReached, done, guard.data());
  });
}

}  // namespace CreativeClassifier

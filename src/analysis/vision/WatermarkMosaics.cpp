/*
 * Turns the results of one watermark reading into files: a JSON list of the recognised texts, and
 * mosaics drawn from the cut-out strips. Both kinds of file take their names from the platform and
 * stamp passed in, which is what ties the outputs of one reading together. A mosaic run first puts
 * the JPEG bytes into a temporary folder, then hands those paths to BoardIndexService with hooks
 * for cancelling, progress and logging. Its results travel back through a Background::Delivery
 * bound to the caller's context.
 */
#include "analysis/vision/WatermarkMosaics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QUuid>

#include "analysis/vision/BoardIndexService.h"
#include "analysis/vision/VisionJson.h"
#include "services/files/FileDeleteService.h"
#include "platform/Background.h"
#include "platform/Log.h"

namespace WatermarkMosaics {

namespace {
void logLine(const QString& text) { Log::line(QStringLiteral("WATERMARK_READER - ") + text); }

// The strips' temporary folder, removed with the last step of the run that
// holds it, also when the quit drops that step.
struct MosaicStripFolder {
  // Must be set before the destructor runs: QDir takes an empty path as the current folder, and
  // the removal would then empty that one.
  QString path;
  ~MosaicStripFolder() { QDir(path).removeRecursively(); }
};
}  // namespace

// The platform is lowercased for the name alone: "XHS" with stamp "S" gives
// "watermark_xhs_S_text.json", while the JSON inside keeps "XHS".
QString textFileName(const QString& platform, const QString& stamp) {
  return QStringLiteral("watermark_") + platform.toLower() + QLatin1Char('_') + stamp + QStringLiteral("_text.json");
}

QString mosaicNamePrefix(const QString& platform, const QString& stamp) {
  return QStringLiteral("watermark_") + platform.toLower() + QLatin1Char('_') + stamp + QLatin1Char('_');
}

QJsonArray makeTextResultEntries(const QMap<QString, QStringList>& texts) {
  QJsonArray entries;
  // QMap iterates in key order, so the entries come out sorted by file name, not in the order the
  // pictures were read. A picture with an empty text list still gets its entry, with a count of 0.
  for (auto it = texts.cbegin(); it != texts.cend(); ++it)
    entries.append(QJsonObject{{QStringLiteral("fileName"), it.key()},
                               {QStringLiteral("recognizedTexts"), VisionJson::stringArray(it.value())},
                               {QStringLiteral("textCount"), int(it.value().size())}});
  return entries;
}

std::optional<QString> saveRecognizedTexts(const QMap<QString, QStringList>& texts, const QString& indexFolder,
                                           const QString& stamp, const QString& platform,
                                           const QString& folderPath) {
  if (texts.isEmpty()) {
    logLine(QStringLiteral("没有文本识别结果需要保存"));
    return std::nullopt;
  }
  const QString path = QDir(indexFolder).filePath(textFileName(platform, stamp));
  QJsonObject top{
      {QStringLiteral("generatedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
      {QStringLiteral("platform"), platform},
      {QStringLiteral("results"), makeTextResultEntries(texts)},
      {QStringLiteral("totalFiles"), int(texts.size())},
  };
  if (!folderPath.isEmpty()) top.insert(QStringLiteral("folderPath"), folderPath);
  QString error;
  if (!VisionJson::writeAtomically(path, VisionJson::serialize(top), &error)) {
    logLine(QStringLiteral("保存文本识别结果失败: ") + error);
    return std::nullopt;
  }
  logLine(QStringLiteral("文本识别结果保存成功: %1，共 %2 个文件").arg(path).arg(texts.size()));
  return path;
}

void generateIndexMosaics(const std::shared_ptr<WatermarkAppIDReaderTask>& task, const Completion& completion,
                          const std::vector<WatermarkCrop>& crops, const Background::Progress& progress,
                          const QString& platform, const QString& stamp, const QString& indexFolder,
                          const QObject* context) {
  const Background::Delivery deliver(context);
  // Captures by reference because it is called within this function alone; the inner lambda copies
  // the completion, since it may run after the function has returned.
  const auto completeEmpty = [&] { deliver([completion] { completion({}); }); };
  if (task->isCancelled()) return completeEmpty();

  const int n = int(crops.size());
  logLine(QStringLiteral("水印图像数量: %1").arg(n));
  // Division rounded up: at 1000 strips a mosaic, 2001 crops give (2001 + 999) / 1000 = 3. This is
  // a forecast from the crops received; the batches below are counted again from the files
  // written.
  logLine(QStringLiteral("需要生成 %1 个索引拼图文件").arg((n + BoardIndexService::kChunkSize - 1) / BoardIndexService::kChunkSize));

  // Shared, because the last callback of writeBoards needs the folder after this function has
  // returned. On the early returns below this is the sole holder, so the folder goes at once.
  auto strips = std::make_shared<MosaicStripFolder>();
  strips->path = QDir(QDir::tempPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (!QDir().mkpath(strips->path)) {
    logLine(QStringLiteral("无法创建临时目录: ") + strips->path);
    return completeEmpty();
  }
  QStringList written;
  for (int i = 0; i < n; ++i) {
    // Leaves the loop, not the function. With strips already written the run still goes through
    // writeBoards, and its last callback then reports an empty list for the cancelled task.
    if (task->isCancelled()) break;
    const WatermarkCrop& crop = crops[size_t(i)];
    if (crop.jpeg.isEmpty()) continue;
    // The picture's own name keeps its extension; one that is not a plain
    // name never becomes part of a path.
    const bool plain = FileDeleteService::isPlainFileName(crop.fileName);
    // The index in front keeps the names apart when two crops share a name or both fall back:
    // crops 0 and 1 become "0_strip.jpg" and "1_strip.jpg".
    QFile file(QDir(strips->path).filePath(QString::number(i) + QLatin1Char('_') +
                                           (plain ? crop.fileName : QStringLiteral("strip.jpg"))));
    // A short write counts as a failure too, so a truncated strip stays out of the list given to
    // the mosaics. The file is closed at the end of each pass, before writeBoards is handed its
    // path.
    if (!file.open(QIODevice::WriteOnly) || file.write(crop.jpeg) != crop.jpeg.size()) {
      logLine(QStringLiteral("无法保存临时文件: ") + file.errorString());
      continue;
    }
    written << file.fileName();
  }
  if (written.isEmpty()) return completeEmpty();

  // Batches are cut on the files actually written, so a strip that could
  // not be written shifts the rest instead of leaving a hole at the end.
  const int batches = (int(written.size()) + BoardIndexService::kChunkSize - 1) / BoardIndexService::kChunkSize;
  BoardIndexService::BatchHooks hooks;
  hooks.cancel = *task;
  hooks.willStart = [](int k, int total, int first, int count) {
    logLine(QStringLiteral("索引拼图 %1/%2: 图像 %3-%4 (%5 张)").arg(k + 1).arg(total).arg(first + 1).arg(first + count).arg(count));
  };
  if (progress)
    hooks.progress = [deliver, progress, task, batches](int k, int handled, int count) {
      if (task->isCancelled()) return;
      // Each mosaic an equal share of the stage, as the boards of a board run.
      const int done = k * count + handled;
      // The unit is the current batch's own size, so a shorter last batch still weighs the same.
      // With 3 batches, batch 1 at 250 of 1000 gives 1250 of 3000; batch 2 at 250 of 500 gives
      // 1250 of 1500, five sixths.
      const int total = batches * count;
      // The task is checked again on delivery, because it may be cancelled while this call waits
      // in the queue.
      deliver([progress, done, total, task] {
        if (!task->isCancelled()) progress(done, total);
      });
    };
  hooks.saved = [](const QString& path, bool ok) {
    logLine((ok ? QStringLiteral("索引拼图保存成功: ") : QStringLiteral("索引拼图保存失败: ")) + path);
  };
  BoardIndexService::writeBoards(
      written, indexFolder, mosaicNamePrefix(platform, stamp), std::move(hooks),
      [deliver, strips, progress, task, completion](const QStringList& mosaics) mutable {
        strips.reset();  // the strips are drawn: removed now, not whenever the last copy of this goes
        deliver([mosaics, progress, task, completion] {
          if (mosaics.isEmpty()) {
            logLine(QStringLiteral("索引拼图生成失败"));
            completion({});
            return;
          }
          logLine(QStringLiteral("所有索引拼图生成完成，共 %1 个文件").arg(mosaics.size()));
          if (progress) progress(1, 1);
          // A cancel that arrives after the mosaics were written still yields an empty list, so
          // the caller sees one outcome for a cancelled task.
          completion(task->isCancelled() ? QStringList() : mosaics);
        });
      });
}

}  // namespace WatermarkMosaics

/*
 * Cuts the strip at the lower right of each picture, recognises the text in it, and hands texts
 * and strips on to be saved as a text file and mosaics. readWatermarks queues one job per file on
 * the reader pool; the jobs collect into a shared State under its lock. Whoever brings the pending
 * count to zero starts the second phase on the board lane, which sorts the strips, saves the texts
 * and builds the mosaics. Cancelling is checked between steps, and a cancel seen before the
 * mosaics start completes with an empty list.
 */
#include "analysis/vision/WatermarkAppIDReader.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QMutex>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <vector>

#include "analysis/vision/BoardComposer.h"
#include "analysis/vision/BoardIndexService.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionAnalyzer.h"
#include "services/files/FileDeleteService.h"
#include "platform/WorkerPools.h"

namespace {
void readerLog(const QString& text) { Log::line(QStringLiteral("WATERMARK_READER - ") + text); }

// Returns an empty array when encoding fails; readWatermarks then leaves the strip out of the
// mosaics.
QByteArray encodeStrip(const QImage& strip) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(WatermarkMosaics::kStripJpegQuality);
  return writer.write(strip) ? data : QByteArray();
}

QThreadPool& readerPool() {
  static QThreadPool* pool =
      WorkerPools::newPool("WatermarkReader", WatermarkAppIDReaderService::kWorkers, WorkerPools::Queued::drop);
  return *pool;
}
}  // namespace

WatermarkRegion WatermarkAppIDReaderXHS::watermarkRegion() const {
  return {QRectF(0.7, 0.92, 0.3, 0.08), platform()};
}

// Fractions are cut to whole pixels: 1001 by 1501 gives x 700, y 1380, width 300, height 120. The
// minima keep the strip inside the picture. Below 4 pixels of width or 13 of height a side rounds
// to 0 and the result is an empty rectangle. The factors must match those in watermarkRegion.
QRect WatermarkAppIDReaderXHS::stripRect(int w, int h) {
  const int x = std::max(0, std::min(w - 1, int(double(w) * 0.7)));
  const int y = std::max(0, std::min(h - 1, int(double(h) * 0.92)));
  const int width = std::min(w - x, int(double(w) * 0.3));
  const int height = std::min(h - y, int(double(h) * 0.08));
  if (width < 1 || height < 1) return {};
  return QRect(x, y, width, height);
}

WatermarkRecognitionResult WatermarkAppIDReaderXHS::extractWatermark(const QString& filePath) const {
  WatermarkRecognitionResult result;
  result.fileName = QFileInfo(filePath).fileName();
  result.filePath = filePath;
  result.region.platform = platform();
  ImageSource source(filePath);
  if (!source.isValid()) return result;
  // Checked before the scaling further down, which divides by the upright width and height.
  if (source.properties().pixelWidth < 1 || source.properties().pixelHeight < 1) return result;
  // The mark is printed on the picture as shown: cut from the upright one.
  const QSize upright = source.properties().orientedSize();
  const int w = upright.width(), h = upright.height();
  result.region = watermarkRegion();
  const QImage picture = source.image(/*applyOrientation=*/true);
  const QRect strip = stripRect(w, h);
  if (picture.isNull() || strip.isEmpty()) return result;
  // A RAW file decodes as its preview or at half size: the same strip of a
  // smaller grid.
  QRect cut = strip;
  // With both factors at 0.5, a strip of 300 by 120 at (700, 1380) becomes 150 by 60 at (350,
  // 690). The lower bound of 1 keeps a thin strip from vanishing, and the intersection trims what
  // that may push over the edge.
  if (picture.size() != QSize(w, h)) {
    const double sx = double(picture.width()) / w, sy = double(picture.height()) / h;
    cut = QRect(int(strip.x() * sx), int(strip.y() * sy), std::max(1, int(strip.width() * sx)),
                std::max(1, int(strip.height() * sy)))
              .intersected(picture.rect());
    if (cut.isEmpty()) return result;
  }
  // The copy owns its pixels, so the full picture is released on return and only the strip stays
  // in memory.
  result.watermarkImage = picture.copy(cut);
  result.success = !result.watermarkImage.isNull();
  return result;
}

WatermarkAppIDReaderService& WatermarkAppIDReaderService::shared() {
  static WatermarkAppIDReaderService* service = new WatermarkAppIDReaderService;
  return *service;
}

WatermarkAppIDReaderService::WatermarkAppIDReaderService() {
  readers.insert(QStringLiteral("XHS"), std::make_shared<WatermarkAppIDReaderXHS>());
}

void WatermarkAppIDReaderService::setTextRecognizer(TextRecognizer recognizer) {
  // An empty function clears the replacement, and recognizeWatermarkText goes back to the built-in
  // recogniser. The new object is built before the lock is taken, so the lock covers only the
  // pointer swap.
  auto next = recognizer ? std::make_shared<const TextRecognizer>(std::move(recognizer)) : nullptr;
  QMutexLocker lock(&m_recognizerLock);
  m_recognizer = std::move(next);
}

std::optional<QString> WatermarkAppIDReaderService::createIndexDirectory(const QString& folderPath) {
  Blocking::assertAllowed("WatermarkAppIDReaderService::createIndexDirectory");
  // Asked before the folder is made, since afterwards a new folder could not be told from an old
  // one for the log.
  const bool existed = QFileInfo(VisionIndexFolder::indexFolderPath(folderPath)).isDir();
  QString error;
  const auto folder = BoardIndexService::makeIndexFolder(folderPath, &error);
  if (!folder) {
    readerLog(QStringLiteral("无法创建 _index 目录: ") + error);
    return std::nullopt;
  }
  if (!existed) readerLog(QStringLiteral("创建 _index 目录: ") + *folder);
  return folder;
}

QStringList WatermarkAppIDReaderService::recognizeWatermarkText(const QImage& strip) const {
  if (strip.isNull()) return {};
  std::shared_ptr<const TextRecognizer> replaced;
  {
    // Only the pointer is copied under the lock. The call runs outside it, so workers do not wait
    // for each other's recognition, and the shared pointer keeps a recogniser alive that is
    // replaced meanwhile.
    QMutexLocker lock(&m_recognizerLock);
    replaced = m_recognizer;
  }
  if (replaced) return (*replaced)(strip);
  if (!vision::TextRecognizer::shared().isAvailable()) {
    readerLog(QStringLiteral("执行水印文本识别失败: 文字识别数据不可用"));
    return {};
  }
  QStringList lines;
  for (const auto& text : vision::VisionAnalyzer::analyze(strip, vision::VisionAnalyzer::text).texts) lines << text.string;
  return lines;
}

// Returns once the files are queued. Each job and callback holds the State by shared pointer, so
// it lives until the last of them is gone. An early exit still completes, with an empty list,
// through the same delivery.
void WatermarkAppIDReaderService::readWatermarks(const std::shared_ptr<WatermarkAppIDReaderTask>& task,
                                                 Completion completion, const std::optional<QString>& platform,
                                                 const QString& folderPath, const QStringList& fileNames,
                                                 Background::Progress progress, const QObject* context) {
  struct State {
    std::shared_ptr<WatermarkAppIDReaderTask> task;
    Completion completion;
    Background::Progress progress;
    Background::Delivery deliver;
    QString platform, folderPath, indexFolder, stamp;
    int total = 0;
    QMutex lock;  // found, texts, processed
    // Each strip with its file's place in the list: workers finish in any
    // order, the mosaics keep the list's.
    std::vector<std::pair<int, WatermarkCrop>> found;
    // Filled only after the last job has left, so it needs no lock.
    std::vector<WatermarkCrop> crops;
    QMap<QString, QStringList> texts;
    int processed = 0;
    std::atomic<int> pending{1};  // files not yet handled, plus the hand-out loop
    explicit State(const QObject* context) : deliver(context) {}
  };
  auto state = std::make_shared<State>(context);
  state->task = task;
  state->completion = std::move(completion);
  state->progress = std::move(progress);
  const auto completeEmpty = [state] {
    state->deliver([state] { state->completion({}); });
  };
  if (task->isCancelled()) return completeEmpty();
  state->platform = platform.value_or(readers.isEmpty() ? QStringLiteral("XHS") : readers.firstKey());
  const std::shared_ptr<WatermarkAppIDReader> reader = readers.value(state->platform);
  if (!reader) return completeEmpty();
  const auto indexFolder = createIndexDirectory(folderPath);
  if (!indexFolder) {
    readerLog(QStringLiteral("无法创建 _index 目录"));
    return completeEmpty();
  }
  state->folderPath = folderPath;
  state->indexFolder = *indexFolder;
  // Taken once, so that the text file and the mosaics of one reading carry the same stamp.
  state->stamp = VisionIndexFolder::runStamp();
  state->total = int(fileNames.size());

  // Runs where the last file was handled; the texts and mosaics follow on the
  // board runs' lane, so nothing waits for the readers and no file is
  // written on the GUI thread.
  const auto endOfExtraction = [state] {
    BoardComposer::runInBackground([state] {
      if (WorkerPools::isShuttingDown()) return;  // a reading cut short by the quit writes nothing
      const auto completeEmpty = [state] {
        state->deliver([state] { state->completion({}); });
      };
      if (state->task->isCancelled()) {
        readerLog(QStringLiteral("任务已取消，终止生成流程"));
        return completeEmpty();
      }
      // No lock is needed any more: the pending count has reached zero, so no job touches the
      // State's results. Strips finished in the order 2, 0, 1 are put back to 0, 1, 2.
      std::stable_sort(state->found.begin(), state->found.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& entry : state->found) state->crops.push_back(std::move(entry.second));
      state->found.clear();
      if (state->crops.empty()) {
        readerLog(QStringLiteral("未提取到任何水印"));
        return completeEmpty();
      }
      WatermarkMosaics::saveRecognizedTexts(state->texts, state->indexFolder, state->stamp, state->platform,
                                            state->folderPath);
      const auto complete = [state](const QStringList& mosaics) {
        // Called in place rather than through deliver, so this callback and the progress below
        // check for themselves that the context still exists.
        if (state->deliver.alive()) state->completion(mosaics);
      };
      Background::Progress progress;
      // Stays empty when the caller gave no progress, so that generateIndexMosaics can see there
      // is none. The caller's function serves both phases: during reading the total is the number
      // of files, here it is whatever generateIndexMosaics passes.
      if (state->progress)
        progress = [state](int done, int total) {
          if (state->deliver.alive()) state->progress(done, total);
        };
      WatermarkMosaics::generateIndexMosaics(state->task, complete, state->crops, progress, state->platform,
                                             state->stamp, state->indexFolder);
    });
  };
  const auto leave = [state, endOfExtraction] {
    if (--state->pending == 0) endOfExtraction();
  };

  const QDir folder(folderPath);
  for (int position = 0; position < int(fileNames.size()); ++position) {
    // Leaves the loop but not the function: the loop's own share of pending must still be given up
    // below, or no completion would follow.
    if (task->isCancelled()) break;
    const QString& name = fileNames[position];
    // Counted before the job is posted, as a quick job could otherwise leave before it was
    // counted.
    ++state->pending;
    // Every file is queued at once: the reader lane's four threads bound
    // the work, and a cancel empties the queue quickly.
    Background::post(&readerPool(), [this, state, reader, leave, position, name, path = folder.filePath(name)] {
      // Each way out of the job calls leave exactly once; a missed call would keep pending above
      // zero and the second phase would never start.
      if (state->task->isCancelled() || WorkerPools::isShuttingDown()) return leave();
      // Names come from an index file on disk: only a plain name of this
      // folder is read.
      if (FileDeleteService::isPlainFileName(name)) {
        const WatermarkRecognitionResult result = reader->extractWatermark(path);
        if (result.success) {
          // Recognition and encoding run before the lock is taken, so jobs hold each other up only
          // for the two inserts. Text and strip are kept independently: a strip without text still
          // reaches the mosaics.
          const QStringList texts = recognizeWatermarkText(result.watermarkImage);
          const QByteArray jpeg = encodeStrip(result.watermarkImage);
          QMutexLocker lock(&state->lock);
          if (!jpeg.isEmpty()) state->found.push_back({position, {jpeg, result.fileName}});
          if (!texts.isEmpty()) state->texts.insert(result.fileName, texts);
        }
      } else {
        readerLog(QStringLiteral("文件名无效，跳过: ") + name);
      }
      // Files with an invalid name or no strip count as processed too, so an uncancelled reading
      // reaches its total.
      if (!state->task->isCancelled()) {
        int processed;
        {
          QMutexLocker lock(&state->lock);
          processed = ++state->processed;
        }
        if (state->progress)
          state->deliver([state, processed] {
            // Asked again on delivery, because the task may be cancelled after the job has handed
            // over its count.
            if (!state->task->isCancelled()) state->progress(processed, state->total);
          });
      }
      leave();
    });
  }
  // Gives up the loop's own share. With an empty list this takes pending from 1 to 0 and starts
  // the second phase at once, which finds no strips and completes empty; otherwise the last job
  // usually does it.
  leave();
}

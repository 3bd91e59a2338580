#include "analysis/vision/VisionIndexService.h"

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "analysis/vision/VisionIndexFile.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionJson.h"
#include "analysis/vision/VisionRecognition.h"
#include "analysis/vision/VisionSummary.h"
#include "analysis/vision/VisionSummaryService.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Processors.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionAnalyzer.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "platform/vision/VisionMemory.h"

namespace {
void logLine(const QString& text) { Log::line(QStringLiteral("VISION_INDEX - ") + text); }

QString cannotCreateMessage(const QString& indexFolder, const QString& reason, bool existed = false) {
  return VisionIndexFolder::unusableMessage(QStringLiteral("Vision 索引"), indexFolder, existed, reason);
}
}  // namespace

struct VisionIndexService::Run::State {
  QString folderPath;
  QString indexFolder;
  quint64 madeIndexFolder = 0;  // the run made `_index`: its ticket
  QDateTime startedAt;  // names the run's files
  QStringList paths;
  int total = 0;
  std::atomic<int> workers{0};  // set as the run starts on its pool
  int cpus = 0;
  qint64 available = -1;  // bytes of memory free when the run started; -1: unknown
  Completion completion;
  Background::Progress progress;
  FileAnalysed analysed;
  Background::Delivery deliver;  // to the GUI thread, for the caller's context

  QMutex mutex;  // guards results and failed
  std::vector<VisionRecognitionResult> results;
  int failed = 0;
  std::atomic<int> handled{0};
  CancelToken cancel;
  std::atomic<bool> finished{false};
  std::unique_ptr<Background::OwnedPool> pool;
  std::unique_ptr<vision::BatchThreads> batchThreads;  // while the workers run
};

void VisionIndexService::Run::cancel() { d->cancel.cancel(); }
bool VisionIndexService::Run::isCancelled() const { return d->cancel.isCancelled(); }
bool VisionIndexService::Run::isFinished() const { return d->finished; }
int VisionIndexService::Run::total() const { return d->total; }
int VisionIndexService::Run::workerCount() const { return d->workers; }
const QString& VisionIndexService::Run::folderPath() const { return d->folderPath; }

VisionIndexService& VisionIndexService::shared() {
  static VisionIndexService* service = new VisionIndexService;
  return *service;
}

std::shared_ptr<VisionIndexService::Run> VisionIndexService::generateIndex(const QStringList& fileNames,
                                                                         const QString& folderPath,
                                                                         Completion completion,
                                                                         Background::Progress progress,
                                                                         const QObject* context,
                                                                         FileAnalysed analysed) {
  auto run = std::make_shared<Run>();
  run->d = std::make_shared<Run::State>();
  auto state = run->d;
  state->folderPath = folderPath;
  state->total = int(fileNames.size());
  state->completion = std::move(completion);
  state->progress = std::move(progress);
  state->analysed = std::move(analysed);
  state->deliver = Background::Delivery(context);

  logLine(QStringLiteral("图像数量: %1").arg(fileNames.size()));
  state->startedAt = QDateTime::currentDateTime();
  const QDir folder(folderPath);
  for (const QString& name : fileNames) state->paths << folder.filePath(name);
  // The cores the process may use: `taskset` or a container may give it
  // fewer than the machine has.
  state->cpus = Processors::usable();
  // Everything from the `_index` folder on runs on the run's own pool: the
  // folder may be on a card that answers slowly. Its workers are bounded by
  // the memory free, read there too.
  state->pool = std::make_unique<Background::OwnedPool>(
      std::max(1, VisionRecognition::workerCount(fileNames.size(), state->cpus)), "VisionIndexRun");
  // The run's pool lives with the run, so quitting stops it through a hook
  // that holds the run only weakly.
  WorkerPools::onShutdown([weak = std::weak_ptr<Run::State>(state)] {
    if (const auto s = weak.lock()) {
      s->cancel.cancel();
      if (s->pool) {
        s->pool->dropQueued();
        s->pool->waitForDone();
      }
    }
  });
  Background::post(state->pool->get(), [this, state] { startRun(state); });
  return run;
}

void VisionIndexService::startRun(const std::shared_ptr<Run::State>& state) {
  state->available = vision::availableMemoryBytes();
  state->workers = VisionRecognition::boundedWorkerCount(state->paths.size(), state->cpus, state->available,
                                                         vision::kWorkerFootprintBytes, vision::kSharedFootprintBytes);
  state->pool->setThreads(std::max(1, state->workers.load()));
  // The workers fill the cores between them: a network call need not start
  // a thread team of its own beside them.
  if (state->workers > 1 && !state->paths.isEmpty()) state->batchThreads = std::make_unique<vision::BatchThreads>();
  QString error;
  quint64 made = 0;
  std::optional<QString> indexFolder = ensureIndexDirectory(state->folderPath, &error, &made);
  if (indexFolder && ::access(QFile::encodeName(*indexFolder).constData(), W_OK | X_OK) != 0) {
    // An `_index` left by another user (or on a read-only card) would let the
    // whole run go to waste at the end; say so before any work is done.
    QString reason = VisionIndexFolder::writeRefusal(*indexFolder);
    if (reason.isEmpty()) reason = FileAccess::userReason(EACCES);
    logLine(QStringLiteral("_index 目录不可写: ") + *indexFolder + QStringLiteral(" (") + reason + QStringLiteral(")"));
    error = cannotCreateMessage(*indexFolder, reason, made == 0);
    VisionIndexFolder::removeIfUnused(*indexFolder, made);
    indexFolder.reset();
  }
  if (!indexFolder) {
    logLine(QStringLiteral("无法创建 _index 目录"));
    Outcome outcome;
    outcome.errorMessage = error;
    Dispatch::mainAsync([this, state, outcome] { finishRun(state, outcome); });
    return;
  }
  state->indexFolder = *indexFolder;
  state->madeIndexFolder = made;

  const int files = int(state->paths.size());
  logLine(QStringLiteral("并发数设置: %1 (CPU核心数: %2, 文件数: %3)").arg(state->workers.load()).arg(state->cpus).arg(files));
  if (state->workers < VisionRecognition::workerCount(files, state->cpus))
    logLine(QStringLiteral("并发数受内存限制 (可用内存: %1 MB)").arg(state->available < 0 ? -1 : state->available >> 20));

  if (state->paths.isEmpty()) return endRun(state);
  // The first picture goes first; meanwhile the other workers load the
  // text engines (the first load makes one for the first picture too), so
  // that no picture's analysis waits for the language data, and the rest of
  // the pictures follow behind them. A lone worker loads its own.
  Background::post(state->pool->get(), [this, state] { analyseInRun(state, state->paths.first()); });
  for (int i = 1; i < state->workers; ++i)
    Background::post(state->pool->get(), [state] {
      WorkerPriority::lowerCurrentThread();
      if (!state->cancel.isCancelled() && state->handled < state->total)
        vision::TextRecognizer::shared().prepareEngine(state->workers);
    });
  for (qsizetype i = 1; i < state->paths.size(); ++i)
    Background::post(state->pool->get(), [this, state, path = state->paths.at(i)] { analyseInRun(state, path); });
}

void VisionIndexService::analyseInRun(const std::shared_ptr<Run::State>& state, const QString& path) {
  WorkerPriority::lowerCurrentThread();
  if (!state->cancel.isCancelled()) {
    const QString name = QFileInfo(path).fileName();
    if (auto result = analyzeImage(path)) {
      int done;
      const int objects = int(result->recognizedObjects.size());
      const int texts = int(result->recognizedText.size());
      {
        QMutexLocker lock(&state->mutex);
        state->results.push_back(std::move(*result));
        done = int(state->results.size());
      }
      if (state->progress || state->analysed)
        state->deliver([state, name, done] {
          if (state->analysed) state->analysed(name);
          if (state->progress) state->progress(done, state->total);
        });
      logLine(QStringLiteral("识别完成: %1, 对象: %2, 文本: %3").arg(name).arg(objects).arg(texts));
    } else {
      {
        QMutexLocker lock(&state->mutex);
        ++state->failed;
      }
      logLine(QStringLiteral("识别失败: ") + name);
    }
  }
  if (++state->handled == state->total) endRun(state);
}

void VisionIndexService::endRun(const std::shared_ptr<Run::State>& state) {
  Outcome outcome;
  {
    QMutexLocker lock(&state->mutex);
    outcome.analysed = int(state->results.size());
    outcome.failed = state->failed;
  }
  if (state->cancel.isCancelled()) {
    logLine(QStringLiteral("已取消，未写入索引 (已识别 %1/%2)").arg(outcome.analysed).arg(state->total));
    outcome.cancelled = true;
  } else {
    saveRun(state, outcome);
  }
  // A run that wrote nothing leaves no empty `_index` of its own behind.
  if (!outcome.succeeded() && VisionIndexFolder::removeIfUnused(state->indexFolder, state->madeIndexFolder))
    logLine(QStringLiteral("移除空的 _index 目录: ") + state->indexFolder);
  Dispatch::mainAsync([this, state, outcome] { finishRun(state, outcome); });
}

void VisionIndexService::saveRun(const std::shared_ptr<Run::State>& state, Outcome& outcome) {
  const QString key = visionIndexKey(state->folderPath);
  const QDir indexDir(state->indexFolder);
  const QString stamp = VisionIndexFolder::freeRunStamp(state->indexFolder, key, state->startedAt);
  const QString indexPath = indexDir.filePath(VisionIndexFolder::fileName(VisionIndexFolder::kIndexPrefix, stamp, key));
  QString error;
  if (!writeIndexJSON(state->results, state->folderPath, indexPath, &error)) {
    logLine(QStringLiteral("保存失败"));
    outcome.errorMessage = QStringLiteral("无法保存 Vision 索引文件“%1”：%2").arg(indexPath, error);
    return;
  }
  logLine(QStringLiteral("保存成功: ") + indexPath);
  outcome.indexFilePath = indexPath;

  const QString summaryPath = indexDir.filePath(VisionIndexFolder::fileName(VisionIndexFolder::kSummaryPrefix, stamp, key));
  if (VisionSummaryService::shared().saveSummary(visionTagSummaries(state->results), visionImageTags(state->results),
                                                 state->folderPath, summaryPath)) {
    logLine(QStringLiteral("摘要保存成功: ") + summaryPath);
    outcome.summaryFilePath = summaryPath;
  } else {
    logLine(QStringLiteral("摘要保存失败"));
  }
}

void VisionIndexService::finishRun(const std::shared_ptr<Run::State>& state, const Outcome& outcome) {
  // The last worker may still be leaving: the pool goes after it on a lane,
  // never on its own thread nor waited for here.
  Background::OwnedPool::retire(std::move(state->pool));
  state->batchThreads.reset();
  if (outcome.succeeded())
    NotificationCenter::defaultCenter().post(kDidUpdateNotification, {}, {{QStringLiteral("folderPath"), state->folderPath}});
  state->finished = true;
  if (state->deliver.alive()) state->completion(outcome);
}

VisionIndexService::VisionImage VisionIndexService::loadVisionImage(const QString& filePath,
                                                                    const std::atomic<bool>* cancel) {
  ImageSource source(filePath);
  if (!source.isValid()) return {};
  source.setCancelFlag(cancel);
  const auto& props = source.properties();
  VisionImage out;
  // Upright: text read sideways is letters out of nothing, and a person lying
  // on their side is not seen as one.
  out.image = source.thumbnail(VisionRecognition::kMaxPixelSize, /*applyOrientation=*/true);
  if (out.image.isNull()) return {};
  const bool turned = props.orientation >= 5 && props.orientation <= 8;
  const QSize stored = turned ? out.image.size().transposed() : out.image.size();
  out.pixelWidth = props.pixelWidth >= 1 ? props.pixelWidth : stored.width();
  out.pixelHeight = props.pixelHeight >= 1 ? props.pixelHeight : stored.height();
  out.turned = turned;
  out.cameraMetadata = !props.make.trimmed().isEmpty() || !props.model.trimmed().isEmpty();
  return out;
}

std::optional<VisionRecognitionResult> VisionIndexService::analyzeImage(const QString& filePath,
                                                                      const std::atomic<bool>* cancel) const {
  const auto stopped = [cancel] { return cancel && cancel->load(); };
  if (stopped()) return std::nullopt;
  VisionImage loaded = loadVisionImage(filePath, cancel);
  if (loaded.image.isNull() || stopped()) return std::nullopt;
  // Handed over: the analysis lets the picture go once it has its pixels.
  const auto analysis = vision::VisionAnalyzer::analyze(
      std::move(loaded.image), vision::VisionAnalyzer::classification | vision::VisionAnalyzer::text, loaded.cameraMetadata, cancel);
  if (stopped()) return std::nullopt;
  // The index keeps the stored size; the MARK label judges the shape as seen.
  const QSize seen = loaded.turned ? QSize(int(loaded.pixelHeight), int(loaded.pixelWidth))
                                   : QSize(int(loaded.pixelWidth), int(loaded.pixelHeight));
  return VisionRecognition::makeResult(filePath, analysis.classifications, analysis.texts, loaded.pixelWidth,
                                       loaded.pixelHeight, seen);
}

void VisionIndexService::analyzeImageAsync(const QString& filePath,
                                           std::function<void(std::optional<VisionRecognitionResult>)> completion,
                                           const QObject* context, const CancelToken& cancel) const {
  // One picture at a time: its analysis holds a text engine and networks of
  // its own, and the one it supersedes stops at its next check.
  static QThreadPool* pool = WorkerPools::newSerialPool("VisionAnalyzeImage", WorkerPools::Queued::drop);
  const Background::Delivery deliver(context);
  // Not Background::run: a cancelled request gets no answer at all.
  Background::post(pool, [this, filePath, completion = std::move(completion), deliver, cancel] {
    if (cancel.isCancelled()) return;
    auto result = analyzeImage(filePath, cancel.flag());
    if (cancel.isCancelled()) return;
    deliver([completion, result] { completion(result); });
  });
}

std::optional<QString> VisionIndexService::ensureIndexDirectory(const QString& folderPath, QString* error,
                                                                quint64* made) {
  Blocking::assertAllowed("VisionIndexService::ensureIndexDirectory");
  const QString path = VisionIndexFolder::indexFolderPath(folderPath);
  const bool existed = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink();
  QString why;
  bool refused = false;
  if (!VisionIndexFolder::ensureOwnFolder(path, &why, &refused, made)) {
    // A planted link says what it is; a plain file keeps the usual line.
    logLine(!refused                    ? QStringLiteral("创建 _index 目录失败: ") + why
            : QFileInfo(path).isSymLink() ? why
                                          : QStringLiteral("_index 路径存在但不是目录"));
    if (error) *error = cannotCreateMessage(path, why);
    return std::nullopt;
  }
  if (existed) return path;
  logLine(QStringLiteral("创建 _index 目录: ") + path);
  return path;
}

bool VisionIndexService::writeIndexJSON(const std::vector<VisionRecognitionResult>& results, const QString& folderPath,
                                        const QString& destination, QString* error) {
  const QByteArray bytes =
      VisionJson::serialize(VisionIndexFile::indexObject(results, folderPath, QDateTime::currentDateTimeUtc()));
  QString why;
  if (!VisionJson::writeAtomically(destination, bytes, &why)) {
    logLine(QStringLiteral("保存JSON失败: ") + why);
    if (error) *error = why;
    return false;
  }
  return true;
}

std::optional<VisionIndexFileData> VisionIndexService::findLatest(const QString& folderPath,
                                                                  const QStringList& fileNames) const {
  const QSet<QString> names(fileNames.begin(), fileNames.end());
  const QStringList candidates = VisionIndexFolder::candidateFiles(
      VisionIndexFolder::indexFolderPath(folderPath), VisionIndexFolder::kIndexPrefix, visionIndexKey(folderPath));
  std::optional<VisionIndexFileData> leftBehind;
  for (const QString& path : candidates) {
    auto index = decodeIndexFile(path);
    if (!index) continue;
    if (VisionIndexFolder::belongsToFolder(index->sourceFolderPath, index->results.keys(), folderPath, names))
      return index;
    if (!leftBehind && VisionIndexFolder::leftBehindFor(index->sourceFolderPath, index->results.keys(), names))
      leftBehind = std::move(index);
  }
  return leftBehind;
}

std::optional<VisionIndexFileData> VisionIndexService::decodeIndexFile(const QString& path) const {
  Blocking::assertAllowed("VisionIndexService::decodeIndexFile");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return VisionIndexFile::decode(file.readAll(), path);
}

#include "analysis/pose/panel/PosePanelExport.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>
#include <QThreadPool>
#include <cmath>
#include <map>
#include <memory>
#include <system_error>
#include <unistd.h>

#include "analysis/pose/PoseCompositionAnalyzer.h"
#include "analysis/pose/panel/PoseAnnotationPainter.h"
#include "analysis/vision/BoardIndexService.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace PosePanelExport {
namespace {
const QString kLog = QStringLiteral("POSE_PANEL_EXPORT - ");

// A tile's picture only needs twice the tile's edge to be drawn sharply.
constexpr int kTilePictureSide = 2 * kTileEdge;

int defaultWorkers() { return std::clamp(QThread::idealThreadCount() / 2, 2, 4); }
}  // namespace

QString sanitizedFileStem(const QString& fileName) {
  static const QRegularExpression outside(QStringLiteral("[^a-zA-Z0-9_-]"));
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  QString stem = dot >= 0 ? fileName.left(dot) : fileName;
  // One "-" per code point, so a surrogate pair counts once.
  QString out;
  for (char32_t cp : stem.toUcs4()) {
    const QString one = QString::fromUcs4(&cp, 1);
    out += outside.match(one).hasMatch() ? QStringLiteral("-") : one;
  }
  return out.toLower();
}

QString singleFileName(const QString& folderKey, const QString& stem, const QString& stamp) {
  return QStringLiteral("pose_panel_idx_") + folderKey + QLatin1Char('_') + stem + QLatin1Char('_') + stamp +
         QStringLiteral(".jpg");
}

QString boardFileName(const QString& folderKey, const QString& stamp, std::optional<int> index) {
  QString name = QStringLiteral("pose_panel_idx_board_") + folderKey + QLatin1Char('_') + stamp;
  if (index) name += QString::asprintf("_idx_%03d", *index);
  return name + QStringLiteral(".jpg");
}

std::optional<QString> ensurePoseIndexDirectory(const QString& folderPath) {
  QString why;
  bool refused = false;
  const auto folder = VisionIndexFolder::makeIndexFolder(folderPath, &why, &refused);
  if (!folder && !refused) Log::line(kLog + QStringLiteral("创建 _index 目录失败: ") + why);
  if (!folder && refused) Log::line(kLog + why);
  return folder;
}

std::optional<QString> writeNewFile(const QString& folder, const QString& fileName, const QByteArray& bytes,
                                    QString* error) {
  Blocking::assertAllowed("PosePanelExport: a file written");
  QTemporaryFile temp(QDir(folder).filePath(QStringLiteral(".pose_panel_XXXXXX.part")));
  if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0) {
    if (error) *error = temp.errorString();
    return std::nullopt;
  }
  temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  const QString base = QFileInfo(fileName).completeBaseName(), suffix = QFileInfo(fileName).suffix();
  for (int n = 0; n < 10000; ++n) {
    const QString name = n == 0 ? fileName : QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(suffix);
    const QString target = QDir(folder).filePath(name);
    if (FileAccess::kindOf(target) != FileAccess::Kind::missing) continue;
    QString why;
    if (FileAccess::moveNoReplace(temp.fileName(), target, &why)) {
      temp.setAutoRemove(false);
      return target;
    }
    if (FileAccess::kindOf(target) == FileAccess::Kind::missing) {  // not a lost race: a real failure
      if (error) *error = why;
      return std::nullopt;
    }
  }
  if (error) *error = QStringLiteral("没有可用的文件名");
  return std::nullopt;
}

QByteArray encodeJpeg(const QImage& image, int quality) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return bytes;
}

std::optional<QString> exportPoseIndexImage(const PoseCompositionResult& result, const QImage& picture,
                                            const QString& folderPath, const std::optional<QString>& displayName) {
  const auto folder = ensurePoseIndexDirectory(folderPath);
  if (!folder) {
    Log::line(kLog + QStringLiteral("无法创建 _index 目录"));
    return std::nullopt;
  }
  const QString name = singleFileName(visionIndexKey(folderPath), sanitizedFileStem(displayName.value_or(result.fileName)),
                                      VisionIndexFolder::runStamp());
  const QByteArray bytes = encodeJpeg(PoseAnnotationPainter::renderSnapshot(result, picture), kSingleQuality);
  if (bytes.isEmpty()) {
    Log::line(kLog + QStringLiteral("渲染失败"));
    return std::nullopt;
  }
  QString error;
  const auto written = writeNewFile(*folder, name, bytes, &error);
  if (!written) {
    Log::line(kLog + QStringLiteral("写入失败: ") + error);
    return std::nullopt;
  }
  Log::line(kLog + QStringLiteral("导出成功: ") + *written);
  return written;
}

namespace {
// One board's canvas; tiles land in the next free cell as they arrive.
class BoardCanvas {
 public:
  explicit BoardCanvas(int capacity)
      : m_columns(BoardIndexService::gridSize(capacity).columns),
        m_canvas(m_columns * kTileEdge, ((capacity + m_columns - 1) / m_columns) * kTileEdge, QImage::Format_RGB32) {
    if (!m_canvas.isNull()) m_canvas.fill(Qt::black);
  }
  bool isValid() const { return !m_canvas.isNull(); }
  void add(const QImage& tile) {
    QPainter painter(&m_canvas);
    painter.drawImage(QPoint((m_count % m_columns) * kTileEdge, (m_count / m_columns) * kTileEdge), tile);
    ++m_count;
  }
  int count() const { return m_count; }
  // Rows left empty by pictures that failed to decode are cut off.
  QImage finished() const {
    const int rows = (m_count + m_columns - 1) / m_columns;
    return rows * kTileEdge == m_canvas.height() ? m_canvas : m_canvas.copy(0, 0, m_canvas.width(), rows * kTileEdge);
  }

 private:
  int m_columns;
  QImage m_canvas;
  int m_count = 0;
};

// The lane of folder exports: reading tiles, drawing them, writing boards.
// Queued steps are dropped at quit, so an export cut short writes no more.
QThreadPool* poseExportLane() {
  static QThreadPool* pool = WorkerPools::newPool("PoseExportTiles", defaultWorkers(), WorkerPools::Queued::drop);
  return pool;
}
// A tile already read goes on before a new file is started.
constexpr int kPoseContinuePriority = 1;

// One folder export. Tiles are started a few at a time in file order, land
// in any order and are placed in file order; the tile that fills a board
// writes it and starts the next board's tiles.
struct PoseBoardRun {
  BoardRequest request;
  CancelToken cancel;
  Background::Progress progress;
  BoardsDone done;
  QString folder, key, stamp;
  std::vector<int> readable;  // positions in request.imageFiles
  int perBoard = 1;
  int boards = 0;
  int window = 1;

  QMutex mutex;  // everything below
  int board = 0;
  std::unique_ptr<BoardCanvas> canvas;
  size_t next = 0;    // next entry of `readable` to start
  size_t placed = 0;  // entries placed (or passed over) so far
  int inFlight = 0;
  std::map<size_t, QImage> arrived;  // tiles ahead of the next one to place
  QStringList written;
  int tiles = 0;

  bool stopped() const { return cancel.isCancelled() || WorkerPools::isShuttingDown(); }
  size_t boardEnd() const { return std::min(readable.size(), size_t(board + 1) * size_t(perBoard)); }
};
using PoseRunPtr = std::shared_ptr<PoseBoardRun>;

void poseTileArrived(const PoseRunPtr& run, size_t entry, const QImage& tile);

void finishPoseRun(const PoseRunPtr& run) {
  if (WorkerPools::isShuttingDown()) return;  // nobody is left to tell
  if (!run->cancel.isCancelled() && run->tiles == 0) Log::line(kLog + QStringLiteral("没有可导出的姿态图块"));
  if (run->done) run->done(run->written);
}

void readPoseTile(const PoseRunPtr& run, size_t entry) {
  if (run->stopped()) return poseTileArrived(run, entry, {});
  const QString name = run->request.imageFiles[run->readable[entry]];
  const QString path = QDir(run->request.folderPath).filePath(name);
  const QImage picture = ImageSource::createThumbnail(path, kTilePictureSide, /*applyOrientation=*/true);
  if (picture.isNull()) {
    Log::line(kLog + QStringLiteral("无法加载图像：") + name);
    return poseTileArrived(run, entry, {});
  }
  // The answer comes on the main thread, which only hands the drawing back here.
  run->request.analyzer->analyze(path, std::nullopt, std::nullopt,
                                 [run, entry, name, picture](const std::optional<PoseCompositionResult>& result) {
                                   Background::post(
                                       poseExportLane(),
                                       [run, entry, name, picture, result] {
                                         if (run->stopped()) return poseTileArrived(run, entry, {});
                                         const QImage tile = PoseAnnotationPainter::renderSnapshot(result, picture);
                                         if (tile.isNull()) Log::line(kLog + QStringLiteral("渲染失败：") + name);
                                         poseTileArrived(run, entry, tile);
                                       },
                                       kPoseContinuePriority);
                                 });
}

// Starts tiles of the current board up to the window; ends the run when it
// was stopped and nothing is in flight any more. Takes the run's lock.
void startPoseTiles(const PoseRunPtr& run, QMutexLocker<QMutex>& lock) {
  const int n = int(run->request.imageFiles.size());
  while (!run->stopped() && run->next < run->boardEnd() && run->inFlight < run->window) {
    const size_t entry = run->next++;
    ++run->inFlight;
    if (run->progress) run->progress(run->readable[entry], n);
    Background::post(poseExportLane(), [run, entry] { readPoseTile(run, entry); });
  }
  if (run->inFlight > 0) return;
  lock.unlock();
  finishPoseRun(run);
}

void writePoseBoard(const PoseRunPtr& run, int b, const BoardCanvas& canvas) {
  if (b == run->boards - 1 && run->progress) {
    const int n = int(run->request.imageFiles.size());
    run->progress(n, n);
  }
  const QByteArray bytes = encodeJpeg(canvas.finished(), kBoardQuality);
  if (bytes.isEmpty() || run->stopped()) return;
  QString error;
  const auto path = writeNewFile(
      run->folder, boardFileName(run->key, run->stamp, run->boards > 1 ? std::optional<int>(b) : std::nullopt), bytes,
      &error);
  if (!path) {
    Log::line(kLog + QStringLiteral("批量写入失败: ") + error);
    return;
  }
  Log::line(kLog + QStringLiteral("批量导出成功: ") + *path);
  QMutexLocker lock(&run->mutex);
  run->written << *path;
}

// Opens board `b` (or ends the run after the last) and starts its tiles.
void beginPoseBoard(const PoseRunPtr& run, int b) {
  QMutexLocker lock(&run->mutex);
  run->board = b;
  if (b >= run->boards || run->stopped()) {
    lock.unlock();
    return finishPoseRun(run);
  }
  run->canvas = std::make_unique<BoardCanvas>(int(run->boardEnd() - size_t(b) * size_t(run->perBoard)));
  if (!run->canvas->isValid()) Log::line(kLog + QStringLiteral("合成索引图失败"));
  startPoseTiles(run, lock);
}

void poseTileArrived(const PoseRunPtr& run, size_t entry, const QImage& tile) {
  QMutexLocker lock(&run->mutex);
  --run->inFlight;
  run->arrived.emplace(entry, tile);
  for (auto it = run->arrived.find(run->placed); it != run->arrived.end(); it = run->arrived.find(run->placed)) {
    if (!it->second.isNull() && run->canvas->isValid()) run->canvas->add(it->second);
    run->arrived.erase(it);
    ++run->placed;
  }
  if (run->stopped()) {
    // The last tile in flight ends the run; tiles not started never are.
    if (run->inFlight > 0) return;
    lock.unlock();
    return finishPoseRun(run);
  }
  if (run->placed < run->boardEnd()) return startPoseTiles(run, lock);
  // This tile filled the board: it writes the board and carries the run on.
  const std::unique_ptr<BoardCanvas> full = std::move(run->canvas);
  const int b = run->board;
  run->tiles += full->count();
  lock.unlock();
  if (full->count() > 0) writePoseBoard(run, b, *full);
  beginPoseBoard(run, b + 1);
}

void startPoseRun(const PoseRunPtr& run) {
  const BoardRequest& request = run->request;
  const auto folder = ensurePoseIndexDirectory(request.folderPath);
  if (!folder) {
    Log::line(kLog + QStringLiteral("无法创建 _index 目录"));
    if (!WorkerPools::isShuttingDown() && run->done) run->done({});
    return;
  }
  run->folder = *folder;
  run->key = visionIndexKey(request.folderPath);
  run->stamp = VisionIndexFolder::runStamp();
  // Files that are no pictures at all take no place on a board.
  for (int i = 0; i < int(request.imageFiles.size()) && !run->stopped(); ++i) {
    if (ImageSource(QDir(request.folderPath).filePath(request.imageFiles[i])).isValid())
      run->readable.push_back(i);
    else
      Log::line(kLog + QStringLiteral("无法加载图像：") + request.imageFiles[i]);
  }
  run->perBoard = std::max(1, request.tilesPerBoard);
  run->boards = (int(run->readable.size()) + run->perBoard - 1) / run->perBoard;
  run->window = request.workers > 0 ? request.workers : defaultWorkers();
  beginPoseBoard(run, 0);
}
}  // namespace

void exportPoseIndexBoards(const BoardRequest& request, CancelToken cancel, Background::Progress progress,
                           BoardsDone done) {
  auto run = std::make_shared<PoseBoardRun>();
  run->request = request;
  run->cancel = std::move(cancel);
  run->progress = std::move(progress);
  run->done = std::move(done);
  Background::post(poseExportLane(), [run] { startPoseRun(run); }, kPoseContinuePriority);
}

}  // namespace PosePanelExport

#include "analysis/pose/panel/PosePanelExport.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>
#include <cmath>
#include <deque>
#include <future>
#include <system_error>
#include <unistd.h>

#include "analysis/pose/PoseCompositionAnalyzer.h"
#include "analysis/pose/panel/PoseAnnotationPainter.h"
#include "analysis/vision/BoardIndexService.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"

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

std::optional<PoseCompositionResult> analyzePose(PoseCompositionAnalyzer& analyzer, const QString& imagePath) {
  if (Dispatch::isMainThread()) {  // the answer comes through this very loop
    std::optional<PoseCompositionResult> answer;
    QEventLoop loop;
    analyzer.analyze(imagePath, std::nullopt, std::nullopt, [&](const std::optional<PoseCompositionResult>& r) {
      answer = r;
      loop.quit();
    }, &loop);
    loop.exec();
    return answer;
  }
  return analyzer.analyzeAndWait(imagePath);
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

QImage makeTile(const BoardRequest& request, const QString& name) {
  const QString path = QDir(request.folderPath).filePath(name);
  const QImage picture = ImageSource::createThumbnail(path, kTilePictureSide, /*applyOrientation=*/true);
  if (picture.isNull()) {
    Log::line(kLog + QStringLiteral("无法加载图像：") + name);
    return {};
  }
  const auto result = analyzePose(*request.analyzer, path);
  const QImage tile = PoseAnnotationPainter::renderSnapshot(result, picture);
  if (tile.isNull()) Log::line(kLog + QStringLiteral("渲染失败：") + name);
  return tile;
}
}  // namespace

QStringList exportPoseIndexBoards(const BoardRequest& request, const ProgressFn& progress) {
  const auto folder = ensurePoseIndexDirectory(request.folderPath);
  if (!folder) {
    Log::line(kLog + QStringLiteral("无法创建 _index 目录"));
    return {};
  }
  const QString key = visionIndexKey(request.folderPath), stamp = VisionIndexFolder::runStamp();
  const int n = int(request.imageFiles.size());
  // Files that are no pictures at all take no place on a board.
  std::vector<int> readable;
  for (int i = 0; i < n; ++i) {
    if (ImageSource(QDir(request.folderPath).filePath(request.imageFiles[i])).isValid())
      readable.push_back(i);
    else
      Log::line(kLog + QStringLiteral("无法加载图像：") + request.imageFiles[i]);
  }
  const int perBoard = std::max(1, request.tilesPerBoard);
  const int boards = (int(readable.size()) + perBoard - 1) / perBoard;

  const Background::OwnedPool pool(request.workers > 0 ? request.workers : defaultWorkers());
  const int window = pool.threads() + 1;  // tiles made ahead of the one being placed

  QStringList written;
  int tiles = 0;
  size_t next = 0;  // next entry of `readable` to start
  std::deque<std::pair<int, std::future<QImage>>> inFlight;
  for (int b = 0; b < boards; ++b) {
    const size_t end = std::min(readable.size(), size_t(b + 1) * size_t(perBoard));
    BoardCanvas canvas(int(end - size_t(b) * size_t(perBoard)));
    if (!canvas.isValid()) Log::line(kLog + QStringLiteral("合成索引图失败"));
    size_t placed = size_t(b) * size_t(perBoard);
    while (placed < end) {
      while (next < end && inFlight.size() < size_t(window)) {
        const int index = readable[next++];
        const QString name = request.imageFiles[index];
        if (progress) progress(name, double(index) / n);
        auto task = std::make_shared<std::packaged_task<QImage()>>([&request, name] { return makeTile(request, name); });
        inFlight.emplace_back(index, task->get_future());
        Background::post(pool.get(), [task] { (*task)(); });
      }
      const QImage tile = inFlight.front().second.get();
      inFlight.pop_front();
      ++placed;
      if (!tile.isNull() && canvas.isValid()) canvas.add(tile);
    }
    tiles += canvas.count();
    if (canvas.count() == 0) continue;
    if (b == boards - 1 && progress) progress(QStringLiteral("合成索引大图"), 0.99);
    const QByteArray bytes = encodeJpeg(canvas.finished(), kBoardQuality);
    if (bytes.isEmpty()) continue;
    QString error;
    const auto path = writeNewFile(*folder, boardFileName(key, stamp, boards > 1 ? std::optional<int>(b) : std::nullopt),
                                   bytes, &error);
    if (!path) {
      Log::line(kLog + QStringLiteral("批量写入失败: ") + error);
      continue;
    }
    Log::line(kLog + QStringLiteral("批量导出成功: ") + *path);
    written << *path;
  }
  if (tiles == 0) Log::line(kLog + QStringLiteral("没有可导出的姿态图块"));
  return written;
}

}  // namespace PosePanelExport

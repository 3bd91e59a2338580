/*
 * Draws pictures into the cells of a black bitmap and writes it as a JPEG. fillBoard() posts one
 * task per picture to a small pool shared by all boards; the tasks hold a common record, and the
 * one that brings the count to the total hands the board on. renderBoardImage() does the same on
 * the calling thread from cells already made. Drawing takes the canvas lock but save() does not,
 * so a board may be saved only after its last cell is drawn.
 */
#include "analysis/vision/BoardComposer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMutexLocker>
#include <QPainter>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

#include "analysis/vision/VisionJson.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "services/images/ThumbnailDecoders.h"

namespace BoardComposer {

namespace {
void logLine(const QString& text) { Log::line(QStringLiteral("EDIT1_BOARD - ") + text); }

QThreadPool& cellPool() {
  static QThreadPool* pool = WorkerPools::newPool("BoardCells", cellWorkers(), WorkerPools::Queued::drop);
  return *pool;
}
}  // namespace

// One hardware thread still gives 2 workers, and sixteen give 4.
int cellWorkers() { return std::clamp(QThread::idealThreadCount(), 2, 4); }

void runInBackground(std::function<void()> fn) {
  static QThreadPool* pool = WorkerPools::newPool("BoardRuns", 2, WorkerPools::Queued::drop);
  Background::post(pool, std::move(fn));
}

ImageCell makeImageCell(const QString& path) {
  const QImage picture = ThumbnailDecoders::upright(path, kCellEdge);
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return {};
  const double w = picture.width(), h = picture.height();
  // The smaller ratio fits both sides: a 112 × 56 picture gets s = min(2, 4) = 2 and is drawn 224
  // × 112, starting 56 down.
  const double s = std::min(kCellEdge / w, kCellEdge / h);
  QImage cell(kCellEdge, kCellEdge, QImage::Format_ARGB32_Premultiplied);
  cell.fill(Qt::transparent);
  QPainter painter(&cell);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF((kCellEdge - w * s) / 2, (kCellEdge - h * s) / 2, w * s, h * s), picture);
  // Painting ends before the cell is copied into the result; copying an image with an active
  // painter would duplicate its pixels.
  painter.end();
  return {cell, path};
}

BoardCanvas::BoardCanvas(int columns, int rows) : m_columns(std::max(columns, 0)), m_rows(std::max(rows, 0)) {
  // A side of zero or less leaves the image null, which drawCell() and save() both check for.
  if (m_columns > 0 && m_rows > 0) m_image = QImage(m_columns * kCellEdge, m_rows * kCellEdge, QImage::Format_RGB32);
  if (!m_image.isNull()) m_image.fill(Qt::black);
}

void BoardCanvas::drawCell(int index, const QImage& picture) {
  if (picture.isNull() || index < 0 || index >= m_columns * m_rows || m_image.isNull()) return;
  // Only one painter may be active on an image at a time, so tasks drawing different cells still
  // take turns.
  QMutexLocker lock(&m_mutex);
  QPainter painter(&m_image);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // With 4 columns, index 7 is column 3, row 1, and lands at (672, 224).
  painter.drawImage(QRect((index % m_columns) * kCellEdge, (index / m_columns) * kCellEdge, kCellEdge, kCellEdge),
                    picture);
}

bool BoardCanvas::save(const QString& path) const {
  Blocking::assertAllowed("BoardComposer::BoardCanvas::save");
  if (m_image.isNull()) {
    logLine(QStringLiteral("无法创建位图表示"));
    return false;
  }
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(kJpegQuality);
  // Encoding into memory first means that a failed encode returns before the target file is
  // touched.
  if (!writer.write(m_image) || data.isEmpty()) {
    logLine(QStringLiteral("无法生成图像数据"));
    return false;
  }
  QString error;
  if (!VisionJson::writeAtomically(path, data, &error)) {
    logLine(QStringLiteral("保存失败: ") + error);
    return false;
  }
  logLine(QStringLiteral("保存成功: %1, 大小: %2 字节").arg(path).arg(data.size()));
  return true;
}

bool renderBoardImage(const QString& path, int columns, int rows, const std::vector<ImageCell>& cells) {
  BoardCanvas canvas(columns, rows);
  const int count = std::min<int>(int(cells.size()), columns * rows);
  for (int i = 0; i < count; ++i) canvas.drawCell(i, cells[size_t(i)].image);
  return canvas.save(path);
}

void fillBoard(const QStringList& paths, int columns, int rows, CancelToken cancel,
               Background::Progress progress, FillDone done) {
  struct Fill {
    std::shared_ptr<BoardCanvas> canvas;
    CancelToken cancel;
    Background::Progress progress;
    FillDone done;
    int total = 0;
    QMutex mutex;  // counting and reporting under one lock: counts go out in order
    int filled = 0;
    bool stopped() const { return cancel.isCancelled() || WorkerPools::isShuttingDown(); }
    void finish() {
      if (done) done(stopped() ? nullptr : canvas);
    }
  };
  const auto fill = std::make_shared<Fill>();
  fill->canvas = std::make_shared<BoardCanvas>(columns, rows);
  fill->cancel = std::move(cancel);
  fill->progress = std::move(progress);
  fill->done = std::move(done);
  fill->total = std::min<int>(int(paths.size()), std::max(columns, 0) * std::max(rows, 0));
  // With nothing to load there is no last task to finish the board, so `done` runs here, on the
  // caller's thread and before fillBoard() returns.
  if (fill->total == 0) return fill->finish();
  for (int i = 0; i < fill->total; ++i) {
    Background::post(&cellPool(), [fill, i, path = paths[i]] {
      // A stopped task skips the reading but still counts below; otherwise the total would not be
      // reached and `done` would not run.
      if (!fill->stopped()) fill->canvas->drawCell(i, makeImageCell(path).image);
      int now;
      {
        QMutexLocker lock(&fill->mutex);
        // The count is kept in a local because other tasks may raise `filled` once the lock is
        // released; only one task can see the total. `progress` runs under this lock, so a slow
        // callback holds up the other cells.
        now = ++fill->filled;
        if (fill->progress && !fill->cancel.isCancelled()) fill->progress(now, fill->total);
      }
      // The last cell in hands the board on; nobody waits for the cells.
      if (now == fill->total) fill->finish();
    });
  }
}

}  // namespace BoardComposer

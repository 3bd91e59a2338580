#include "roll/client/RollIndexImages.h"

#include <QBuffer>
#include <QMutex>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>

#include "platform/AtomicWrite.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/ImageFormats.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "roll/client/RollIds.h"

// ---- IndexImageStream ----

void IndexImageStream::yield(const QString& indexImagePath) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed || m_finished) return;
    m_queue.push_back(indexImagePath);
  }
  m_cv.notify_all();
}

void IndexImageStream::finish() {
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
  }
  m_cv.notify_all();
}

void IndexImageStream::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_finished = true;
    m_queue.clear();
  }
  m_cv.notify_all();
}

std::optional<QString> IndexImageStream::next() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return !m_queue.empty() || m_finished; });
  if (m_queue.empty()) return std::nullopt;
  QString path = std::move(m_queue.front());
  m_queue.pop_front();
  return path;
}

std::optional<QString> IndexImageStream::tryNext() {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return std::nullopt;
  QString path = std::move(m_queue.front());
  m_queue.pop_front();
  return path;
}

bool IndexImageStream::isFinished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

// ---- RollIndexAction ----

namespace {

const QString kLogPrefix = QStringLiteral("[RollIndexAction] ");

// Swift-style text of a double: "798.0", "1600.0", "799.5".
QString doubleText(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return QString::number(v, 'f', 1);
  return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// JPEG has no alpha: transparent parts go on white rather than the black a
// premultiplied conversion would give.
QImage opaque(const QImage& image) {
  if (!image.hasAlphaChannel()) return image;
  QImage out(image.size(), QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter painter(&out);
  painter.drawImage(0, 0, image);
  return out;
}

}  // namespace

const QStringList& RollIndexAction::pictureExtensions() { return ImageFormats::rollPictureExtensions(); }

bool RollIndexAction::isPictureName(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(u'.');
  if (dot <= 0) return false;  // ".jpg" alone is a hidden name without extension
  return pictureExtensions().contains(fileName.mid(dot + 1).toLower());
}

QStringList RollIndexAction::listImageFiles(const QString& folderPath) {
  // Hidden files count (a card's "._IMG_0001.JPG" too); entries are not tested for being directories.
  const FolderListing::Listing listing = FolderListing::list(folderPath, FolderListing::everything());
  if (!listing.ok()) return {};  // a part of the folder would pass for all of it
  QStringList names;
  for (const FolderListing::Entry& entry : listing.entries)
    if (isPictureName(entry.name)) names << entry.name;
  std::sort(names.begin(), names.end());  // code unit order: IMG_10 before IMG_9, upper before lower
  return names;
}

QString RollIndexAction::indexDirectoryPath(const QString& rollId, const QString& folderPath) {
  const QString parent = QFileInfo(QDir::cleanPath(folderPath)).path();
  return QDir(parent).filePath(rollId + QStringLiteral("-IDX-DIR"));
}

std::optional<QString> RollIndexAction::ensureIndexDirectory(const QString& rollId, const QString& folderPath) {
  // The id becomes a folder name beside the user's pictures.
  if (!RollIds::isValid(rollId)) {
    Log::line(QStringLiteral("❌ ") + kLogPrefix + QStringLiteral("创建索引目录失败: ") + QStringLiteral("无效的 RollId"));
    return std::nullopt;
  }
  const QString path = indexDirectoryPath(rollId, folderPath);
  const QFileInfo info(path);
  if (info.isSymLink() || (info.exists() && !info.isDir())) {
    // A link is refused like a file: index images must land beside the pictures, not where it points.
    Log::line(QStringLiteral("⚠️ ") + kLogPrefix + rollId + QStringLiteral("-IDX-DIR") + QStringLiteral(" 路径存在但不是目录"));
    return std::nullopt;
  }
  if (info.isDir()) return path;
  errno = 0;
  if (!QDir().mkpath(path)) {
    const QString reason = errno ? qt_error_string(errno) : QStringLiteral("无法创建文件夹");
    Log::line(QStringLiteral("❌ ") + kLogPrefix + QStringLiteral("创建索引目录失败: ") + reason);
    return std::nullopt;
  }
  Log::line(QStringLiteral("✅ ") + kLogPrefix + QStringLiteral("创建索引目录: ") + path);
  return path;
}

int RollIndexAction::slotCount(int processorCount) { return std::clamp(processorCount, 2, 4); }

QSize RollIndexAction::indexSize(QSize decoded) {
  double w = decoded.width();
  double h = decoded.height();
  const double longEdge = std::max(w, h);
  if (longEdge > kMaxLongEdge) {
    // The factor first, then each side: this rounding decides 1089 -> 798.
    const double factor = double(kMaxLongEdge) / longEdge;
    w *= factor;
    h *= factor;
  }
  const int ew = int(2.0 * std::floor(w / 2.0));
  const int eh = int(2.0 * std::floor(h / 2.0));
  if (ew <= 0 || eh <= 0) return {};
  return {ew, eh};
}

QImage RollIndexAction::processImageForIndex(const QString& picturePath) {
  // The index size follows the picture's own upright size; the decode only
  // needs twice the index's long edge (a scaled decode, or the embedded
  // preview when it is that large), never the full 24 MP.
  const ImageSource::Properties props = ImageSource::readProperties(picturePath);
  QSize upright(props.pixelWidth, props.pixelHeight);
  if (props.orientation >= 5 && props.orientation <= 8) upright.transpose();
  const int decodeEdge = upright.isEmpty() ? 10000 : std::min(10000, 2 * kMaxLongEdge);
  const QImage decoded = ImageSource::createThumbnail(picturePath, decodeEdge, true);
  if (decoded.isNull()) return {};
  // A decode smaller than the stated size: the stated size decides the index size.
  const QSize target = indexSize(upright.isEmpty() || decoded.width() >= upright.width() ? decoded.size() : upright);
  if (target.isEmpty()) return {};
  if (target == decoded.size()) return decoded;
  const QImage scaled = decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const double longEdge = std::max(scaled.width(), scaled.height());
  if (std::fabs(longEdge - 800.0) > 1.0) {
    Log::line(QStringLiteral("⚠️ ") + kLogPrefix + QStringLiteral("图片缩放后长边不符合要求: ") + doubleText(longEdge) +
              QStringLiteral(" (期望: ") + doubleText(800.0) + QStringLiteral(", 用户设置: ") + doubleText(1600.0) +
              QStringLiteral(")"));
  }
  return scaled;
}

bool RollIndexAction::saveIndexImage(const QImage& image, const QString& destinationPath) {
  if (image.isNull()) return false;
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(opaque(image))) return false;  // encoding fails silently
  }
  QString error;
  if (!AtomicWrite::write(destinationPath, bytes, &error)) {
    Log::line(QStringLiteral("❌ ") + kLogPrefix + QStringLiteral("保存图片失败: ") + error);
    return false;
  }
  return true;
}

bool RollIndexAction::isCompleteIndexImage(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink() || !info.isFile() || info.size() < 4) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(3);
  if (head != QByteArray("\xFF\xD8\xFF", 3)) return false;
  if (!file.seek(file.size() - 2)) return false;
  if (file.read(2) != QByteArray("\xFF\xD9", 2)) return false;
  file.close();
  const ImageSource::Properties image = ImageSource::readProperties(path);
  const int longEdge = std::max(image.pixelWidth, image.pixelHeight);
  return image.format == ImageSource::Format::jpeg && image.pixelWidth > 0 && image.pixelHeight > 0 &&
         longEdge <= kMaxLongEdge;
}

std::optional<RollSyncError> RollIndexAction::run(const QString& rollId, const QString& folderPath,
                                                  const std::shared_ptr<IndexImageStream>& stream, const Progress& progress,
                                                  const std::shared_ptr<std::atomic<bool>>& cancel) {
  Q_ASSERT(!Dispatch::isMainThread());
  const std::optional<QString> indexDir = ensureIndexDirectory(rollId, folderPath);
  if (!indexDir) return RollSyncError::fileError(QStringLiteral("无法创建索引目录"));
  // A sync killed mid-write left hidden temporaries in the folder it owns.
  FileAccess::removeStaleTemporaries(*indexDir, AtomicWrite::isTemporaryName);
  const QStringList names = listImageFiles(folderPath);
  if (names.isEmpty()) return RollSyncError::fileError(QStringLiteral("文件夹中没有图片文件"));
  const qint64 total = names.size();

  // A pool of its own per run: the slots bound the decoded pictures held at
  // once, and jobs start in listing order (first come, first served).
  Background::OwnedPool pool(slotCount(QThread::idealThreadCount()));
  auto finished = std::make_shared<std::atomic<qint64>>(0);
  // Counting and posting under one lock: the GUI thread sees the counts in order.
  auto postLock = std::make_shared<QMutex>();
  const QDir source(folderPath);
  const QDir target(*indexDir);
  for (const QString& name : names) {
    const QString sourcePath = source.filePath(name);
    const QString destination = target.filePath(name);
    Background::post(pool.get(), [=] {
      WorkerPriority::lowerCurrentThread();
      // At quit or on a cancel the remaining pictures are left for the next sync.
      if (WorkerPools::isShuttingDown() || (cancel && cancel->load())) return;
      if (isCompleteIndexImage(destination)) {
        stream->yield(destination);
      } else {
        const QImage image = processImageForIndex(sourcePath);
        if (image.isNull()) {
          Log::line(QStringLiteral("⚠️ ") + kLogPrefix + QStringLiteral("处理图片失败: ") + name);
        } else if (saveIndexImage(image, destination)) {
          stream->yield(destination);
        } else {
          Log::line(QStringLiteral("⚠️ ") + kLogPrefix + QStringLiteral("保存索引图片失败: ") + name);
        }
      }
      QMutexLocker counting(postLock.get());
      const qint64 count = ++*finished;
      if (progress) Dispatch::mainAsync([progress, count, total] { progress(count, total, double(count) / double(total)); });
    });
  }
  pool.waitForDone();
  stream->finish();
  return std::nullopt;
}

void RollIndexAction::generateIndexImages(const QString& rollId, const QString& folderPath,
                                          std::shared_ptr<IndexImageStream> stream, Progress progress, Done done) {
  // The answer is queued after the last progress block, so it arrives after it.
  Background::run(
      nullptr, nullptr,
      [rollId, folderPath, stream = std::move(stream), progress = std::move(progress)] {
        return run(rollId, folderPath, stream, progress);
      },
      std::move(done));
}

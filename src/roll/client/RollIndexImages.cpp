#include "roll/client/RollIndexImages.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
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

#include "platform/Blocking.h"
#include "platform/ImageBytes.h"
#include "platform/AtomicWrite.h"
#include "platform/Background.h"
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
}

void IndexImageStream::finish() {
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
  }
}

void IndexImageStream::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_finished = true;
    m_queue.clear();
  }
}

std::optional<QString> IndexImageStream::tryNext() {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return std::nullopt;
  QString path = std::move(m_queue.front());
  m_queue.pop_front();
  return path;
}

std::optional<QString> IndexImageStream::peek() const {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return std::nullopt;
  return m_queue.front();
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

QStringList RollIndexAction::listImageFiles(const QString& folderPath, int* undecodable) {
  if (undecodable) *undecodable = 0;
  // Hidden files count (a card's "._IMG_0001.JPG" too); entries are not tested for being directories.
  const FolderListing::Listing listing = FolderListing::list(folderPath, FolderListing::everything());
  if (!listing.ok()) return {};  // a part of the folder would pass for all of it
  QStringList names;
  for (const FolderListing::Entry& entry : listing.entries) {
    if (!isPictureName(entry.name)) continue;
    if (entry.nameDecodes()) names << entry.name;
    else if (undecodable) ++*undecodable;
  }
  std::sort(names.begin(), names.end());  // code unit order: IMG_10 before IMG_9, upper before lower
  return names;
}

QString RollIndexAction::indexDirectoryPath(const QString& rollId, const QString& folderPath) {
  const QString parent = QFileInfo(QDir::cleanPath(folderPath)).path();
  return QDir(parent).filePath(rollId + QStringLiteral("-IDX-DIR"));
}

namespace {

// A real folder at `path`, made when missing; none (and a log line) when a
// file or a link is in its place or it cannot be made. A link is refused like
// a file: index images must land beside the pictures, not where it points.
std::optional<QString> ensureRealFolder(const QString& path, const QString& label) {
  Blocking::assertAllowed("RollIndexAction: a folder made");
  const QFileInfo info(path);
  if (info.isSymLink() || (info.exists() && !info.isDir())) {
    Log::line(QStringLiteral("⚠️ ") + kLogPrefix + label + QStringLiteral(" 路径存在但不是目录"));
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

// Where the index folder could not be made and why, for the roll card.
QString indexDirectoryRefusal(const QString& rollId, const QString& folderPath) {
  const QString wanted = RollIndexAction::folderIndexPath(rollId, folderPath);
  for (const QString& step : {RollIndexAction::indexDirectoryPath(rollId, folderPath), wanted}) {
    const QFileInfo in(step);
    if (in.isSymLink() || (in.exists() && !in.isDir()))
      return QStringLiteral("无法创建索引目录“%1”：“%2”已存在，但不是文件夹").arg(wanted, step);
  }
  QString parent = QFileInfo(wanted).path();
  while (!parent.isEmpty() && parent != QLatin1String("/") && !QFileInfo(parent).isDir()) parent = QFileInfo(parent).path();
  const FileAccess::WriteCheck check = FileAccess::writeCheck(parent);
  QString why = QStringLiteral("详情见日志");
  if (check.block == FileAccess::WriteBlock::otherOwner)
    why = QStringLiteral("文件夹“%1”属于用户 %2，当前用户没有写入权限").arg(parent, FileAccess::userName(check.owner));
  else if (check.block != FileAccess::WriteBlock::none)
    why = FileAccess::userReason(check.err);
  return QStringLiteral("无法创建索引目录“%1”：%2").arg(wanted, why);
}

}  // namespace

std::optional<QString> RollIndexAction::ensureIndexDirectory(const QString& rollId, const QString& folderPath) {
  // The id becomes a folder name beside the user's pictures.
  if (!RollIds::isValid(rollId)) {
    Log::line(QStringLiteral("❌ ") + kLogPrefix + QStringLiteral("创建索引目录失败: ") + QStringLiteral("无效的 RollId"));
    return std::nullopt;
  }
  return ensureRealFolder(indexDirectoryPath(rollId, folderPath), rollId + QStringLiteral("-IDX-DIR"));
}

QString RollIndexAction::folderIndexPath(const QString& rollId, const QString& folderPath) {
  return QDir(indexDirectoryPath(rollId, folderPath)).filePath(folderKey(folderPath));
}

QString RollIndexAction::folderKey(const QString& folderPath) { return QFileInfo(QDir::cleanPath(folderPath)).fileName(); }

std::optional<QString> RollIndexAction::ensureFolderIndexDirectory(const QString& rollId, const QString& folderPath) {
  const QString key = folderKey(folderPath);
  if (key.isEmpty() || key == QStringLiteral(".") || key == QStringLiteral("..")) return std::nullopt;
  if (!ensureIndexDirectory(rollId, folderPath)) return std::nullopt;
  return ensureRealFolder(folderIndexPath(rollId, folderPath), rollId + QStringLiteral("-IDX-DIR/") + key);
}

namespace {

// Contents read in this process by the stamp they were read under: the
// folder lookup and the scan before a sync, then the index pass, read each
// picture once. Any write to a file changes its stamp.
class ReadContents {
 public:
  static ReadContents& shared() {
    static ReadContents* contents = new ReadContents;
    return *contents;
  }
  PictureContent find(const QString& path, const QString& stamp) {
    QMutexLocker locked(&m_lock);
    const auto it = m_byPath.constFind(path);
    if (it == m_byPath.constEnd() || it->first != stamp) return {};
    return it->second;
  }
  void keep(const QString& path, const QString& stamp, const PictureContent& content) {
    if (stamp.isEmpty() || content.isEmpty()) return;
    QMutexLocker locked(&m_lock);
    if (m_byPath.size() >= kKept) m_byPath.clear();  // a bound, not a policy: read again when needed
    m_byPath.insert(path, {stamp, content});
  }

 private:
  static constexpr qsizetype kKept = 50000;
  QMutex m_lock;
  QHash<QString, std::pair<QString, PictureContent>> m_byPath;
};

qint64 nanoseconds(const struct timespec& t) { return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec; }

constexpr qint64 kStampBlock = 64 * 1024;

}  // namespace

QString RollIndexAction::sourceStamp(const QString& picturePath) {
  Blocking::assertAllowed("RollIndexAction::sourceStamp");
  QFile file(picturePath);
  if (!QFileInfo(picturePath).isFile() || !file.open(QIODevice::ReadOnly)) return {};
  struct stat st {};
  if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The change time catches an edit that keeps size and modification time
  // where the file system keeps one; the first and last blocks where not.
  QCryptographicHash ends(QCryptographicHash::Sha256);
  ends.addData(file.read(kStampBlock));
  if (st.st_size > kStampBlock && file.seek(std::max<qint64>(kStampBlock, qint64(st.st_size) - kStampBlock)))
    ends.addData(file.read(kStampBlock));
  if (file.error() != QFileDevice::NoError) return {};
  return QStringLiteral("2|%1|%2|%3|%4|%5|%6")
      .arg(qint64(st.st_size))
      .arg(nanoseconds(st.st_mtim))
      .arg(nanoseconds(st.st_ctim))
      .arg(quint64(st.st_dev))
      .arg(quint64(st.st_ino))
      .arg(QString::fromLatin1(ends.result().toHex().left(32)));
}

QString RollIndexAction::madeFrom(const QString& indexImagePath) {
  return ImageBytes::jpegText(indexImagePath, QString::fromLatin1(kSourceKey));
}

QString RollIndexAction::contentHash(const QString& picturePath) { return PictureContent::of(picturePath).text(); }

QString RollIndexAction::contentOf(const QString& indexImagePath) {
  return ImageBytes::jpegText(indexImagePath, QString::fromLatin1(kContentKey));
}

PictureContent RollIndexAction::knownContent(const QString& picturePath, const QString& indexFolder) {
  // Taken before the content is read: a write meanwhile leaves this stamp stale, never a wrong content.
  const QString stamp = sourceStamp(picturePath);
  if (stamp.isEmpty()) return PictureContent::of(picturePath);
  if (!indexFolder.isEmpty()) {
    const QString index = QDir(indexFolder).filePath(QFileInfo(picturePath).fileName());
    if (FileAccess::kindOf(index) == FileAccess::Kind::regularFile && madeFrom(index) == stamp)
      if (PictureContent known = PictureContent::fromText(contentOf(index)); !known.isEmpty()) return known;
  }
  if (PictureContent read = ReadContents::shared().find(picturePath, stamp); !read.isEmpty()) return read;
  PictureContent content = PictureContent::of(picturePath);
  ReadContents::shared().keep(picturePath, stamp, content);
  return content;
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

bool RollIndexAction::saveIndexImage(const QImage& image, const QString& destinationPath, const QString& stamp,
                                     const QString& content) {
  Blocking::assertAllowed("RollIndexAction::saveIndexImage");
  if (image.isNull()) return false;
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    QImage out = opaque(image);
    if (!stamp.isEmpty()) out.setText(QString::fromLatin1(kSourceKey), stamp);
    if (!content.isEmpty()) out.setText(QString::fromLatin1(kContentKey), content);
    if (!writer.write(out)) return false;  // encoding fails silently
  }
  QString error;
  if (!AtomicWrite::write(destinationPath, bytes, &error)) {
    Log::line(QStringLiteral("❌ ") + kLogPrefix + QStringLiteral("保存图片失败: ") + error);
    return false;
  }
  return true;
}

bool RollIndexAction::isCompleteIndexImage(const QString& path) {
  Blocking::assertAllowed("RollIndexAction::isCompleteIndexImage");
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

namespace {

// The lane of every sync's index pass. No job on it waits for another.
QThreadPool* indexPool() {
  static QThreadPool* pool = WorkerPools::newPool(
      "roll-index", RollIndexAction::slotCount(QThread::idealThreadCount()), WorkerPools::Queued::drop);
  return pool;
}

// One run's count of handled pictures; the last one ends the run.
struct RunTally {
  QMutex lock;  // counting and posting under one lock: the GUI thread sees the counts in order
  int handled = 0;
};

}  // namespace

void RollIndexAction::start(const QString& rollId, const QString& folderPath, std::shared_ptr<IndexImageStream> stream,
                            Progress progress, Done done, CancelToken cancel) {
  const auto answer = [done](std::optional<RollSyncError> result) {
    if (done) Background::onMain(nullptr, [done, result] { done(result); });
  };
  Background::post(indexPool(), [=] {
    WorkerPriority::lowerCurrentThread();
    const std::optional<QString> indexDir = ensureFolderIndexDirectory(rollId, folderPath);
    if (!indexDir) return answer(RollSyncError::fileError(indexDirectoryRefusal(rollId, folderPath)));
    // A sync killed mid-write left hidden temporaries in the folder it owns.
    FileAccess::removeStaleTemporaries(*indexDir, AtomicWrite::isTemporaryName);
    const QStringList names = listImageFiles(folderPath);
    if (names.isEmpty()) return answer(RollSyncError::fileError(QStringLiteral("文件夹中没有图片文件")));
    const int total = int(names.size());
    auto tally = std::make_shared<RunTally>();
    const QDir source(folderPath);
    const QDir target(*indexDir);
    // Jobs start in listing order (first come, first served); the lane's
    // slots bound the decoded pictures held at once.
    for (const QString& name : names) {
      const QString sourcePath = source.filePath(name);
      const QString destination = target.filePath(name);
      Background::post(indexPool(), [=] {
        WorkerPriority::lowerCurrentThread();
        // At quit or on a cancel the remaining pictures are left for the next sync.
        const bool skipped = WorkerPools::isShuttingDown() || cancel.isCancelled();
        if (!skipped) renderOne(name, sourcePath, destination, *stream);
        QMutexLocker counting(&tally->lock);
        const int count = ++tally->handled;
        if (!skipped && progress)
          Background::onMain(nullptr, [progress, count, total] { progress(count, total); });
        if (count == total) {
          stream->finish();
          answer(std::nullopt);
        }
      });
    }
  });
}

void RollIndexAction::renderOne(const QString& name, const QString& sourcePath, const QString& destination,
                                IndexImageStream& stream) {
  // Reused only when made from this very picture: a sibling's picture of the
  // same name, or this one changed since, is rendered again. One made before
  // pictures were known by their content is made again once, to carry it.
  const QString stamp = sourceStamp(sourcePath);
  if (!stamp.isEmpty() && isCompleteIndexImage(destination) && madeFrom(destination) == stamp &&
      !PictureContent::fromText(contentOf(destination)).isEmpty()) {
    stream.yield(destination);
    return;
  }
  const QImage image = processImageForIndex(sourcePath);
  if (image.isNull()) {
    Log::line(QStringLiteral("⚠️ ") + kLogPrefix + QStringLiteral("处理图片失败: ") + name);
  } else if (saveIndexImage(image, destination, stamp, knownContent(sourcePath, {}).text())) {
    stream.yield(destination);
  } else {
    Log::line(QStringLiteral("⚠️ ") + kLogPrefix + QStringLiteral("保存索引图片失败: ") + name);
  }
}

void RollIndexAction::generateIndexImages(const QString& rollId, const QString& folderPath,
                                          std::shared_ptr<IndexImageStream> stream, Progress progress, Done done) {
  start(rollId, folderPath, std::move(stream), std::move(progress), std::move(done));
}

#include "browse/mode1/ImageThumbnailView1.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

#include "app/Icons.h"
#include "browse/common/ChromeWidgets.h"
#include "browse/common/SystemColors.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "services/images/ImageLoaderService.h"
#include "services/images/ThumbnailCache.h"

QString ImageThumbnailView1::cacheKey(const QString& folderPath, const QString& fileName) {
  return folderPath + QLatin1Char('/') + fileName;
}

QColor ImageThumbnailView1::tagColor(const QString& tagName) {
  const QString name = tagName.toLower();
  if (name == QLatin1String("red") || name == QStringLiteral("红色")) return SystemColors::red();
  if (name == QLatin1String("orange") || name == QStringLiteral("橙色")) return SystemColors::orange();
  if (name == QLatin1String("yellow") || name == QStringLiteral("黄色")) return SystemColors::yellow();
  if (name == QLatin1String("green") || name == QStringLiteral("绿色")) return SystemColors::green();
  if (name == QLatin1String("blue") || name == QStringLiteral("蓝色")) return SystemColors::blue();
  if (name == QLatin1String("purple") || name == QStringLiteral("紫色")) return SystemColors::purple();
  if (name == QLatin1String("gray") || name == QLatin1String("grey") || name == QStringLiteral("灰色"))
    return SystemColors::gray();
  const double hue = double(qHash(tagName) % 360u) / 360.0;
  return QColor::fromHsvF(hue, 0.7, 0.8, 1.0);
}

void ImageThumbnailView1::paintTagSwatch(QPainter& p, const QRectF& rect, const QString& tagName) {
  p.setPen(Qt::NoPen);
  p.setBrush(tagColor(tagName));
  p.drawRoundedRect(rect, 2, 2);
}

void ImageThumbnailView1::paint(QPainter& p, const QPointF& origin, const Cell& cell, int spinnerStep) {
  const QRectF frame(origin, QSizeF(kSide, kSide));
  QPainterPath clip;
  clip.addRoundedRect(frame, kCornerRadius, kCornerRadius);

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(clip);
  if (!cell.image.isNull()) {
    // Fitted into the square, aspect ratio kept.
    const QSizeF s = QSizeF(cell.image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center().x() - s.width() / 2, frame.center().y() - s.height() / 2, s.width(),
                        s.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, cell.image);
  } else {
    p.fillRect(frame, SystemColors::separator());
    if (cell.phase == Phase::loading) {
      Spinner::paintSpinner(p, QRectF(frame.center() - QPointF(10, 10), QSizeF(20, 20)), spinnerStep,
                            SystemColors::secondaryLabel());
    } else {
      const int s = 20;
      p.drawPixmap(QPointF(frame.center().x() - s / 2.0, frame.center().y() - s / 2.0),
                   Icons::pixmap(QStringLiteral("photo"), s, SystemColors::secondaryLabel(), p.device()->devicePixelRatioF()));
    }
  }
  p.restore();

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  if (cell.isSelected) {
    p.setPen(QPen(SystemColors::accent(), 2));
    p.drawRoundedRect(frame, kCornerRadius, kCornerRadius);
  }
  if (cell.isFocused) {
    p.setOpacity(0.8);
    p.setPen(QPen(QColor(Qt::yellow), 1));
    p.drawRoundedRect(frame, kCornerRadius, kCornerRadius);
  }
  p.restore();

  if (!cell.fileTags.isEmpty()) {
    const int n = int(cell.fileTags.size());
    const double rowWidth = n * kSwatchWidth + (n - 1) * kSwatchSpacing;
    double x = frame.center().x() - rowWidth / 2;
    const double y = frame.bottom() + kStackSpacing;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (const QString& tag : cell.fileTags) {
      paintTagSwatch(p, QRectF(x, y, kSwatchWidth, kSwatchHeight), tag);
      x += kSwatchWidth + kSwatchSpacing;
    }
    p.restore();
  }
}

std::pair<QImage, double> ImageThumbnailView1::loadThumbnailFromDisk(const QString& folderPath,
                                                                     const std::optional<QByteArray>& bookmarkData,
                                                                     const QString& fileName) {
  std::optional<QString> resolved;
  if (bookmarkData) {
    if (auto r = Bookmark::resolve(*bookmarkData))
      resolved = r->path;
    else
      Log::line(QStringLiteral("ImageThumbnailView - 解析书签数据失败: ") + QStringLiteral("书签指向的文件夹已不存在"));
  }
  const QString folder = resolved.value_or(folderPath);
  if (Bookmark::startAccessing(folder)) {
    const QString file = folder.endsWith(QLatin1Char('/')) ? folder + fileName : folder + QLatin1Char('/') + fileName;
    auto result = ImageLoaderService::shared().loadThumbnailSync(file);
    Bookmark::stopAccessing(folder);
    return result;
  }
  Log::line(QStringLiteral("ImageThumbnailView - 无法访问文件夹，尝试直接路径访问"));
  return ImageLoaderService::shared().loadThumbnailSync(cacheKey(folderPath, fileName));
}

// MARK: ThumbnailLoader1

ThumbnailLoader1::ThumbnailLoader1(QObject* parent) : QObject(parent), m_pool(new QThreadPool(this)) {
  // The loader itself lets three generations run at once; one more thread
  // keeps the next file's bookmark and access work ready.
  m_pool->setMaxThreadCount(ImageLoaderService::kMaxConcurrentGenerations + 1);
  m_pool->setExpiryTimeout(30000);
}

ThumbnailLoader1::~ThumbnailLoader1() {
  for (const auto& flag : std::as_const(m_pending)) flag->store(true);
  m_pool->clear();
  m_pool->waitForDone();
}

void ThumbnailLoader1::setFolder(const QString& folderPath, const std::optional<QByteArray>& bookmarkData) {
  if (folderPath == m_folderPath && bookmarkData == m_bookmarkData) return;
  m_folderPath = folderPath;
  m_bookmarkData = bookmarkData;
  ++m_generation;
  for (const auto& flag : std::as_const(m_pending)) flag->store(true);
  m_pending.clear();
  m_images.clear();
  m_failed.clear();
}

ImageThumbnailView1::Phase ThumbnailLoader1::phase(const QString& fileName) const {
  if (m_images.contains(fileName)) return ImageThumbnailView1::Phase::loaded;
  if (m_failed.contains(fileName)) return ImageThumbnailView1::Phase::failed;
  return ImageThumbnailView1::Phase::loading;
}

void ThumbnailLoader1::forget(const QString& fileName) {
  m_images.remove(fileName);
  m_failed.remove(fileName);
  if (auto flag = m_pending.take(fileName)) flag->store(true);
}

bool ThumbnailLoader1::request(const QStringList& wanted, int urgent, const QSet<QString>& retain) {
  const QSet<QString> wantedSet(wanted.begin(), wanted.end());
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (wantedSet.contains(it.key())) {
      ++it;
    } else {
      it.value()->store(true);
      it = m_pending.erase(it);
    }
  }
  for (auto it = m_images.begin(); it != m_images.end();)
    it = retain.contains(it.key()) ? std::next(it) : m_images.erase(it);
  for (auto it = m_failed.begin(); it != m_failed.end();)
    it = retain.contains(*it) ? std::next(it) : m_failed.erase(it);

  bool filled = false;
  for (int i = 0; i < wanted.size(); ++i) {
    const QString& name = wanted[i];
    if (m_images.contains(name) || m_failed.contains(name) || m_pending.contains(name)) continue;
    if (auto hit = ThumbnailCache::shared().image(ImageThumbnailView1::cacheKey(m_folderPath, name))) {
      m_images.insert(name, hit->image);
      filled = true;
      continue;
    }
    start(name, i < urgent ? 1 : 0);
  }
  return filled;
}

void ThumbnailLoader1::start(const QString& fileName, int priority) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  m_pending.insert(fileName, cancelled);
  const QString folder = m_folderPath;
  const auto bookmark = m_bookmarkData;
  const quint64 generation = m_generation;
  QPointer<ThumbnailLoader1> self(this);
  m_pool->start(
      [self, cancelled, folder, bookmark, fileName, generation] {
        if (cancelled->load()) return;  // scrolled away before it started
        const auto [image, number] = ImageThumbnailView1::loadThumbnailFromDisk(folder, bookmark, fileName);
        const QString key = ImageThumbnailView1::cacheKey(folder, fileName);
        Dispatch::mainAsync([self, cancelled, key, image, number, fileName, generation] {
          // A finished load is worth keeping even when its cell has gone.
          if (!image.isNull()) ThumbnailCache::shared().setImage(image, key, number);
          if (!self || generation != self->m_generation) return;
          auto it = self->m_pending.find(fileName);
          if (it == self->m_pending.end() || it.value() != cancelled) return;
          self->m_pending.erase(it);
          if (image.isNull())
            self->m_failed.insert(fileName);
          else
            self->m_images.insert(fileName, image);
          emit self->thumbnailReady(fileName);
        });
      },
      priority);
}

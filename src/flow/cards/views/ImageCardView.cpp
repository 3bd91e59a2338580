/*
 * Lays out and paints one image card: the picture on the lower edge of its thumbnail area, below
 * it a one-line file name followed by tag dots. thumbnailRect() is the base of all placement:
 * roundedThumbnailFor() uses it to size a pixmap with the corners already cut, and paint() draws
 * that pixmap unscaled. The pixmap is passed in each time, so the caller keeps it between frames.
 */
#include "flow/cards/views/ImageCardView.h"

#include <QCache>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>

#include "core/OneLineName.h"
#include "core/TagColor.h"

namespace {
constexpr double kCornerRadius = 10;
constexpr double kCaptionSpacing = 6;
constexpr double kCaptionHeight = 16;
}  // namespace

// The faint rounded box behind a card, drawn once per size: painted straight,
// Qt splits a fill this tall across its own threads and the GUI thread waits
// for them, which under load costs more than the whole rest of a frame.
static QPixmap placeholderFor(const QSizeF& size, qreal dpr) {
  // Shared by all cards and not locked; like other QPixmap work it belongs on the GUI thread.
  static QCache<QString, QPixmap> cache(64);
  const QSize pixels = (size * dpr).toSize();
  // The ratio is part of the key because equal pixel counts can stand for different logical sizes:
  // 220 x 160 at ratio 2 gives 440x320@2.
  const QString key = QStringLiteral("%1x%2@%3").arg(pixels.width()).arg(pixels.height()).arg(dpr);
  if (const QPixmap* hit = cache.object(key)) return *hit;
  QPixmap pixmap(pixels);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor placeholder(Qt::gray);
  placeholder.setAlphaF(0.08f);
  p.setBrush(placeholder);
  p.drawRoundedRect(QRectF(QPointF(0, 0), size), kCornerRadius, kCornerRadius);
  // Ended before the copy below, so the cached pixmap can share the data instead of duplicating
  // it. The cache owns its copy and may drop it on a later insert, which is why callers get a
  // value.
  p.end();
  cache.insert(key, new QPixmap(pixmap));
  return pixmap;
}

// A zero or negative side counts as unknown, which guards the divisions below.
static bool hasSize(const std::optional<QSizeF>& size) {
  return size && size->width() > 0 && size->height() > 0;
}

// `size` is the upright size already (the loader turns it by the file's
// orientation), so the height needs no second read of the file here.
double ImageCardView::thumbnailAreaHeight() const {
  if (!hasSize(size)) return 160;
  // Height at a width of 220: 4000 x 3000 gives 165, while 4000 x 1000 gives 55 and is raised to
  // 120.
  const double h = size->height() / size->width() * 220;
  return std::max(std::min(h, kMaxAreaHeight), 120.0);
}

// Width over height. The thumbnail's own shape is preferred, except for TIFF files, which go by
// the recorded size; without a recorded size the card counts as square.
double ImageCardView::aspectRatio(const QImage& thumbnail) const {
  if (!hasSize(size)) return 1.0;
  const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
  const bool tiff = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
  if (!tiff && !thumbnail.isNull() && thumbnail.height() > 0) return double(thumbnail.width()) / thumbnail.height();
  return size->width() / size->height();
}

// A null thumbnail yields the whole area, which paint() relies on. In a frame 220 x 200 with an
// area height of 165, area and caption take 187, so 6.5 stay free above.
QRectF ImageCardView::thumbnailRect(const QRectF& frame, const QImage& thumbnail) const {
  const double areaHeight = std::min(thumbnailAreaHeight(), frame.height() - kCaptionSpacing - kCaptionHeight);
  const double contentHeight = areaHeight + kCaptionSpacing + kCaptionHeight;
  const double top = frame.top() + std::max(0.0, (frame.height() - contentHeight) / 2);
  const QRectF area(frame.left(), top, frame.width(), areaHeight);
  if (thumbnail.isNull()) return area;
  // Fitted, not filled: the whole picture shows inside the area.
  const double ratio = aspectRatio(thumbnail);
  QSizeF fitted(area.width(), area.width() / ratio);
  // In an area 220 x 165 a ratio of 2 gives 220 x 110. A ratio of 0.5 would give 220 x 440, so the
  // height rules instead: 82.5 x 165.
  if (fitted.height() > area.height()) fitted = QSizeF(area.height() * ratio, area.height());
  return QRectF(area.center().x() - fitted.width() / 2, area.bottom() - fitted.height(), fitted.width(),
                fitted.height());
}

// Drawn at device resolution but in logical coordinates, which works because the ratio is set
// before the painter opens. A null image or empty size returns a null pixmap.
QPixmap ImageCardView::roundedThumbnail(const QImage& thumbnail, const QSizeF& size, qreal devicePixelRatio) {
  const QSize pixels = (size * devicePixelRatio).toSize();
  if (thumbnail.isNull() || pixels.isEmpty()) return {};
  QPixmap pixmap(pixels);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(QPointF(0, 0), size), kCornerRadius, kCornerRadius);
  painter.setClipPath(clip);
  painter.drawImage(QRectF(QPointF(0, 0), size), thumbnail);
  return pixmap;
}

void ImageCardView::paint(QPainter& painter, const QRectF& frame, const QPixmap& rounded,
                          const QPalette& palette) const {
  const QRectF area = thumbnailRect(frame, QImage());

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A picture that fills the area hides the box, so the box is skipped; the half unit allows for
  // rounding to whole pixels.
  const bool covered = !rounded.isNull() && rounded.deviceIndependentSize().width() >= area.width() - 0.5 &&
                       rounded.deviceIndependentSize().height() >= area.height() - 0.5;
  if (!covered) painter.drawPixmap(area.topLeft(), placeholderFor(area.size(), painter.device()->devicePixelRatioF()));
  if (!rounded.isNull()) {
    const QSizeF size = rounded.deviceIndependentSize();
    painter.drawPixmap(QPointF(area.center().x() - size.width() / 2, area.bottom() - size.height()), rounded);
  }

  QFont font = painter.font();
  // A font set in pixels reports a point size of -1, so the lower bound also covers that case.
  font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.8));
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const QRectF caption(frame.left(), area.bottom() + kCaptionSpacing, frame.width(), kCaptionHeight);
  // Exactly what the dots need: a gap of 6, then 6 wide every 8. Three tags take 6 + 16 + 6 = 28,
  // and the name is cut to leave that room.
  const double dotsWidth = tagNames.isEmpty() ? 0 : tagNames.size() * 8.0 + 4;
  const QString name = metrics.elidedText(oneLineName(QFileInfo(url.toLocalFile()).fileName()), Qt::ElideRight,
                                          std::max(0.0, caption.width() - dotsWidth));
  painter.setPen(palette.color(QPalette::Text));
  painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, name);
  double x = caption.left() + metrics.horizontalAdvance(name) + 6;
  painter.setPen(Qt::NoPen);
  for (const QString& tag : tagNames) {
    painter.setBrush(tagColor(tag));
    painter.drawEllipse(QRectF(x, caption.center().y() - 3, 6, 6));
    x += 8;
  }
  painter.restore();
}

// Without a thumbnail at hand the cached pixmap stays in use whatever its size, so the card keeps
// its picture. With one, the cached pixmap is reused only if its logical size equals the fitted
// size.
QPixmap ImageCardView::roundedThumbnailFor(const QRectF& frame, const QImage& thumbnail, const QPixmap& cached,
                                           qreal devicePixelRatio) const {
  if (thumbnail.isNull()) return cached;
  const QSizeF size = thumbnailRect(frame, thumbnail).size();
  if (!cached.isNull() && cached.deviceIndependentSize() == size) return cached;
  return roundedThumbnail(thumbnail, size, devicePixelRatio);
}

#include "browse/mode1/ImageThumbnailView1.h"

#include <QPainter>
#include <QPainterPath>

#include "core/TagColor.h"
#include "ui/Icons.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

void ImageThumbnailView1::paintTagSwatch(QPainter& p, const QRectF& rect, const QString& tagName) {
  p.setPen(Qt::NoPen);
  p.setBrush(::tagColor(tagName));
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
    } else if (cell.tooLargeSize.isValid()) {
      // Not the unreadable symbol: the file is fine, only too large to decode.
      const int s = 18;
      p.drawPixmap(QPointF(frame.center().x() - s / 2.0, frame.top() + 12),
                   Icons::pixmap(QStringLiteral("exclamationmark.triangle"), s, SystemColors::secondaryLabel(),
                                 p.device()->devicePixelRatioF()));
      QFont f = p.font();
      f.setPixelSize(10);
      p.setFont(f);
      p.setPen(SystemColors::secondaryLabel());
      const double mp = double(cell.tooLargeSize.width()) * cell.tooLargeSize.height() / 1e6;
      p.drawText(QRectF(frame.left(), frame.top() + 34, frame.width(), 34), Qt::AlignHCenter | Qt::AlignTop,
                 QStringLiteral("图像过大\n%1 MP").arg(mp, 0, 'f', 0));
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

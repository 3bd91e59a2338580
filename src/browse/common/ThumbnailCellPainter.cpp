#include "browse/common/ThumbnailCellPainter.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/ChromeWidgets.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "core/TagColor.h"
#include "ui/Icons.h"

namespace ThumbnailCellPainter {

Palette darkPalette() {
  return {LabelColors::withOpacity(LabelColors::gray(), 0.3), Qt::white, LabelColors::gray(), 16,
          LabelColors::yellow()};
}

void paintTransparencyBackdrop(QPainter& p, const QRectF& rect) {
  // Two mid greys: a picture nearly all transparent shows on a light grid and
  // on a dark one alike, whatever colour its few opaque pixels are.
  static const QImage tile = [] {
    // Two squares a side is the smallest tile that repeats without a seam. It is built on first
    // use and then shared by all calls.
    QImage t(2 * kCheckerSquare, 2 * kCheckerSquare, QImage::Format_RGB32);
    t.fill(kCheckerLight);
    for (int y = 0; y < t.height(); ++y)
      for (int x = 0; x < t.width(); ++x)
        if ((x / kCheckerSquare + y / kCheckerSquare) % 2 == 1) t.setPixelColor(x, y, kCheckerDark);
    return t;
  }();
  p.save();
  // Ties the pattern to the picture's corner; otherwise the squares would stay put while a
  // scrolled cell moves over them.
  p.setBrushOrigin(rect.topLeft());
  p.fillRect(rect, QBrush(tile));
  p.restore();
}

void paint(QPainter& p, const QPointF& origin, const Cell& cell, int spinnerStep, const Palette& palette) {
  const QRectF frame(origin, QSizeF(kSide, kSide));
  QPainterPath clip;
  clip.addRoundedRect(frame, kCornerRadius, kCornerRadius);

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(clip);
  if (!cell.image.isNull()) {
    // Fits the whole picture, enlarging small ones too: 200 by 100 fills the width and half the
    // height, centred.
    const QSizeF s = QSizeF(cell.image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target(frame.center() - QPointF(s.width() / 2, s.height() / 2), s);
    if (cell.image.hasAlphaChannel()) paintTransparencyBackdrop(p, target);
    p.drawImage(target, cell.image);
  } else {
    p.fillRect(frame, palette.placeholder);
    const qreal dpr = p.device()->devicePixelRatioF();
    // Order matters: loading hides the size notice, and the plain photo symbol is left for what
    // neither explains.
    if (cell.phase == GridThumbnailLoader::Phase::loading) {
      Spinner::paintSpinner(p, QRectF(frame.center() - QPointF(10, 10), QSizeF(20, 20)), spinnerStep, palette.spinner);
    } else if (cell.tooLargeSize.isValid()) {
      // Not the unreadable symbol: the file is fine, only too large to decode.
      const int s = 18;
      p.drawPixmap(QPointF(frame.center().x() - s / 2.0, frame.top() + 12),
                   Icons::pixmap(QStringLiteral("exclamationmark.triangle"), s, palette.symbol, dpr));
      QFont f = p.font();
      f.setPixelSize(10);
      p.setFont(f);
      p.setPen(palette.symbol);
      // The cast comes first because the product can exceed int: 50000 by 50000 is 2.5e9, shown as
      // 2500 MP.
      const double mp = double(cell.tooLargeSize.width()) * cell.tooLargeSize.height() / 1e6;
      p.drawText(QRectF(frame.left(), frame.top() + 34, frame.width(), 34), Qt::AlignHCenter | Qt::AlignTop,
                 QStringLiteral("图像过大\n%1 MP").arg(mp, 0, 'f', 0));
    } else {
      const int s = palette.symbolSide;
      p.drawPixmap(frame.center() - QPointF(s / 2.0, s / 2.0),
                   Icons::pixmap(QStringLiteral("photo"), s, palette.symbol, dpr));
    }
  }
  // Ends the rounded clip, which would cut off the outer half of the ring strokes centred on the
  // frame's edge.
  p.restore();

  if (cell.overlay) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    cell.overlay(p, frame);
    p.restore();
  }

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  if (cell.isSelected) {
    p.setPen(QPen(SystemColors::accent(), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawRoundedRect(frame, kCornerRadius, kCornerRadius);
  }
  // Drawn after the selection ring on the same path: being thinner, it leaves the accent visible
  // on both sides.
  if (cell.isFocused) {
    p.setOpacity(0.8);
    p.setPen(QPen(palette.focusRing, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawRoundedRect(frame, kCornerRadius, kCornerRadius);
  }
  p.restore();

  if (cell.fileTags.isEmpty()) return;
  const int n = int(cell.fileTags.size());
  double x = frame.center().x() - swatchRowWidth(n) / 2.0;
  // The swatches lie outside the kSide square, so the caller must leave room beneath it.
  const double y = frame.bottom() + kStackSpacing;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (const QString& tag : cell.fileTags) {
    p.setBrush(tagColor(tag));
    p.drawRoundedRect(QRectF(x, y, kSwatchWidth, kSwatchHeight), 2, 2);
    x += kSwatchWidth + kSwatchSpacing;
  }
  p.restore();
}

}  // namespace ThumbnailCellPainter

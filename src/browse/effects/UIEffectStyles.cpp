/*
 * Draws the effect styles as pure functions of frame, corner radius and progress; no state is kept
 * between calls. The streamers 001, 002 and 004 differ only in the values they hand to
 * paintStreamer, which strokes a gradient outline into an image, cuts it with a shifted copy of
 * the outline and puts a glow beneath it. Style 005 stacks three glowing white strokes built the
 * same way, while 003 strokes straight onto the target painter.
 */
#include "browse/effects/UIEffectStyles.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "browse/effects/UIEffectBrowserNotifyManager.h"

namespace {

using LabelColors::withOpacity;

QPainterPath outline(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

QPen strokePen(const QBrush& brush, double width) {
  QPen pen(brush, width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  return pen;
}

// Spreads the colours evenly from the top left to the bottom right corner: five colours stop at 0,
// 0.25, 0.5, 0.75 and 1. A single colour is put at 0, which avoids dividing by zero.
QLinearGradient diagonal(const QRectF& rect, const QList<QColor>& colors) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  for (int i = 0; i < colors.size(); ++i) g.setColorAt(colors.size() == 1 ? 0 : double(i) / (colors.size() - 1), colors[i]);
  return g;
}

// A glow: the drawn layer's shape spread outwards in the glow colour,
// fading over `radius` points.
void paintGlow(QPainter& p, const QImage& layer, const QPointF& origin, const QColor& color, double radius) {
  if (color.alphaF() <= 0 || radius <= 0) return;
  QImage tinted(layer.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.setDevicePixelRatio(layer.devicePixelRatio());
  tinted.fill(Qt::transparent);
  {
    QPainter t(&tinted);
    t.drawImage(0, 0, layer);
    // SourceIn keeps the layer's alpha and replaces its colours, so the copy has the drawn shape
    // in the glow colour alone.
    t.setCompositionMode(QPainter::CompositionMode_SourceIn);
    t.fillRect(tinted.rect(), color);
  }
  // Copies go from the farthest and faintest to the nearest and strongest. Radius 5 gives 3 steps:
  // offsets 5, 3.3 and 1.7 at opacities of about 0.12, 0.23 and 0.35, each drawn in four
  // directions.
  const int steps = std::max(2, int(std::ceil(radius / 2)));
  p.save();
  for (int i = steps; i >= 1; --i) {
    const double d = radius * i / steps;
    p.setOpacity(0.35 / steps * (steps - i + 1));
    for (const QPointF o : {QPointF(d, 0), QPointF(-d, 0), QPointF(0, d), QPointF(0, -d)}) p.drawImage(origin + o, tinted);
  }
  p.restore();
}

struct Streamer {
  QList<QColor> colors;
  double lineWidth;
  double shift;          // of the mask, both axes
  bool softMask;         // clear-white-white-clear instead of plain white
  QColor glow;
  double glowRadius;
};

// The gradient outline, seen only where the shifted copy of the outline
// lies over it, then glowing.
void paintStreamer(QPainter& p, const QRectF& rect, double radius, const Streamer& s) {
  // Where the shifted outline misses the outline nothing of either shows (a
  // step waiting at progress 0, or the sweep's ends): no layers to make. The
  // selected cell is repainted with every frame of a grid's scroll.
  const double reach = s.lineWidth / 2 + 1;
  const QRectF band = rect.adjusted(-reach, -reach, reach, reach);
  // For an 80-point square and a 10-point line the band is 92 wide, so a shift of 92 or more
  // either way draws nothing. Style 001 is therefore seen only between progress 0.27 and 0.73.
  if (!band.intersects(band.translated(s.shift, s.shift))) return;
  // Leaves room for the outer half of the stroke and the farthest glow copy, which would otherwise
  // be cut off at the image's edge.
  const double margin = s.lineWidth + s.glowRadius + 2;
  const QRectF area = rect.adjusted(-margin, -margin, margin, margin);
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  QImage layer((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  {
    QPainter l(&layer);
    l.setRenderHint(QPainter::Antialiasing);
    l.translate(-area.topLeft());
    const QPainterPath path = outline(rect, radius);
    l.strokePath(path, strokePen(diagonal(rect, s.colors), s.lineWidth));
    // DestinationIn changes only the pixels its source covers. Stroking the mask straight onto the
    // layer would leave the gradient elsewhere untouched, so the mask is first drawn into a
    // full-size image whose transparent parts erase too.
    l.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const QRectF moved = rect.translated(s.shift, s.shift);
    const QBrush mask = s.softMask ? QBrush(diagonal(moved, {Qt::transparent, Qt::white, Qt::white, Qt::transparent}))
                                   : QBrush(Qt::white);
    // Outside the moved outline nothing of the gradient stays.
    QImage maskLayer(layer.size(), QImage::Format_ARGB32_Premultiplied);
    maskLayer.setDevicePixelRatio(dpr);
    maskLayer.fill(Qt::transparent);
    {
      QPainter m(&maskLayer);
      m.setRenderHint(QPainter::Antialiasing);
      m.translate(-area.topLeft());
      m.strokePath(outline(moved, radius), strokePen(mask, s.lineWidth));
    }
    // The mask image already contains the translation; drawing it under the same transform would
    // shift it twice.
    l.resetTransform();
    l.drawImage(0, 0, maskLayer);
  }
  // The glow goes first so that the sharp streamer lies on top of it.
  paintGlow(p, layer, area.topLeft(), s.glow, s.glowRadius);
  p.drawImage(area.topLeft(), layer);
}

}  // namespace

// Reads the shared manager, so an effect played by another manager instance must be painted with
// the four-argument overload.
void UIEffectCommand::paint(QPainter& p, const QRectF& rect, double cornerRadius) const {
  paint(p, rect, cornerRadius, UIEffectBrowserNotifyManager::shared().animationProgress());
}

QString UIEffectBrowserNotify001::name() const { return QStringLiteral("温和流光效果"); }
QString UIEffectBrowserNotify001::description() const { return QStringLiteral("蓝色和青色流光，温和优雅，适合第一次播放"); }
void UIEffectBrowserNotify001::paint(QPainter& p, const QRectF& rect, double radius, double t) const {
  const QColor blue = LabelColors::blue();
  const QColor cyan(50, 173, 230);
  // The shift runs from -200 to 200 and passes 0 at half progress, when the whole outline shows;
  // on either side only the parts where the two outlines overlap remain.
  paintStreamer(p, rect, radius,
                {{withOpacity(blue, 0.8), cyan, blue, cyan, withOpacity(blue, 0.8)}, 10, 400 * t - 200, false,
                 withOpacity(blue, 0.6), 5 + 3 * t});
}

QString UIEffectBrowserNotify002::name() const { return QStringLiteral("强烈流光效果"); }
QString UIEffectBrowserNotify002::description() const { return QStringLiteral("红色、橙色、黄色流光，强烈醒目，适合后续播放"); }
void UIEffectBrowserNotify002::paint(QPainter& p, const QRectF& rect, double radius, double t) const {
  const QColor red = LabelColors::red();
  // The glow's opacity grows with the progress, so at 0 paintGlow returns without drawing.
  paintStreamer(p, rect, radius,
                {{withOpacity(red, 0.8), LabelColors::orange(), LabelColors::yellow(), LabelColors::orange(),
                  withOpacity(red, 0.8)},
                 10, 300 * t - 150, true, withOpacity(red, 0.9 * t), 6 + 4 * t});
}

QString UIEffectBrowserNotify003::name() const { return QStringLiteral("脉冲边框效果"); }
QString UIEffectBrowserNotify003::description() const { return QStringLiteral("边框脉冲闪烁效果，简单直接"); }
void UIEffectBrowserNotify003::paint(QPainter& p, const QRectF& rect, double radius, double t) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Multiplies the painter's own opacity instead of replacing it, so a dimmed caller stays dimmed.
  // At progress 0 the border still shows, at half opacity and 2 wide.
  p.setOpacity(p.opacity() * (0.5 + 0.5 * t));
  p.strokePath(outline(rect, radius), strokePen(SystemColors::accent(), 2 + 2 * t));
  p.restore();
}

QString UIEffectBrowserNotify004::name() const { return QStringLiteral("彩虹流光效果"); }
QString UIEffectBrowserNotify004::description() const { return QStringLiteral("彩虹色流光效果，绚丽多彩"); }
void UIEffectBrowserNotify004::paint(QPainter& p, const QRectF& rect, double radius, double t) const {
  using namespace LabelColors;
  // The widest sweep, -400 to 400, crosses a thumbnail fastest for a given play time.
  paintStreamer(p, rect, radius,
                {{red(), orange(), yellow(), green(), blue(), purple(), red()}, 8, 800 * t - 400, false,
                 withOpacity(purple(), 0.6), 6 + 4 * t});
}

QString UIEffectBrowserNotify005::name() const { return QStringLiteral("呼吸灯效果"); }
QString UIEffectBrowserNotify005::description() const { return QStringLiteral("黑白式呼吸灯效果，一次暗亮呼吸，持续时间1.5秒"); }
// Two parabolas that meet at 0.5: progress 0.25 gives 0.125, and 0.75 gives 0.875.
double UIEffectBrowserNotify005::intensity(double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }
void UIEffectBrowserNotify005::paint(QPainter& p, const QRectF& rect, double radius, double t) const {
  const double i = intensity(t);
  if (i <= 0) return;
  struct Layer {
    double stroke, width, glow, glowRadius;
  };
  // The widest, faintest glow comes first and the tightest, brightest last. At full intensity the
  // glow radii are 20, 12 and 6 under strokes 2, 3 and 4 wide.
  const Layer layers[] = {{0.3 * i, 2, 0.4 * i, 8 + 12 * i}, {0.6 * i, 3, 0.7 * i, 4 + 8 * i}, {0.9 * i, 4, i, 2 + 4 * i}};
  const QPainterPath path = outline(rect, radius);
  for (const Layer& l : layers) {
    const double margin = l.width + l.glowRadius + 2;
    const QRectF area = rect.adjusted(-margin, -margin, margin, margin);
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QImage layer((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
      QPainter lp(&layer);
      lp.setRenderHint(QPainter::Antialiasing);
      lp.translate(-area.topLeft());
      lp.strokePath(path, strokePen(withOpacity(Qt::white, l.stroke), l.width));
    }
    paintGlow(p, layer, area.topLeft(), withOpacity(Qt::white, l.glow), l.glowRadius);
    p.drawImage(area.topLeft(), layer);
  }
}

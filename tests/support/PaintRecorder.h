#pragma once
// What a widget paints, as a list of marks: each picture, each shape and each
// text it draws, with where it lands in the widget (after the painter's
// transform) and the painter's clip at the time. A widget is painted into
// the recorder with QWidget::render, alone (no children, no background), so
// a screen's test can ask whether what is drawn lies inside what is shown.
// For screens' tests only.
#include <QFontMetricsF>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTextItem>
#include <QWidget>
#include <optional>

namespace PaintRecorder {

struct Mark {
  enum Kind { picture, shape, text } kind;
  QRectF rect;                 // in the widget
  std::optional<QRectF> clip;  // the painter's clip, in the widget
  QString words;               // a text's
  bool fillsWidget = false;    // a shape covering the widget's whole rect (its background)
};

class Engine final : public QPaintEngine {
 public:
  Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  QList<Mark> marks;
  QSize widgetSize;

  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  Type type() const override { return QPaintEngine::User; }

  void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { add(Mark::picture, r); }
  void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    add(Mark::picture, r);
  }
  void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { add(Mark::shape, r); }
  void drawPath(const QPainterPath& path) override { add(Mark::shape, pen(path.boundingRect())); }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override {
    QPolygonF poly;
    for (int i = 0; i < count; ++i) poly << points[i];
    add(Mark::shape, pen(poly.boundingRect()));
  }
  void drawRects(const QRectF* rects, int count) override {
    for (int i = 0; i < count; ++i) add(Mark::shape, pen(rects[i]));
  }
  void drawLines(const QLineF* lines, int count) override {
    for (int i = 0; i < count; ++i) add(Mark::shape, pen(QRectF(lines[i].p1(), lines[i].p2()).normalized()));
  }
  void drawEllipse(const QRectF& r) override { add(Mark::shape, pen(r)); }
  void drawPoints(const QPointF* points, int count) override {
    for (int i = 0; i < count; ++i) add(Mark::shape, QRectF(points[i], QSizeF(1, 1)));
  }
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    const QFontMetricsF fm(item.font());
    // The ink of the glyphs: the advance wide, the ascent above the baseline
    // and the descent below.
    const QRectF r(p.x(), p.y() - fm.ascent(), fm.horizontalAdvance(item.text()), fm.ascent() + fm.descent());
    add(Mark::text, r, item.text());
  }

 private:
  // A stroke reaches half the pen's width past the geometry.
  QRectF pen(const QRectF& r) const {
    const QPainter* p = painter();
    if (!p || p->pen().style() == Qt::NoPen) return r;
    const double half = std::max(0.5, p->pen().widthF()) / 2;
    return r.adjusted(-half, -half, half, half);
  }
  void add(Mark::Kind kind, const QRectF& logical, const QString& text = {}) {
    const QPainter* p = painter();
    const QTransform t = p ? p->combinedTransform() : QTransform();
    Mark m{kind, t.mapRect(logical), std::nullopt, text};
    if (p && p->hasClipping()) m.clip = t.mapRect(p->clipBoundingRect());
    m.fillsWidget = kind == Mark::shape && m.rect.contains(QRectF(QPointF(0, 0), QSizeF(widgetSize)));
    marks << m;
  }
};

class Device final : public QPaintDevice {
 public:
  explicit Device(QSize size) : m_size(size) { m_engine.widgetSize = size; }
  QPaintEngine* paintEngine() const override { return &m_engine; }
  QList<Mark> marks() const { return m_engine.marks; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return m_size.width();
      case PdmHeight: return m_size.height();
      case PdmWidthMM: return m_size.width() * 254 / 960;
      case PdmHeightMM: return m_size.height() * 254 / 960;
      case PdmNumColors: return 0;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  QSize m_size;
  mutable Engine m_engine;
};

// What `w` paints itself (not its children).
inline QList<Mark> record(QWidget* w) {
  Device device(w->size());
  w->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
  return device.marks();
}

}  // namespace PaintRecorder

/*
 * Lays out a list of picture files as fixed-width columns on one painted scroll surface and lets
 * an item be dragged out as a file URL. relayout() turns the known picture sizes into frames in
 * m_rects and index lists per column; itemsIn() searches those for painting, hit testing and
 * thumbnail requests, so they must be rebuilt whenever the list, the column count or a size
 * changes. Sizes and pictures come from m_thumbs, whose signals lead back to a new layout or a
 * repaint. Frames are kept in content coordinates, and the scroll bar's value converts between
 * them and the viewport.
 */
#include "repertoire/views/FavPNGWaterfallView.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "core/FeatureLogManager.h"
#include "core/LabelColors.h"
#include "repertoire/FavPNGThumbnails.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {
constexpr double kPreviewSide = 60;
constexpr double kPreviewPicture = 56;
constexpr double kPreviewPad = 8;  // room for the shadow's blur and offset

// `image` scaled to fill `size` logical points at `dpr`, its corners rounded.
QImage roundedFill(const QImage& image, double size, double radius, double dpr) {
  const int side = std::max(1, int(std::lround(size * dpr)));
  // The larger ratio makes the picture cover the square, and the surplus is centred and clipped
  // away. A 200 x 100 image for a side of 56 gets scale 0.56, is drawn 112 x 56 and starts at x =
  // -28.
  const double scale = std::max(double(side) / image.width(), double(side) / image.height());
  const QSizeF drawn(image.width() * scale, image.height() * scale);
  QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, side, side), radius * dpr, radius * dpr);
  p.setClipPath(clip);
  p.drawImage(QRectF(QPointF((side - drawn.width()) / 2, (side - drawn.height()) / 2), drawn), image);
  p.end();
  // Set only after painting: the code above counts in raw pixels, and a ratio set earlier would
  // scale its coordinates a second time.
  out.setDevicePixelRatio(dpr);
  return out;
}

// Three box passes over the alpha channel: close enough to a Gaussian shadow.
void blurAlpha(QImage& image, int radius) {
  if (radius < 1) return;
  const int w = image.width(), h = image.height();
  // Shared by rows and columns, hence as long as the longer side.
  std::vector<int> line(std::max(w, h));
  auto pass = [&](bool horizontal) {
    const int outer = horizontal ? h : w, inner = horizontal ? w : h;
    for (int o = 0; o < outer; ++o) {
      auto at = [&](int i) -> QRgb& {
        return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(o))[i] : reinterpret_cast<QRgb*>(image.scanLine(i))[o];
      };
      // The old values are copied out first, because the loop below overwrites pixels that later
      // windows still have to count.
      for (int i = 0; i < inner; ++i) line[i] = qAlpha(at(i));
      int sum = 0;
      // Samples outside the image count as transparent while the divisor stays the full window.
      // With radius 2 the first window adds indexes 0 to 2 and still divides by 5.
      for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < inner ? line[i] : 0;
      for (int i = 0; i < inner; ++i) {
        const int a = sum / (2 * radius + 1);
        at(i) = qRgba(0, 0, 0, a);  // premultiplied black
        // Slides the window by one instead of adding it up anew: at i = 3 with radius 2, index 6
        // enters and index 1 leaves, which gives the window 2 to 6 for i = 4.
        const int add = i + radius + 1, drop = i - radius;
        sum += (add < inner ? line[add] : 0) - (drop >= 0 ? line[drop] : 0);
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}
}  // namespace

FavPNGWaterfallView::FavPNGWaterfallView(double fixedItemWidth, double spacing, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_itemWidth(fixedItemWidth),
      m_spacing(spacing),
      m_thumbs(new FavPNGThumbnails(this)) {
  setObjectName(QStringLiteral("favPNGWaterfall"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The item page keeps the keyboard focus (its space key).
  setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(24);
  // New sizes move the frames below them, so the layout comes first; the request picks its items
  // by frame.
  connect(m_thumbs, &FavPNGThumbnails::headersChanged, this, [this] {
    relayout();
    requestThumbnails();
    viewport()->update();
  });
  connect(m_thumbs, &FavPNGThumbnails::thumbnailsChanged, this, [this] {
    requestThumbnails();  // an answer made for an old density is asked again
    viewport()->update();
  });
  // Builds the empty column lists and the scroll range, so that painting and searching work before
  // a list is set.
  relayout();
}

FavPNGWaterfallView::~FavPNGWaterfallView() = default;

// n columns need n widths but only n - 1 gaps, so one spacing is added to the width before
// dividing. For width 876, items of 210 and spacing 8 this is 884 / 218 = 4.05, thus 4 columns,
// which take 864.
int FavPNGWaterfallView::columnCountFor(double width, double itemWidth, double spacing) {
  const double unit = itemWidth + spacing;
  // Written as a negation so that NaN is caught along with zero and negative units.
  if (!(unit > 0)) return kMinColumns;
  const double q = (width + spacing) / unit;
  if (std::isnan(q) || q < kMinColumns) return kMinColumns;
  // Tested before the conversion below, since a huge or infinite quotient does not fit an int.
  if (q >= kMaxColumns + 1) return kMaxColumns;
  return std::clamp(int(std::trunc(q)), kMinColumns, kMaxColumns);
}

// Seven files in three columns give column 1 the indexes 1 and 4. A column outside the count gets
// an empty list.
QList<int> FavPNGWaterfallView::itemsForColumn(int fileCount, int columnCount, int column) {
  QList<int> out;
  if (columnCount < 1 || column < 0 || column >= columnCount) return out;
  for (int i = column; i < fileCount; i += columnCount) out << i;
  return out;
}

// The same list again still reads the headers again (files may have been
// replaced); known sizes and pictures stay meanwhile.
void FavPNGWaterfallView::setPngFiles(const QStringList& paths) {
  m_files = paths;
  m_reportedComplete = false;
  // A pending press holds an index into the old list; kept, it could drag a different file.
  m_pressIndex = -1;
  // Must precede relayout(), which asks m_thumbs for the sizes by index.
  m_thumbs->setFiles(paths);
  relayout();
  requestThumbnails();
  viewport()->update();
}

// A finished load or failure decides first; the header counts only until then. An index out of
// range reads as a placeholder.
FavPNGWaterfallView::ItemState FavPNGWaterfallView::itemState(int index) const {
  if (index < 0 || index >= m_files.size()) return ItemState::placeholder;
  switch (m_thumbs->phase(index)) {
    case FavPNGThumbnails::Phase::loaded: return ItemState::loaded;
    case FavPNGThumbnails::Phase::failed: return ItemState::failed;
    default: break;
  }
  const auto header = m_thumbs->header(index);
  if (!header) return ItemState::placeholder;
  return header->readable() ? ItemState::sized : ItemState::failed;
}

double FavPNGWaterfallView::itemHeight(int index) const {
  const ItemState state = itemState(index);
  if (state != ItemState::sized && state != ItemState::loaded) return m_itemWidth;
  const QSize size = m_thumbs->header(index)->pixelSize;
  // Keeps the aspect: a 400 x 300 picture at width 210 becomes 157.5 high. The lower limit of 1
  // avoids a division by zero.
  return m_itemWidth * size.height() / std::max(size.width(), 1);
}

void FavPNGWaterfallView::updateColumnCount() {
  const int count = columnCountFor(viewport()->width() - 2 * kPaddingH, m_itemWidth, m_spacing);
  if (count == m_columnCount) return;
  m_columnCount = count;
  relayout();
}

// Stacks each item under the previous one of its column; heights never influence which column a
// file gets. With width 210 and spacing 8, column 1 starts at x = 12 + 218 = 230, and its first
// item at y = 9.
void FavPNGWaterfallView::relayout() {
  const int n = m_columnCount;
  m_rects.resize(m_files.size());
  m_columnItems = QVector<QVector<int>>(n);
  QVector<double> y(n, kPaddingV + kStripHeight);
  // Tracked apart from y, whose values already include the gap after the last item.
  double bottom = kPaddingV + kStripHeight;
  for (int i = 0; i < m_files.size(); ++i) {
    const int c = i % n;
    const double h = itemHeight(i);
    m_rects[i] = QRectF(kPaddingH + c * (m_itemWidth + m_spacing), y[c], m_itemWidth, h);
    m_columnItems[c].append(i);
    bottom = std::max(bottom, y[c] + h);
    y[c] += h + m_spacing;
  }
  m_contentHeight = bottom + kPaddingV;
  QScrollBar* bar = verticalScrollBar();
  const int page = viewport()->height();
  bar->setPageStep(page);
  // Stays last: a smaller range can clamp the scroll value, and Qt then calls scrollContentsBy(),
  // which reads the new frames. Rounding up keeps a fractional last row reachable.
  bar->setRange(0, std::max(0, int(std::ceil(m_contentHeight)) - page));
}

// Relies on the items of a column being in ascending order, so each column needs one binary search
// and a short walk. A frame that ends exactly at `top` is included, one that starts exactly at
// `bottom` is not.
QList<int> FavPNGWaterfallView::itemsIn(double top, double bottom) const {
  QList<int> out;
  for (const QVector<int>& column : m_columnItems) {
    // Frames of a column are stacked downwards: the first one reaching `top`.
    auto it = std::partition_point(column.begin(), column.end(),
                                   [&](int i) { return m_rects[i].bottom() < top; });
    for (; it != column.end() && m_rects[*it].top() < bottom; ++it) out << *it;
  }
  return out;
}

QList<int> FavPNGWaterfallView::visibleItems() const {
  const double top = verticalScrollBar()->value();
  return itemsIn(top, top + viewport()->height());
}

// Also true when nothing is visible, which is why paintEvent() checks for an empty list itself.
bool FavPNGWaterfallView::visibleThumbnailsLoaded() const {
  for (int i : visibleItems()) {
    const ItemState s = itemState(i);
    if (s != ItemState::loaded && s != ItemState::failed) return false;
  }
  return true;
}

void FavPNGWaterfallView::requestThumbnails() {
  const double top = verticalScrollBar()->value();
  const double vh = std::max(1, viewport()->height());
  // Row by row, so that the screen fills from the top.
  auto rowOrder = [this](QList<int> items) {
    std::sort(items.begin(), items.end(), [this](int a, int b) {
      return std::pair(m_rects[a].top(), m_rects[a].left()) < std::pair(m_rects[b].top(), m_rects[b].left());
    });
    return items;
  };
  QList<int> wanted = rowOrder(itemsIn(top, top + vh));
  // The first `urgent` entries of the list are the items on screen; the neighbours are appended
  // behind them.
  const int urgent = int(wanted.size());
  // About one screen either way, the next screen down first.
  const QList<int> below = rowOrder(itemsIn(top + vh, top + 2 * vh));
  const QList<int> above = rowOrder(itemsIn(top - vh, top));
  // An item that crosses a screen edge turns up in two bands and is taken only once, at its
  // earlier place.
  for (const QList<int>* part : {&below, &above})
    for (int i : *part)
      if (!wanted.contains(i)) wanted << i;
  m_thumbs->setTarget(m_itemWidth, devicePixelRatioF());
  m_thumbs->request(wanted, urgent);
}

QRect FavPNGWaterfallView::itemRect(int index) const {
  if (index < 0 || index >= m_rects.size()) return {};
  return m_rects[index].translated(0, -verticalScrollBar()->value()).toRect();
}

int FavPNGWaterfallView::itemAt(const QPoint& viewportPos) const {
  const double y = viewportPos.y() + verticalScrollBar()->value();
  // The one-point band only narrows the candidates; contains() then decides, so a position in a
  // gap or the padding yields -1.
  for (int i : itemsIn(y, y + 1))
    if (m_rects[i].contains(QPointF(viewportPos.x(), y))) return i;
  return -1;
}

void FavPNGWaterfallView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const double top = verticalScrollBar()->value();
  // The dirty area moves into content coordinates and the painter moves the opposite way, so the
  // frames can be used as stored.
  const QRectF dirty = QRectF(event->rect()).translated(0, top);
  p.translate(0, -top);
  const QColor placeholder = LabelColors::withOpacity(LabelColors::gray(), 0.2);
  const double dpr = devicePixelRatioF();
  for (int i : itemsIn(dirty.top(), dirty.bottom() + 1)) {
    const QRectF& frame = m_rects[i];
    if (!frame.intersects(dirty)) continue;
    const QImage image = m_thumbs->image(i);
    if (!image.isNull()) {
      const QSizeF size = QSizeF(image.size()) / dpr;
      if (std::abs(size.height() - frame.height()) > 1 || std::abs(size.width() - frame.width()) > 1) {
        p.drawImage(frame, image);  // a needle-thin picture, bounded in pixels
        continue;
      }
      // Made at the frame's pixel size: a plain copy from a device pixel.
      const QPointF at(std::round(frame.left() * dpr) / dpr, std::round((frame.top() - top) * dpr) / dpr + top);
      p.drawImage(QRectF(at, size), image);
      continue;
    }
    QPainterPath shape;
    shape.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    p.fillPath(shape, placeholder);
  }
  p.end();
  if (!m_reportedComplete && !m_files.isEmpty() && visibleThumbnailsLoaded()) {
    // Set before the signal, so that a repaint caused by a receiver does not report the same list
    // again.
    m_reportedComplete = true;
    emit visibleThumbnailsComplete();
  }
}

void FavPNGWaterfallView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateColumnCount();
  // Needed even when the column count stayed the same, because the page step and scroll range
  // depend on the viewport's height.
  relayout();
  requestThumbnails();
}

void FavPNGWaterfallView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  updateColumnCount();
  relayout();
  requestThumbnails();
}

// Frames do not depend on the scroll value, so scrolling needs no layout, only new requests and a
// full repaint.
void FavPNGWaterfallView::scrollContentsBy(int, int) {
  requestThumbnails();
  viewport()->update();
}

void FavPNGWaterfallView::mousePressEvent(QMouseEvent* event) {
  m_pressIndex = event->button() == Qt::LeftButton ? itemAt(event->position().toPoint()) : -1;
  m_pressPos = event->position().toPoint();
  // A press that hits no item is left unaccepted, so Qt passes it on to the parent widget.
  event->setAccepted(m_pressIndex >= 0);
}

void FavPNGWaterfallView::mouseMoveEvent(QMouseEvent* event) {
  if (m_pressIndex < 0 || !(event->buttons() & Qt::LeftButton)) return;
  if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance()) return;
  // Cleared before the drag starts, since QDrag::exec() runs its own event loop; one press thus
  // starts at most one drag.
  const int index = std::exchange(m_pressIndex, -1);
  startDrag(index);
}

void FavPNGWaterfallView::mouseReleaseEvent(QMouseEvent* event) {
  m_pressIndex = -1;
  event->ignore();
}

QMimeData* FavPNGWaterfallView::makeDragItem(int index) const {
  if (index < 0 || index >= m_files.size()) return nullptr;
  const QString path = m_files[index];
  FeatureLogManager::shared().log(QStringLiteral("RepertoireItemDrag"),
                                  QStringLiteral("开始拖拽: ") + QFileInfo(path).fileName(), true);
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(path)});
  return data;
}

// Paints a shadow, blurs it, then draws the tinted box and the picture or a symbol on top. The
// canvas is 60 + 2 * 8 = 76 points wide, or 152 pixels at a ratio of 2.
QPixmap FavPNGWaterfallView::dragPreview(int index) const {
  const double dpr = devicePixelRatioF();
  const double side = kPreviewSide + 2 * kPreviewPad;
  const int px = int(std::lround(side * dpr));
  const QRectF box(kPreviewPad, kPreviewPad, kPreviewSide, kPreviewSide);

  QImage shadow(px, px, QImage::Format_ARGB32_Premultiplied);
  shadow.fill(Qt::transparent);
  {
    // The inner scope ends this painter before blurAlpha() writes to the image's pixels directly.
    QPainter p(&shadow);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpr, dpr);
    QPainterPath path;
    path.addRoundedRect(box.translated(0, 2), kCornerRadius, kCornerRadius);
    p.fillPath(path, QColor(0, 0, 0, int(std::lround(0.3 * 255))));
  }
  blurAlpha(shadow, std::max(1, int(std::lround(2 * dpr))));

  QImage canvas = shadow;
  // From here on coordinates are in points; the shadow above was scaled by hand and blurred in
  // pixels.
  canvas.setDevicePixelRatio(dpr);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QColor accent = SystemColors::accent();
  QPainterPath back;
  back.addRoundedRect(box, kCornerRadius, kCornerRadius);
  p.fillPath(back, LabelColors::withOpacity(accent, 0.2));
  const QImage picture = index >= 0 && index < m_files.size() ? m_thumbs->image(index) : QImage();
  if (!picture.isNull()) {
    const QImage rounded = roundedFill(picture, kPreviewPicture, 4, dpr);
    const double inset = (kPreviewSide - kPreviewPicture) / 2;
    p.drawImage(QRectF(box.left() + inset, box.top() + inset, kPreviewPicture, kPreviewPicture), rounded);
  } else {
    const QPixmap symbol = Icons::pixmap(QStringLiteral("photo"), 24, accent, dpr);
    p.drawPixmap(QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24), symbol, QRectF(symbol.rect()));
  }
  p.end();
  return QPixmap::fromImage(canvas);
}

void FavPNGWaterfallView::startDrag(int index) {
  QMimeData* data = makeDragItem(index);
  if (!data) return;
  auto* drag = new QDrag(this);
  // The drag object takes ownership of the data.
  drag->setMimeData(data);
  const QPixmap preview = dragPreview(index);
  drag->setPixmap(preview);
  const QSizeF size = preview.deviceIndependentSize();
  // Uses the size in points, not pixels, so the pointer sits at the centre at each density.
  drag->setHotSpot(QPoint(int(size.width() / 2), int(size.height() / 2)));
  // Copy only: the item page moves the files itself on its own drop, and a
  // file manager must not take the PNG out of the bundle.
  drag->exec(Qt::CopyAction);
}

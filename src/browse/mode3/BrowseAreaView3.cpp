/*
 * Lays out, paints and handles clicks for a roll of film frames that scrolls together with one
 * painted header. relayout() turns the file list into slots and the viewport width into a row
 * length and a frame size; geometry, painting, hit testing and thumbnail requests all read those,
 * so they hold only once it has run. A picture is known by its file index in the list and by its
 * slot in the roll, and FilmRollLayout::slotOf() leads from the first to the second. A click hands
 * the file index to the callback, while selection changes arrive separately and may scroll the
 * roll.
 */
#include "browse/mode3/BrowseAreaView3.h"

#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <cmath>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "browse/common/ProfessionalStyle.h"
#include "browse/mode3/FilmFrameView3.h"
#include "platform/Log.h"
#include "services/files/RollDate.h"
#include "services/images/GridThumbnailLoader.h"

namespace {
constexpr int kHeaderTop = 12;
constexpr int kSide = 24;
constexpr int kRowsPadTop = 16;
constexpr int kRowsPadBottom = 16;
// What a frame paints around its square (rings, the dots below), as its
// repaint rectangle says.
constexpr int kTileMargin = 4;
// The dots start 2 points below the square and are 0.04 of the frame size across, so a frame of
// 100 uses 6 of these 12 points.
constexpr int kTileBelow = 12;

QFont browse3TitleFont() { return ChromeFonts::system(22, QFont::Bold); }
QFont title3Font() { return ChromeFonts::system(16); }
}  // namespace

BrowseAreaView3::BrowseAreaView3(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent)
    : BrowseScrollArea(state, std::move(onImageSelect), QStringLiteral("BrowseAreaView3 - "), parent) {
  // Narrower than six frames the roll holds fewer a row: the preview beside
  // it keeps its room.
  setMinimumWidth(FilmRollLayout::leastWidth(FilmRollLayout::kLeastPerRow) + verticalScrollBar()->sizeHint().width());
  // Sets the slots, row count and frame size before anything is painted. A framesPerRowChanged
  // sent from here has no listener yet, so the owner must read framesPerRow() once for itself.
  relayout();
}

// MARK: layout

void BrowseAreaView3::requestRollDate() {
  // The date comes from the first file of the list alone. An unchanged path returns early, so
  // repeated layouts start no new read.
  const auto& folder = m_state.originalFolderPath.get();
  const QStringList& files = m_state.imageFiles.get();
  const QString path = folder && !files.isEmpty() ? QDir(*folder).filePath(files.first()) : QString();
  if (path == m_rollDatePath) return;
  // Stored before the read starts, because the callback compares it to tell whether its answer is
  // still wanted. The old date is cleared at once so that it doesn't stand above another folder's
  // frames.
  m_rollDatePath = path;
  m_rollDate.clear();
  if (path.isEmpty()) return;
  RollDate::ofAsync(path, this, [this, path](const QString& date) {
    if (m_rollDatePath != path) return;  // another roll by now
    m_rollDate = date;
    viewport()->update();
  });
}

QString BrowseAreaView3::countText() const { return QStringLiteral("%1 张").arg(m_state.imageFiles->size()); }

int BrowseAreaView3::headerHeight() const {
  return std::max(QFontMetrics(browse3TitleFont()).height(), QFontMetrics(title3Font()).height()) + 20;
}

int BrowseAreaView3::rowsTop() const { return kHeaderTop + headerHeight() + kRowsPadTop; }

int BrowseAreaView3::contentHeight() const {
  const double cell = FilmFrameView3::Metrics{double(m_frameSize)}.totalHeight();
  // Without this case the gap term would be -1 times the row gap and take 12 points off the
  // height.
  if (m_rows == 0) return rowsTop() + kRowsPadBottom;
  // Gaps lie between rows only: at frame size 100 a cell is 106 high, so three rows take 318 + 24
  // = 342 points between the paddings.
  return rowsTop() + int(std::ceil(m_rows * cell + (m_rows - 1) * kRowGap)) + kRowsPadBottom;
}

// Gives the square alone, without the dots below it, and a null rectangle for a slot that isn't
// drawn. With six frames a row, slot 8 is row 1, column 2; at frame size 100 it lies 216 points
// right of x0 and 118 below rowsTop().
QRect BrowseAreaView3::frameRect(int slot) const {
  if (slot < 0 || slot >= slotsDrawn()) return {};
  const int row = slot / m_perRow;
  const int col = slot % m_perRow;
  const int rowWidth = m_perRow * m_frameSize + (m_perRow - 1) * kFrameGap;
  // Centres the row but never closer to the edge than kSide: six frames of 100 are 640 wide, so a
  // viewport of 800 starts them at 80.
  const int x0 = std::max(kSide, (viewport()->width() - rowWidth) / 2);
  const double cell = FilmFrameView3::Metrics{double(m_frameSize)}.totalHeight();
  // The product is cut to a whole number, not the cell height, so the rounding error stays under
  // one point however far down the row is.
  const int y = rowsTop() + int(row * (cell + kRowGap));
  return QRect(x0 + col * (m_frameSize + kFrameGap), y, m_frameSize, m_frameSize);
}

QRect BrowseAreaView3::frameRectInViewport(int slot) const {
  const QRect r = frameRect(slot);
  return r.isNull() ? r : r.translated(0, -verticalScrollBar()->value());
}

// Empty frames, gaps and the dots below a square all give -1, as does the whole area while the
// base shows something other than cells.
int BrowseAreaView3::slotAt(const QPoint& pos) const {
  if (content() != Content::cells) return -1;
  for (int s = 0; s < slotsDrawn(); ++s)
    if (m_slots[s].isFilled() && frameRectInViewport(s).contains(pos)) return s;
  return -1;
}

// The rows can offer more places than there are slots: nine rows of five hold 45, the roll 42.
// Taking the smaller number keeps m_slots[s] in range for the loops that use this bound.
int BrowseAreaView3::slotsDrawn() const { return std::min<int>(m_rows * m_perRow, int(m_slots.size())); }

// The layout works from the viewport's width, so the scroll bar is added to get the width of the
// whole widget.
int BrowseAreaView3::comfortableWidth() const {
  return FilmRollLayout::leastWidth(FilmRollLayout::kPerRow) + verticalScrollBar()->sizeHint().width();
}

// Counts against the slots of the last layout, so it can lag behind a list that has just changed.
int BrowseAreaView3::hiddenCount() const {
  return int(m_state.imageFiles->size()) - FilmRollLayout::filledCount(m_slots);
}

void BrowseAreaView3::relayout() {
  // Files are placed again only when the list differs; a mere width change keeps slots and tiles.
  // The isEmpty() test lets the first call through even for an empty list, which equals the
  // initial m_laidOutFiles.
  if (m_state.imageFiles.get() != m_laidOutFiles || m_slots.isEmpty()) {
    m_laidOutFiles = m_state.imageFiles.get();
    m_slots = FilmRollLayout::placeFiles(m_laidOutFiles);
    // Tiles are keyed by file name and removed nowhere else, so without this they would pile up
    // from list to list.
    m_tiles.clear();
  }
  requestRollDate();
  const int perRow = FilmRollLayout::framesPerRow(viewport()->width());
  m_rows = FilmRollLayout::rowCount(m_slots, perRow);
  m_frameSize = FilmRollLayout::frameSize(viewport()->width(), perRow);
  updateScrollRange();
  // The new value is stored before the signal goes out, so a listener calling framesPerRow() reads
  // the same number it was sent.
  if (perRow != m_perRow) {
    m_perRow = perRow;
    emit framesPerRowChanged(perRow);
  }
}

// MARK: thumbnails

void BrowseAreaView3::thumbnailPass() {
  // At most 42 frames: the visible ones first, every frame's image kept.
  const int top = verticalScrollBar()->value();
  // In content coordinates, to match frameRect().
  const QRect visible(0, top, viewport()->width(), viewport()->height());
  QStringList wanted, later;
  QSet<QString> retain;
  for (int s = 0; s < slotsDrawn(); ++s) {
    if (!m_slots[s].isFilled()) continue;
    const QString& name = m_slots[s].fileName;
    retain.insert(name);
    (frameRect(s).intersects(visible) ? wanted : later) << name;
  }
  // Tells the loader how many names at the head of the joined list are on screen: with 12 in view
  // and 30 outside, 42 names go out and the first 12 are urgent.
  const int urgent = int(wanted.size());
  loader().request(wanted + later, urgent, retain);
}

// The spinner turns at the centre of the square, so a small margin will do here; updateFile() has
// to cover the rings and dots too.
void BrowseAreaView3::updateSpinningCells() {
  for (int s = 0; s < slotsDrawn(); ++s)
    if (m_slots[s].isFilled() && loader().phase(m_slots[s].fileName) == GridThumbnailLoader::Phase::loading)
      viewport()->update(frameRectInViewport(s).adjusted(-2, -2, 2, 2));
}

void BrowseAreaView3::updateFile(const QString& fileName) {
  for (int s = 0; s < slotsDrawn(); ++s)
    if (m_slots[s].fileName == fileName)
      viewport()->update(frameRectInViewport(s).adjusted(-kTileMargin, -kTileMargin, kTileMargin, kTileBelow));
}

// MARK: painting

void BrowseAreaView3::paintCells(QPainter& p, const QRect& dirty) {
  const int scroll = verticalScrollBar()->value();
  const ProfessionalColors& colors = ProfessionalStyles::colors(m_state.professionalModeStyle);

  // Header: date centred, count at the trailing end, in a rounded box.
  const QRect box(kSide, kHeaderTop - scroll, viewport()->width() - 2 * kSide, headerHeight());
  if (box.intersects(dirty)) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = colors.background;
    // The factor multiplies the colour's own opacity: a background at 0.5 ends up at 0.45.
    fill.setAlphaF(fill.alphaF() * 0.9f);
    QColor outline = colors.divider;
    outline.setAlphaF(outline.alphaF() * 0.2f);
    p.setBrush(fill);
    p.setPen(QPen(outline, 1));
    // The half-point inset centres the thin outline on a pixel, which keeps it sharp under
    // antialiasing.
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setPen(Qt::white);
    const QString date = rollDateText();
    if (!date.isEmpty()) {
      p.setFont(browse3TitleFont());
      p.drawText(box, Qt::AlignCenter, date);
    }
    p.setFont(title3Font());
    p.drawText(box.adjusted(0, 0, -12, 0), Qt::AlignRight | Qt::AlignVCenter, countText());
    p.restore();
  }

  const std::optional<int> selected = m_state.selectedImageIndex.get();
  const auto& tags = m_state.fileTags.get();
  const auto& annotations = m_state.imageAnnotations.get();
  for (int s = 0; s < slotsDrawn(); ++s) {
    const QRect r = frameRectInViewport(s);
    // Tested with its margins, since the dirty area may touch only the dots below a square.
    if (!r.adjusted(-kTileMargin, -kTileMargin, kTileMargin, kTileBelow).intersects(dirty)) continue;
    const FilmRollLayout::Slot& slot = m_slots[s];
    if (!slot.isFilled()) {
      FilmFrameView3::paintEmpty(p, r);
      continue;
    }
    FilmFrameView3::Frame frame;
    // The roll has no focus of its own: the selected frame counts as focused too and gets both
    // rings.
    frame.isSelected = frame.isFocused = selected && *selected == slot.fileIndex;
    frame.isPressed = s == m_pressedSlot;
    const auto a = annotations.constFind(slot.fileName);
    if (a != annotations.constEnd()) frame.annotation = *a;
    frame.fileTags = tags.value(slot.fileName);
    frame.phase = loader().phase(slot.fileName);
    if (frame.phase == GridThumbnailLoader::Phase::loaded) frame.image = loader().image(slot.fileName);
    // Painted directly, because the spinner step isn't part of a tile's state and a stored tile
    // would show the spinner standing still.
    if (frame.phase == GridThumbnailLoader::Phase::loading) {
      FilmFrameView3::paint(p, r.topLeft(), m_frameSize, frame, m_spinnerStep);  // the spinner turns
      continue;
    }
    // The tile holds its square kTileMargin in from the corner, so drawing it that much up and
    // left puts the square back on r.
    p.drawImage(r.topLeft() - QPoint(kTileMargin, kTileMargin),
                frameTile(slot.fileName, frame, p.device()->devicePixelRatioF()));
  }
}

QImage BrowseAreaView3::frameTile(const QString& fileName, const FilmFrameView3::Frame& frame,
                                  double devicePixelRatio) {
  // The state string must name everything the painted frame depends on. A new field of Frame that
  // changes its look has to be added here, or the old tile goes on being shown. The thumbnail is
  // named by its cache key, so a newly loaded image is noticed without comparing pixels.
  QStringList marks;
  for (const QColor& c : FilmFrameView3::markColors(frame.fileTags, frame.annotation)) marks << c.name(QColor::HexArgb);
  const QString state = QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                            .arg(frame.isSelected)
                            .arg(frame.isFocused)
                            .arg(frame.isPressed)
                            .arg(int(frame.phase))
                            .arg(frame.image.cacheKey())
                            .arg(m_frameSize)
                            .arg(devicePixelRatio) +
                        marks.join(QLatin1Char(' '));
  // Inserts an empty tile for a new name, whose null image then forces a paint. There is one tile
  // a file, so a changed state replaces the former picture.
  Tile& tile = m_tiles[fileName];
  if (tile.state != state || tile.image.isNull()) {
    // The frame's rings and dots reach past its square: the margins the
    // frame's repaint rectangle gives them.
    const QSize logical(m_frameSize + 2 * kTileMargin, m_frameSize + kTileMargin + kTileBelow);
    // Sized in device pixels, painted in points: a frame of 100 needs 108 by 116 points, which at
    // a ratio of 2 is 216 by 232 pixels.
    QImage image(logical * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    FilmFrameView3::paint(painter, QPointF(kTileMargin, kTileMargin), m_frameSize, frame);
    // Ended before the image is stored, since QImage makes a full copy of an image that is still
    // being painted on.
    painter.end();
    tile = {state, image};
  }
  return tile.image;
}

// MARK: selection and scrolling

void BrowseAreaView3::handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) {
  const int count = int(m_state.imageFiles->size());
  log(QStringLiteral("选中索引变化: %1 -> %2, 图像文件数量: %3").arg(Log::indexText(oldIndex), Log::indexText(newIndex)).arg(count));
  if (!newIndex || *newIndex < 0 || *newIndex >= count) {
    log(QStringLiteral("索引无效，不滚动 - 索引: %1, 图像数量: %2").arg(Log::indexText(newIndex)).arg(count));
    return;
  }
  // Rows and scroll targets are the roll's slots, not list positions.
  const int newSlot = FilmRollLayout::slotOf(m_slots, *newIndex);
  // A file can be in the list and have no frame, as those hiddenCount() counts.
  if (newSlot < 0) {
    log(QStringLiteral("图像不在胶片中，不滚动 - 索引: %1").arg(*newIndex));
    return;
  }
  // Stays empty both when nothing was selected before and when the old file has no frame.
  std::optional<int> oldSlot;
  if (oldIndex && *oldIndex >= 0) {
    const int s = FilmRollLayout::slotOf(m_slots, *oldIndex);
    if (s >= 0) oldSlot = s;
  }
  using GridScrollRules::Reason;
  const auto d = GridScrollRules::keepInView(oldSlot, newSlot, FilmRollLayout::kSlots, keepSpan(newSlot), viewSpan());
  if (d.reason == Reason::first) {
    log(QStringLiteral("首次加载，居中滚动到索引: %1").arg(*newIndex));
    scrollToSlot(newSlot, d.anchor);
    return;
  }
  // Reading *oldSlot below needs an empty oldSlot to have been answered with Reason::first, which
  // returned above. With six a row, going from slot 13 to 20 is row 2 to row 3.
  const int n = newSlot / m_perRow;
  const int o = *oldSlot / m_perRow;
  const QString direction = *oldSlot < newSlot ? QStringLiteral("向下") : QStringLiteral("向上");
  log(QStringLiteral("导航方向: %1, 从行%2到行%3").arg(direction).arg(o).arg(n));
  // Used for the log texts only; whether to scroll is already settled in d.
  const auto [first, last] = rowsOnScreen();
  if (d.reason == Reason::inWindow) {
    log(n == o ? QStringLiteral("同行导航，不滚动")
               : QStringLiteral("精确边缘检测：目标行%1在可视区域内(%2-%3)，方向%4，只移动光标，不滚动")
                     .arg(n).arg(first).arg(last).arg(direction));
    return;
  }
  log(QStringLiteral("精确边缘检测：目标行%1不在可视区域内(%2-%3)，方向%4，触发滚动到索引: %5")
          .arg(n).arg(first).arg(last).arg(direction).arg(*newIndex));
  scrollToSlot(newSlot, d.anchor);
}

void BrowseAreaView3::handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) {
  log(QStringLiteral("图像文件列表更新: %1 -> %2").arg(oldFiles.size()).arg(newFiles.size()));
  // The guarded pointer turns null if the view is destroyed before the callback runs. The slot is
  // looked up inside the callback, so it fits the layout of that moment.
  QPointer<BrowseAreaView3> self(this);
  scrollAfterListChange(newFiles, [self](int index) {
    if (!self) return;
    const int slot = FilmRollLayout::slotOf(self->m_slots, index);
    if (slot >= 0) self->scrollToSlot(slot, GridScrollRules::Anchor::center);
  });
}

GridScrollRules::Span BrowseAreaView3::keepSpan(int slot) const {
  const QRect r = frameRect(slot);
  if (r.isNull()) return {};
  const int row = slot / m_perRow;
  const int cellBottom = r.top() + int(std::ceil(FilmFrameView3::Metrics{double(m_frameSize)}.totalHeight()));
  // At frame size 100 a middle row whose squares start at 300 spans 294 to 412: its 106-point cell
  // and 6 points on either side. A single row is first and last at once and spans the whole
  // content.
  return {row == 0 ? 0 : r.top() - kRowGap / 2, row == m_rows - 1 ? contentHeight() : cellBottom + kRowGap / 2};
}

std::optional<BrowseScrollArea::SelectionPlace> BrowseAreaView3::selectionPlace() const {
  const std::optional<int> index = m_state.selectedImageIndex.get();
  if (!index || *index < 0) return std::nullopt;
  const int slot = FilmRollLayout::slotOf(m_slots, *index);
  if (slot < 0) return std::nullopt;
  const GridScrollRules::Span span = keepSpan(slot);
  if (span.height() <= 0) return std::nullopt;
  return SelectionPlace{slot, span};
}

std::pair<int, int> BrowseAreaView3::rowsOnScreen() const {
  // Counts only rows wholly in view, dots included. With cells of 106 and row tops at 74, 192, 310
  // and 428, a view from 100 to 420 gives {1, 2}. If no row fits, last is first - 1.
  const GridScrollRules::Span view = viewSpan();
  const double cell = FilmFrameView3::Metrics{double(m_frameSize)}.totalHeight();
  int first = 0;
  while (first < m_rows && frameRect(first * m_perRow).top() < view.top) ++first;
  int last = first - 1;
  while (last + 1 < m_rows && frameRect((last + 1) * m_perRow).top() + cell <= view.bottom) ++last;
  return {first, last};
}

void BrowseAreaView3::scrollToSlot(int slot, GridScrollRules::Anchor anchor) {
  // The whole span is anchored, not the bare square, so the dots and the room around the row count
  // towards the position.
  const GridScrollRules::Span span = keepSpan(slot);
  if (span.height() <= 0) return;
  scrollToY(GridScrollRules::scrollPosition(anchor, span, viewport()->height()), {slot, anchor});
}

// MARK: input

void BrowseAreaView3::setPressed(int slot) {
  if (slot == m_pressedSlot) return;
  const auto logPress = [this](int s, bool on) {
    if (s < 0) return;
    Log::line(QStringLiteral("🎯 FilmFrameView3 - 按压状态变化: ") + (on ? QStringLiteral("true") : QStringLiteral("false")) +
              QStringLiteral(", 文件名: ") + m_slots[s].fileName);
    viewport()->update(frameRectInViewport(s).adjusted(-kTileMargin, -kTileMargin, kTileMargin, kTileBelow));
  };
  // The new slot is stored first, then the old frame is released and the new one pressed, each
  // with its own log line and repaint; -1 stands for no frame and is skipped.
  const int old = m_pressedSlot;
  m_pressedSlot = slot;
  logPress(old, false);
  logPress(slot, true);
}

void BrowseAreaView3::mousePressEvent(QMouseEvent* e) {
  setPressed(e->button() == Qt::LeftButton ? slotAt(e->position().toPoint()) : -1);
}

void BrowseAreaView3::mouseReleaseEvent(QMouseEvent* e) {
  // Read before setPressed(-1) clears it. A click counts only if the left button comes up over the
  // slot it went down on, so dragging off the frame cancels it.
  const int pressed = m_pressedSlot;
  setPressed(-1);
  if (e->button() != Qt::LeftButton || pressed < 0 || slotAt(e->position().toPoint()) != pressed) return;
  // A copy, so index and name stay valid even if the callback leads to a relayout that replaces
  // m_slots.
  const FilmRollLayout::Slot slot = m_slots[pressed];
  Log::line(QStringLiteral("🎯 FilmFrameView3 - Button点击事件触发，文件名: ") + slot.fileName);
  frameTapped(slot.fileIndex, slot.fileName);
}

void BrowseAreaView3::frameTapped(int fileIndex, const QString& fileName) {
  Log::line(QStringLiteral("🎯 BrowseAreaView3 - 收到点击事件，原始索引: %1, 文件名: ").arg(fileIndex) + fileName);
  // The view doesn't change the selection itself; it passes on the position in the file list, not
  // the slot.
  if (m_onImageSelect) m_onImageSelect(fileIndex);
}

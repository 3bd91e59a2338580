/*
 * Lays out and drives one scrolling surface in content coordinates, where y grows from the top of
 * the page and the scroll bar's value is the offset to the viewport. Signals from the session and
 * the selection lead to relayout, which rebuilds the sections, frames and click zones from the
 * model, sets the scroll range and then calls afterViewportMove. That step, also run on each
 * scroll, asks the session for more cards and both loaders for thumbnails near the viewport. Frame
 * i belongs to item i of the shown list, a pairing that layout, paging, thumbnail requests and
 * painting share.
 */
#include "flow/views/FlowScrollArea.h"

#include <QDir>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "flow/views/FlowScrollAreaCards.h"
#include "flow/FlowSortControls.h"
#include "flow/views/FlowView.h"
#include "flow/PropertyLabelView.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/cards/views/TopicCoverView.h"
#include "platform/BackgroundAnswers.h"
#include "services/images/GridThumbnailLoader.h"

namespace {
constexpr double kGridCell = TopicCoverView::kWidth;
constexpr double kGridSpacing = 16;
constexpr double kInfoRowHeight = 18;
// Cover, a gap of 6, then the info row of 18. The folder painting repeats the 6 and the 18 as
// literals, so change them together.
constexpr double kCellHeight = TopicCoverView::kHeight + 6 + kInfoRowHeight;
constexpr double kHeaderHeight = 28;
}  // namespace

FlowScrollArea::FlowScrollArea(FlowView& flow, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_flow(flow),
      m_session(flow.session()),
      m_model(flow.model()),
      m_imageLoader(new GridThumbnailLoader(this)),
      m_coverLoader(new GridThumbnailLoader(this)) {
  setObjectName(QStringLiteral("flowScrollArea"));
  // HOME's covers and the flow's cards are the whole of what these screens
  // wait for, and they take no held keys: they decode at the GUI thread's
  // priority (below it, beside busy processes, a reader scrolling at a
  // reading pace saw about one card in five with its picture).
  m_coverLoader->setBelowGuiThread(false);
  m_imageLoader->setBelowGuiThread(false);
  setFrameShape(QFrame::NoFrame);
  // The layout is fitted to the viewport's width, so there is no sideways range to offer.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The card host filters this widget's key events, so it must be able to take the focus by click
  // and by Tab.
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent fills the whole viewport with the base colour itself.
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(40);

  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int value) { m_session.handleNativeScrollOffset(value); });
  // The same folder listed again keeps its names, not always its files.
  connect(&flow.session(), &FlowSession::listedAnew, this, [this] {
    m_imageLoader->forgetAll();
    m_coverLoader->forgetAll();
  });
  // content drops what belongs to the old list: loader folders, scaled pixmaps and the kept
  // masonry height. The grow relayouts below keep all three, so the page does not lose height or
  // pictures when more cards are built.
  connect(&flow.session(), &FlowSession::contentChanged, this, [this] { relayout(Change::content); });
  connect(&flow.session(), &FlowSession::visibleCountChanged, this, [this] { relayout(Change::grow); });
  connect(&flow.session(), &FlowSession::scrollToTopRequested, this, [this] { scrollToOffset(0, true); });
  connect(&flow.session(), &FlowSession::scrollToPositionRequested, this, [this](double v) { scrollToOffset(v, true); });
  // Selection mode changes the text of the select button, hence its width and the place of the
  // button after it; a plain repaint would leave the zones behind.
  connect(&FoldCardSelectionManager::shared(), &Observable::changed, this, [this] { relayout(Change::grow); });
  // The empty state's text; the lists and modes relayout through contentChanged.
  m_model.observe(this, {FlowModel::Field::homePath, FlowModel::Field::loadError}, [this] { m_repaint.request(); });
  // A burst of finished thumbnails costs little here: Qt merges pending update() calls into one
  // paint.
  auto repaint = [this] { viewport()->update(); };
  connect(m_imageLoader, &GridThumbnailLoader::thumbnailReady, this, repaint);
  connect(m_coverLoader, &GridThumbnailLoader::thumbnailReady, this, repaint);
  // Created last. Its constructor sets the shape of both loaders and filters the viewport, and its
  // own contentChanged slot then runs after the relayout connected above, so the hover is cleared
  // against the new frames.
  m_cards = new FlowCardHost(*this, flow);
}

// The card host filters the viewport's events; it goes first, so that the
// viewport's own teardown never reaches it through a half-destroyed area.
FlowScrollArea::~FlowScrollArea() { delete m_cards; }

// Falls back to the session's root while no current folder is set. relayout gives the result to
// both loaders.
QString FlowScrollArea::shownFolder() const {
  return m_model.currentFolderURL->has_value() ? m_model.currentFolderURL.get()->toLocalFile() : m_session.rootURL().toLocalFile();
}

// Makes the key used for both loaders and for m_cardPixmaps: with the folder /p, the file
// /p/a/b.jpg becomes a/b.jpg. One base serves covers and cards alike because relayout sets the
// same folder on both loaders.
QString FlowScrollArea::relativeName(const QString& path) const {
  return QDir(m_imageLoader->folderPath()).relativeFilePath(path);
}

// Zones live until the next relayout. Clicks and activate both take the first match in insertion
// order, so rects should not overlap and names should differ; that is why the two restore buttons
// of flow mode have separate names.
void FlowScrollArea::addZone(const QRectF& rect, const QString& name, std::function<void()> action) {
  m_zones.append({rect, name, std::move(action)});
}

bool FlowScrollArea::activate(const QString& zoneName) {
  for (const HotZone& zone : std::as_const(m_zones))
    if (zone.name == zoneName) {
      // Relayout clears m_zones, which would destroy the stored function while it is still
      // running.
      const auto action = zone.action;  // the action may relayout
      action();
      return true;
    }
  return false;
}

// Rebuilds all geometry from the top down: each section starts at the running y and hands back the
// y below itself. The grow and width changes take the same path here; for width, resizeEvent has
// already reset the masonry height.
void FlowScrollArea::relayout(Change change) {
  const double width = viewport()->width();
  // Scaled pixmaps are keyed by name relative to the folder, so the same name may now mean another
  // picture. Clearing m_reportedComplete lets visibleThumbnailsComplete be emitted once more for
  // the new content.
  if (change == Change::content) {
    const QString folder = shownFolder();
    m_imageLoader->setFolder(folder, std::nullopt);
    m_coverLoader->setFolder(folder, std::nullopt);
    m_reportedComplete = false;
    m_cardPixmaps.clear();
    m_incrementalHeight = 0;  // a new list is a new masonry
  }
  m_sections.clear();
  m_zones.clear();
  m_keywordLabels.clear();
  m_folderCells.clear();
  m_imageFrames.clear();
  // A null rect stands for an absent section: it is not valid and intersects nothing, so painting
  // skips it without a further flag.
  m_folderHeader = m_imageHeader = m_imageDivider = m_footer = m_keywordRow = QRectF();

  // Flow mode counts as something to show even without images, because its footer holds a button
  // that leaves the mode.
  const bool nothing = m_model.topicFolders->isEmpty() && m_model.imageItems->isEmpty() && !m_model.isFlowMode &&
                       m_model.propertyCards->isEmpty();
  double y = 0;
  if (nothing) {
    m_sections << Section::empty;
    // paintEmptyState draws from this top downwards and needs 176 of the 200 reserved below it.
    m_emptyTop = 80;
    y = 80 + 200;
  } else {
    if (!m_model.propertyCards->isEmpty()) {
      m_sections << Section::keywords;
      // The row spans 16 to 66, so labels are centred on 41 and the next section starts from 82.
      // Labels are not wrapped; those running past the width are clipped when painted.
      m_keywordRow = QRectF(0, 16, width, 50);
      double x = 16;
      for (const PropertyCard& card : m_model.propertyCards.get()) {
        const QSizeF size = PropertyLabelView{card}.sizeHint(font());
        m_keywordLabels << QRectF(x, m_keywordRow.center().y() - size.height() / 2, size.width(), size.height());
        x += size.width() + 8;
      }
      y = m_keywordRow.bottom() + 16;
    }
    if (!m_model.topicFolders->isEmpty()) {
      m_sections << Section::folders;
      y = layoutFolders(y, width);
    }
    if (!m_model.imageItems->isEmpty() || m_model.isFlowMode) {
      m_sections << Section::images;
      y = layoutImages(y, width);
    }
    if (m_model.isFlowMode) {
      m_sections << Section::footer;
      // The height is a rule of 1, a gap of 12, 26 for the button and 20 below, 59 in all. The
      // button's offset of 13 is the rule plus the gap.
      m_footer = QRectF(0, y + 16, width, 1 + 12 + 26 + 20);
      const double w = capsuleWidth(font(), QStringLiteral("恢复"));
      addZone(QRectF(width / 2 - w / 2, m_footer.top() + 13, w, 24), QStringLiteral("footerRestore"),
              [this] { m_session.exitFlowMode(); });
      y = m_footer.bottom();
    }
  }
  m_contentHeight = y;
  const int vh = viewport()->height();
  verticalScrollBar()->setPageStep(vh);
  // Rounding up keeps the last fraction of a point reachable: content of 1000.2 in a viewport of
  // 600 gives a maximum of 401. Content shorter than the viewport gives 0. Setting the range may
  // clamp the value and so scroll at once, which is why the sections are complete by now.
  verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_contentHeight)) - vh));
  viewport()->update();
  // Needs the new frames and the new range, so it comes last.
  afterViewportMove();
}

double FlowScrollArea::layoutFolders(double y, double width) {
  auto& selection = FoldCardSelectionManager::shared();
  m_folderHeader = QRectF(16, y + 16, width - 32, kHeaderHeight);
  // Must stay the font paintHeaderTitle uses, 1.3 times the size and bold, since the first button
  // is placed after the measured icon and title.
  QFont titleFont = font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  const QFontMetricsF title(titleFont);
  const QString titleText = m_model.isFlowMode ? QStringLiteral("流动模式") : QStringLiteral("文件夹");
  double x = m_folderHeader.left() + title.horizontalAdvance(QStringLiteral("📁")) + 8 +
             title.horizontalAdvance(titleText) + 16;
  // The text serves to measure the width and is not stored; paintZones picks the drawn text by the
  // zone's name. A changed label has to be changed in both places.
  auto button = [&](const QString& name, const QString& text, std::function<void()> action) {
    const double w = capsuleWidth(font(), text);
    addZone(QRectF(x, m_folderHeader.center().y() - 12, w, 24), name, std::move(action));
    x += w + 8;
  };
  if (m_model.isFlowMode) {
    button(QStringLiteral("restore"), QStringLiteral("恢复"), [this] { m_session.exitFlowMode(); });
  } else {
    button(QStringLiteral("select"), selection.isSelectionMode ? QStringLiteral("✓ 取消选择") : QStringLiteral("○ 选择"),
           [] {
             auto& s = FoldCardSelectionManager::shared();
             s.toggleSelectionMode();
           });
    button(QStringLiteral("flow"), QStringLiteral("流动"), [this] { m_session.enterFlowMode(); });
  }
  y = m_folderHeader.bottom();
  // In flow mode the section is just its header, without a card grid.
  if (m_model.isFlowMode) return y;

  // n cells have n - 1 gaps, so one extra spacing is added to the available width to make the
  // division come out even. At least one column is kept, however narrow the viewport.
  const int columns = std::max(1, int(std::floor((width - 32 + kGridSpacing) / (kGridCell + kGridSpacing))));
  const double gridWidth = columns * kGridCell + (columns - 1) * kGridSpacing;
  // Centres the grid, but keeps a margin of 16 when a single column is wider than the space.
  const double left = std::max(16.0, (width - gridWidth) / 2);
  y += 12;
  for (int i = 0; i < m_model.topicFolders->size(); ++i) {
    const int row = i / columns, column = i % columns;
    m_folderCells << QRectF(left + column * (kGridCell + kGridSpacing), y + row * (kCellHeight + kGridSpacing),
                            kGridCell, kCellHeight);
  }
  // Division rounded up: 7 folders in 3 columns give (7 + 2) / 3 = 3 rows, and folder 5 sits in
  // row 1, column 2. The last row has no spacing after it.
  const int rows = int((m_model.topicFolders->size() + columns - 1) / columns);
  return y + rows * kCellHeight + std::max(0, rows - 1) * kGridSpacing + 16;
}

// With folders ending at 500, the divider lies at 500, the header at 521 to 549 and the cards
// start at 561. Without folders or keyword cards above, there is no divider and the header starts
// 16 below y.
double FlowScrollArea::layoutImages(double y, double width) {
  if (!m_model.topicFolders->isEmpty() || !m_model.propertyCards->isEmpty()) {
    m_imageDivider = QRectF(16, y, width - 32, 1);
    y += 1 + 12;
  }
  y += m_model.topicFolders->isEmpty() ? 16 : 8;
  m_imageHeader = QRectF(16, y, width - 32, kHeaderHeight);
  const FlowSortControls controls{&m_session.sortManager()};
  const QList<QRectF> buttons = controls.buttonRects(font(), m_imageHeader);
  // Pairs rects with sort types by index, so buttonRects must follow the order of allSortTypes and
  // return no more entries than it has. These zones take the clicks; FlowSortControls paints the
  // buttons.
  for (int i = 0; i < buttons.size(); ++i) {
    const SortType type = allSortTypes()[i];
    addZone(buttons[i], QStringLiteral("sort:") + rawValue(type), [this, type] {
      m_session.sortManager().selectSortType(type);
      m_session.applySorting();
    });
  }
  y = m_imageHeader.bottom() + 12;

  const QList<ImageItem>& list = m_session.shownList();
  // Takes a prefix of the shown list, which keeps frame i and item i together. The clamp matters
  // because a negative length would make mid() return the rest of the list.
  const QList<ImageItem> built = list.mid(0, std::clamp<qsizetype>(m_model.visibleCount, 0, list.size()));
  const double masonryWidth = std::max(0.0, width - 32);
  double tallest = 0;
  m_imageFrames = m_masonry.frames(built, masonryWidth, true, &tallest);
  m_masonryLeft = 16;
  m_masonryTop = y;
  // The masonry's frames start at its own origin; from here on they are content coordinates like
  // the other rects.
  for (QRectF& frame : m_imageFrames) frame.translate(m_masonryLeft, m_masonryTop);
  // The masonry never shrinks while its list grows.
  m_incrementalHeight = std::max(m_incrementalHeight, tallest);
  return y + m_incrementalHeight + 1 + 16;
}

void FlowScrollArea::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const double width = std::max(0.0, double(viewport()->width()) - 32);
  const int columns = m_masonry.columnCount(width);
  const bool widthChanged = width != m_availableWidth;
  // Zero columns means no width has been measured yet, so the first layout does not count as an
  // expansion.
  const bool firstMeasure = m_lastColumns == 0;
  // Stored before relayout, whose new range can show or hide the scroll bar and so bring another
  // resize with a different width.
  m_availableWidth = width;
  if (widthChanged) {
    const int previous = m_lastColumns;
    m_lastColumns = columns;
    m_incrementalHeight = 0;  // a width change lets the height follow the new columns
    relayout(Change::width);
    if (!firstMeasure && columns > previous) m_session.loadMoreAfterWidthExpansion();
  } else {
    // The height alone changed; page step, range and the cards in view still depend on it.
    relayout(Change::grow);
  }
}

// The deltas are not needed: painting translates by the scroll bar's current value, so a repaint
// moves everything.
void FlowScrollArea::scrollContentsBy(int, int) {
  viewport()->update();
  afterViewportMove();
}

QList<int> FlowScrollArea::visibleImageIndexes() const {
  const QRectF visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
  QList<int> result;
  for (int i = 0; i < m_imageFrames.size(); ++i)
    if (m_imageFrames[i].intersects(visible)) result << i;
  return result;
}

void FlowScrollArea::afterViewportMove() {
  // Asking for more can change the visible count, whose signal relayouts and comes back here. The
  // flag ends that nested call; the outer one goes on to request thumbnails for the new frames.
  if (m_inViewportMove) return;
  m_inViewportMove = true;
  // Paging: the cards coming into view (and a little below) ask for more.
  const double top = verticalScrollBar()->value();
  // Reaches 200 below the viewport: at offset 1000 with a height of 600 it spans 1000 to 1800.
  const QRectF near(0, top, viewport()->width(), viewport()->height() + 200);
  int last = -1;
  for (int i = 0; i < m_imageFrames.size(); ++i)
    if (m_imageFrames[i].intersects(near)) last = std::max(last, i);
  const QList<ImageItem>& list = m_session.shownList();
  // Compared at the end: if the count rose, the check is queued again, and it stops once a pass
  // adds no cards.
  const int before = m_model.visibleCount;
  if (last >= 0 && last < list.size()) m_session.loadMoreIfNeeded(list[last].url);
  requestThumbnails();
  m_inViewportMove = false;
  // The new page may itself end on screen (a tall window): look again.
  if (m_model.visibleCount != before)
    Background::onMain(this, [this] { afterViewportMove(); });
}

void FlowScrollArea::requestThumbnails() {
  const double top = verticalScrollBar()->value();
  const double vh = viewport()->height();
  const QRectF visible(0, top, viewport()->width(), vh);
  // Half a screen above and one screen below the visible part: at offset 1000 with a height of 600
  // it covers 700 to 2200.
  const QRectF ahead(0, top - vh / 2, viewport()->width(), vh * 2.5);
  const QList<ImageItem>& list = m_session.shownList();
  // Relayouts come here without any movement; they keep the last direction.
  if (top != m_thumbnailsTop) m_scrollingUp = top < m_thumbnailsTop;
  m_thumbnailsTop = top;

  // A visible card ranks by how long it will stay: how far along the way
  // the stream moves it lies. The oldest card asked is the one about to
  // leave; its decode would land after it has gone.
  QStringList urgent, later;
  QHash<QString, qint64> ranks;
  for (int i = 0; i < m_imageFrames.size() && i < list.size(); ++i) {
    const QRectF& frame = m_imageFrames[i];
    if (frame.intersects(visible)) {
      urgent << relativeName(list[i].url.toLocalFile());
      // A longer stay gives the larger number. Scrolling down, a bottom of 1500 outranks 1100;
      // scrolling up, a top of 900 gives -900, which outranks -1400.
      ranks.insert(urgent.last(), m_scrollingUp ? -qint64(frame.top()) : qint64(frame.bottom()));
    } else if (frame.intersects(ahead)) {
      later << relativeName(list[i].url.toLocalFile());
    }
  }
  // Visible names come first, so the urgent count passed to the request marks where they end.
  // Scaled pixmaps of cards outside both groups are dropped, which bounds m_cardPixmaps to the
  // cards near the screen.
  const QStringList wanted = urgent + later;
  const QSet<QString> keep(wanted.begin(), wanted.end());
  for (auto it = m_cardPixmaps.begin(); it != m_cardPixmaps.end();)
    it = keep.contains(it.key()) ? std::next(it) : m_cardPixmaps.erase(it);
  m_imageLoader->request(wanted, int(urgent.size()), keep, QString(), ranks);

  // Covers are not split into visible and later: those of all folder cells within the ahead area
  // count as urgent.
  QStringList covers;
  for (int i = 0; i < m_folderCells.size() && i < m_model.topicFolders->size(); ++i) {
    if (!m_folderCells[i].intersects(ahead)) continue;
    const TopicFolder& f = m_model.topicFolders.get()[i];
    for (const auto& cover : {f.coverLeft, f.coverRight})
      if (cover) covers << relativeName(cover->toLocalFile());
  }
  m_coverLoader->request(covers, int(covers.size()), QSet<QString>(covers.begin(), covers.end()));
}

void FlowScrollArea::scrollToOffset(double offset, bool animated) {
  // The sign is dropped, so -350.6 and 350.6 both mean 351 below the top, then limited to the
  // scroll range.
  const int target = std::clamp(int(std::lround(std::abs(offset))), 0, verticalScrollBar()->maximum());
  if (!animated) {
    verticalScrollBar()->setValue(target);
    return;
  }
  // One animation is made on first use and reused. Stopping it before reading the current value
  // lets a new request take over from wherever the last one had got to.
  if (!m_scrollAnimation) m_scrollAnimation = new QPropertyAnimation(verticalScrollBar(), "value", this);
  m_scrollAnimation->stop();
  m_scrollAnimation->setDuration(300);
  m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  m_scrollAnimation->setStartValue(verticalScrollBar()->value());
  m_scrollAnimation->setEndValue(target);
  m_scrollAnimation->start();
}

// Takes content coordinates and hits the cover alone: the 24 at the bottom of the cell, gap and
// info row, are cut off. Gives -1 when no cover is hit.
int FlowScrollArea::folderCellAt(const QPointF& p) const {
  for (int i = 0; i < m_folderCells.size(); ++i)
    if (m_folderCells[i].adjusted(0, 0, 0, -(kCellHeight - TopicCoverView::kHeight)).contains(p)) return i;
  return -1;
}

void FlowScrollArea::mousePressEvent(QMouseEvent* event) {
  m_flow.focusFlow();
  // Zones and cells are in content coordinates: a press at 100 in the viewport with the page
  // scrolled by 500 is at 600.
  const QPointF p = event->position() + QPointF(0, verticalScrollBar()->value());
  if (event->button() != Qt::LeftButton) return;
  // Buttons are tested before the folder cells, and the first zone that contains the point ends
  // the search.
  for (const HotZone& zone : std::as_const(m_zones))
    if (zone.rect.contains(p)) {
      const auto action = zone.action;
      Background::onMain(this, action);
      return;
    }
  auto& selection = FoldCardSelectionManager::shared();
  const int cell = folderCellAt(p);
  if (cell >= 0 && selection.isSelectionMode) {
    const QUrl url = m_model.topicFolders.get()[cell].url;
    selection.selectedFolders.modify([&url](QSet<QUrl>& set) {
      if (!set.remove(url)) set.insert(url);
    });
  }
}

void FlowScrollArea::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPointF p = event->position() + QPointF(0, verticalScrollBar()->value());
  const int cell = folderCellAt(p);
  if (cell < 0 || event->button() != Qt::LeftButton) return;
  const QUrl url = m_model.topicFolders.get()[cell].url;
  Background::onMain(&m_session, [flow = &m_session, url] { flow->openFolderCard(url); });
}

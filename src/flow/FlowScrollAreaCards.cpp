// Card hover, clicks and keys on the flow's painted surface.
#include "flow/FlowScrollAreaCards.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "favourites/FavourManager.h"
#include "flow/FlowScrollArea.h"
#include "flow/FlowView.h"
#include "flow/cards/FlowThumbnailService.h"
#include "flow/cards/FoldCardActions.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/cards/ImageCardEmoji.h"
#include "flow/cards/ImageCardHoverTool.h"
#include "flow/cards/ImageCardView.h"
#include "flow/cards/TopicCoverView.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "services/images/GridThumbnailLoader.h"

// Keys are filtered on the area itself, mouse events on its viewport, where a Qt scroll area
// receives them. The helpers are children of this object, which is a child of the area, so they go
// with it.
FlowCardHost::FlowCardHost(FlowScrollArea& area, FlowView& flow)
    : QObject(&area),
      m_area(area),
      m_flow(flow),
      m_history(new FoldCardDeleteHistoryManager(this)),
      m_tool(new ImageCardHoverTool(FavourManager::shared(), this)),
      m_longPress(new QTimer(this)) {
  // Used for both callbacks of the key handler; the QPointer turns a late call into nothing once
  // the flow is gone.
  auto reload = [flow = QPointer<FlowView>(&flow)] {
    if (flow) flow->reloadCurrentFolder();
  };
  m_keys = new FoldCardKeyboardHandler(FoldCardSelectionManager::shared(), *m_history, reload, reload, this);
  area.installEventFilter(m_keys);
  // Card thumbnails at the size the cards draw them, upright, off the GUI thread.
  const double dpr = area.devicePixelRatioF();
  // Points times the device ratio, so 100 points at ratio 2 ask for 200 pixels. The ratio is read
  // once, here. The loaders capture only this number and touch no widget from a worker thread.
  const int cardPixels = int(ImageCardView::kMaxAreaHeight * dpr);
  const int coverPixels = int(kCoverThumbnailPoints * dpr);
  area.imageLoader().setLoader([cardPixels](const QString& path) { return FlowThumbnailService::loadThumbnail(path, cardPixels); },
                               QStringLiteral("@flowcard%1").arg(cardPixels));
  area.coverLoader().setLoader([coverPixels](const QString& path) { return FlowThumbnailService::loadThumbnail(path, coverPixels); },
                               QStringLiteral("@flowcover%1").arg(coverPixels));
  // Without tracking Qt sends moves only while a button is held, and hover would not work.
  area.viewport()->setMouseTracking(true);
  area.viewport()->installEventFilter(this);
  m_tracker.onMouseMoved = [this](bool) {
    if (!m_hoveredPath.isEmpty())
      NotificationCenter::defaultCenter().post(QStringLiteral("ImageCardMouseMoved"), m_hoveredPath);
  };
  connect(m_tool, &ImageCardHoverTool::changed, this, &FlowCardHost::repaint);
  // A new list: whatever was under the pointer is gone.
  connect(&flow, &FlowView::contentChanged, this, [this] { setHovered(-1, QPointF()); });
  m_longPress->setSingleShot(true);
  m_longPress->setInterval(FoldCardActionModifier::kLongPressMs);
  // The flag goes up before the action, so the release that follows is not taken as a tap as well.
  connect(m_longPress, &QTimer::timeout, this, [this] {
    if (m_pressedFolder.isEmpty()) return;
    m_longPressed = true;
    modifier(m_pressedFolder).handleLongPress();
  });
}

FlowCardHost::~FlowCardHost() = default;

void FlowCardHost::repaint() { m_area.viewport()->update(); }

// Frames and cells are laid out in content coordinates. With the view scrolled down by 300, a
// viewport y of 50 is content y 350.
QPointF FlowCardHost::contentPoint(const QPointF& p) const {
  return p + QPointF(0, m_area.verticalScrollBar()->value());
}

// The list and the frames can differ in length, so the index is checked against both. The empty
// rectangle returned otherwise contains no point.
QRectF FlowCardHost::thumbnailArea(int index) const {
  const QList<ImageItem>& list = m_flow.shownList();
  if (index < 0 || index >= list.size() || index >= m_area.imageFrames().size()) return {};
  const ImageItem& item = list[index];
  return ImageCardView{item.url, item.size, item.tagNames}.thumbnailArea(m_area.imageFrames()[index]);
}

// The first frame holding the point decides: beside the thumbnail but inside the frame counts as
// no card.
int FlowCardHost::imageCardAt(const QPointF& p) const {
  const QList<QRectF>& frames = m_area.imageFrames();
  for (int i = 0; i < frames.size(); ++i)
    if (frames[i].contains(p)) return thumbnailArea(i).contains(p) ? i : -1;
  return -1;
}

// The hit area has the card's fixed size from the cell's top left, so spare room in a wider cell
// does not react.
int FlowCardHost::folderCardAt(const QPointF& p) const {
  const QList<QRectF>& cells = m_area.folderCells();
  for (int i = 0; i < cells.size() && i < m_flow.topicFolders.size(); ++i)
    if (QRectF(cells[i].topLeft(), QSizeF(TopicCoverView::kWidth, TopicCoverView::kHeight)).contains(p)) return i;
  return -1;
}

// The tool may belong to a card other than the hovered one, as an open type selector keeps its
// card. The hovered card is tried first to save the search; -1 means the tool has no laid-out card
// in the current list.
int FlowCardHost::toolIndex() const {
  if (m_tool->url().isEmpty()) return -1;
  const QList<ImageItem>& list = m_flow.shownList();
  if (m_hovered >= 0 && m_hovered < list.size() && list[m_hovered].url == m_tool->url()) return m_hovered;
  for (int i = 0; i < list.size() && i < m_area.imageFrames().size(); ++i)
    if (list[i].url == m_tool->url()) return i;
  return -1;
}

// One modifier is kept per folder because it holds the tap count: the second click has to meet the
// object that saw the first. The reference into the map lets the new pointer be stored in place.
FoldCardActionModifier& FlowCardHost::modifier(const QUrl& folder) {
  FoldCardActionModifier*& m = m_modifiers[folder];
  if (!m)
    m = new FoldCardActionModifier(folder, FoldCardSelectionManager::shared(),
                                   [flow = QPointer<FlowView>(&m_flow), folder] {
                                     if (flow) flow->openFolderCard(folder);
                                   },
                                   this);
  return *m;
}

// MARK: hover

void FlowCardHost::setHovered(int index, const QPointF& p) {
  // Moves within one card end here, so the hover notifications go out only on a change of card.
  if (index == m_hovered) return;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The old card is left completely before the new one is entered. The members are cleared before
  // posting, so a listener already finds no hovered card; `old` keeps the path for the message.
  if (m_hovered >= 0) {
    const QString old = m_hoveredPath;
    m_hovered = -1;
    m_hoveredPath.clear();
    m_tracker.mouseExited();
    m_tool->handleToolbarHover(false);
    m_tool->handleCardHover(false);
    center.post(QStringLiteral("ImageCardHoverStateChanged"), old, {{QStringLiteral("isHovered"), false}});
  }
  const QList<ImageItem>& list = m_flow.shownList();
  // Index -1, or one past a shortened list, means leaving only.
  if (index < 0 || index >= list.size()) return;
  m_hovered = index;
  m_hoveredPath = list[index].url.toLocalFile();
  m_tracker.mouseEntered(p);
  // An open type selector keeps its own card until it is closed.
  if (!m_tool->showTypeSelector) {
    m_tool->setUrl(list[index].url);
    m_tool->handleCardHover(true);
  }
  center.post(QStringLiteral("ImageCardHoverStateChanged"), m_hoveredPath, {{QStringLiteral("isHovered"), true}});
}

// Dragging too far stops the long-press timer but keeps m_pressedFolder, so the release is still
// claimed by this host.
void FlowCardHost::mouseMoved(const QPointF& p) {
  if (!m_pressedFolder.isEmpty() && QLineF(p, m_pressPoint).length() > FoldCardActionModifier::kLongPressDistance)
    m_longPress->stop();
  setHovered(imageCardAt(p), p);
  if (m_hovered < 0) return;
  m_tracker.mouseMoved(p, m_area.window()->isActiveWindow());
  // While a type selector holds the tool on another card, the pointer over this one must not count
  // as being on the toolbar.
  if (m_tool->url() == m_flow.shownList()[m_hovered].url && m_tool->showToolbar)
    m_tool->handleToolbarHover(ImageCardHoverTool::toolbarRect(thumbnailArea(m_hovered)).contains(p));
}

// MARK: clicks

bool FlowCardHost::mousePressed(const QPointF& p, bool doubleClick) {
  // The tool is painted over the cards, so it gets the click first.
  const int tool = toolIndex();
  if (tool >= 0 && m_tool->click(thumbnailArea(tool), p)) {
    m_flow.focusFlow();
    return true;
  }
  const int cell = folderCardAt(p);
  // False lets the event go on to the viewport's own handling.
  if (cell < 0) return false;
  m_flow.focusFlow();
  const QUrl folder = m_flow.topicFolders[cell].url;
  // A double click whose first click never came through (synthesised
  // events) is a double click all the same.
  if (doubleClick && modifier(folder).tapCount() == 0) {
    modifier(folder).handleTap();
    modifier(folder).handleTap();
    return true;
  }
  m_pressedFolder = folder;
  m_pressPoint = p;
  // Reset for each press, otherwise an earlier long press would swallow this tap.
  m_longPressed = false;
  m_longPress->start();
  return true;
}

// Claims each release whose press was taken on a folder card, even when a drag or a long press
// means no tap. The folder is copied because the member is cleared before the tap is handled.
bool FlowCardHost::mouseReleased(const QPointF& p) {
  if (m_pressedFolder.isEmpty()) return false;
  const QUrl folder = m_pressedFolder;
  m_pressedFolder.clear();
  m_longPress->stop();
  const bool tap = !m_longPressed && QLineF(p, m_pressPoint).length() <= FoldCardActionModifier::kLongPressDistance;
  if (tap) modifier(folder).handleTap();
  return true;
}

// Returning true stops an event here. Moves and leaves are only observed and still reach the
// viewport.
bool FlowCardHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_area.viewport()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove:
      mouseMoved(contentPoint(static_cast<QMouseEvent*>(event)->position()));
      break;
    case QEvent::Leave:
      setHovered(-1, QPointF());
      break;
    case QEvent::MouseButtonPress:
    // Qt sends a double-click event in place of the second press, so both types go through
    // mousePressed.
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton)
        return mousePressed(contentPoint(mouse->position()), event->type() == QEvent::MouseButtonDblClick);
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) return mouseReleased(contentPoint(mouse->position()));
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// MARK: painting

void FlowCardHost::paintOverlays(QPainter& painter, const QRectF& visible) {
  const QList<ImageItem>& list = m_flow.shownList();
  const QList<QRectF>& frames = m_area.imageFrames();
  // Badges live while their card is on screen or near it, so scrolling back
  // does not read the store again.
  const QRectF keep = visible.adjusted(0, -visible.height(), 0, visible.height());
  QSet<QString> kept;
  for (int i = 0; i < frames.size() && i < list.size(); ++i) {
    if (!frames[i].intersects(keep)) continue;
    const QString path = list[i].url.toLocalFile();
    kept.insert(path);
    ImageCardEmoji*& badge = m_badges[path];
    if (!badge) {
      badge = new ImageCardEmoji(list[i].url, FavourManager::shared(), this);
      connect(badge, &ImageCardEmoji::changed, this, &FlowCardHost::repaint);
    }
    // Cards kept but off screen have their badge made ready without painting it.
    if (frames[i].intersects(visible)) badge->paint(painter, thumbnailArea(i));
  }
  // Badges outside the kept range, or of files no longer listed, go here. deleteLater puts off the
  // deletion until the event loop, and erase returns the next valid iterator.
  for (auto it = m_badges.begin(); it != m_badges.end();) {
    if (kept.contains(it.key())) {
      ++it;
    } else {
      it.value()->deleteLater();
      it = m_badges.erase(it);
    }
  }
  // Painted last so that the tool lies over the badges, also when its card is not the hovered one.
  const int tool = toolIndex();
  if (tool >= 0) m_tool->paint(painter, thumbnailArea(tool));
}

/*
 * Gives a scroll area's image cards their hover state, one shared hover tool and a badge per
 * picture. Viewport events are turned into content coordinates and matched against the card
 * frames; the card found becomes the hovered one, and the tracker, the tool and the notification
 * observers are told of each change. Badges react to those same notifications. Painting creates
 * and drops badges as the visible part moves, and signals from the tool and the badges request the
 * next repaint.
 */
#include "flow/cards/views/ImageCardHost.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>

#include "flow/cards/views/ImageCardEmoji.h"
#include "flow/cards/views/ImageCardHoverTool.h"
#include "flow/cards/views/ImageCardView.h"
#include "platform/NotificationCenter.h"
#include "ui/NoticeBox.h"

ImageCardHost::ImageCardHost(QAbstractScrollArea& area, Items items, Frames frames, FavourManager& favourManager,
                             QObject* parent)
    : QObject(parent),
      m_area(area),
      m_items(std::move(items)),
      m_frames(std::move(frames)),
      m_favourManager(favourManager),
      m_tool(new ImageCardHoverTool(favourManager, this)) {
  // Without tracking, Qt sends move events only while a button is held, and hovering would go
  // unnoticed.
  area.viewport()->setMouseTracking(true);
  m_tracker.onMouseMoved = [this](bool) {
    if (!m_hoveredPath.isEmpty())
      NotificationCenter::defaultCenter().post(QStringLiteral("ImageCardMouseMoved"), m_hoveredPath);
  };
  connect(m_tool, &ImageCardHoverTool::changed, this, &ImageCardHost::repaint);
  // A mark that was not written is said where it was made, not only logged;
  // refusals of marks asked before the person closed that notice were told
  // by it and do not open it again.
  connect(m_tool, &ImageCardHoverTool::writeRefused, this, [this](const QString& why, quint64 write) {
    // With writes 1 to 3 asked when the notice closes, m_refusalsTold becomes 3: late refusals of
    // 2 and 3 stay silent and a refusal of 4 is shown.
    if (write <= m_refusalsTold) return;
    QDialog* box = NoticeBox::show(&m_area, QStringLiteral("favourWriteRefused"), QStringLiteral("收藏未能保存"), why);
    // The same box can come back while it is still open; connecting it again would add a second
    // finished handler.
    if (!box || box == m_refusalBox) return;
    m_refusalBox = box;
    connect(box, &QDialog::finished, this, [this] { m_refusalsTold = m_tool->writesAsked(); });
  });
}

ImageCardHost::~ImageCardHost() = default;

void ImageCardHost::repaint() { m_area.viewport()->update(); }

// Frames are in content coordinates, so the vertical scroll is added: y 50 in the viewport with
// the bar at 300 is 350. No horizontal offset is applied.
QPointF ImageCardHost::contentPoint(const QPointF& p) const {
  return p + QPointF(0, m_area.verticalScrollBar()->value());
}

QRectF ImageCardHost::thumbnailArea(int index) const {
  const QList<ImageItem>& list = m_items();
  const QList<QRectF>& frames = m_frames();
  // Checked against both lists, as their lengths may differ; out of range gives an empty
  // rectangle.
  if (index < 0 || index >= list.size() || index >= frames.size()) return {};
  const ImageItem& item = list[index];
  return ImageCardView{item.url, item.size, item.tagNames}.thumbnailArea(frames[index]);
}

int ImageCardHost::imageCardAt(const QPointF& p) const {
  const QList<QRectF>& frames = m_frames();
  const int count = int(std::min(frames.size(), m_items().size()));
  // The first frame holding the point decides. A point on the card but outside its thumbnail
  // counts as no card, so the search ends with -1.
  for (int i = 0; i < count; ++i)
    if (frames[i].contains(p)) return thumbnailArea(i).contains(p) ? i : -1;
  return -1;
}

int ImageCardHost::toolIndex() const {
  if (m_tool->url().isEmpty()) return -1;
  const QList<ImageItem>& list = m_items();
  // The hovered card is preferred, which matters when the same URL is listed twice. The search
  // below serves a tool that stays on a card the pointer has left.
  if (m_hovered >= 0 && m_hovered < list.size() && list[m_hovered].url == m_tool->url()) return m_hovered;
  for (int i = 0; i < list.size() && i < m_frames().size(); ++i)
    if (list[i].url == m_tool->url()) return i;
  return -1;
}

void ImageCardHost::setHovered(int index, const QPointF& p) {
  // Moves within one card stop here, so enter and leave are announced once per change.
  if (index == m_hovered) return;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  if (m_hovered >= 0) {
    // The path is saved and the state cleared before anyone is told, so an observer that calls
    // back finds no hovered card. The leave is complete before the next enter begins.
    const QString old = m_hoveredPath;
    m_hovered = -1;
    m_hoveredPath.clear();
    m_tracker.mouseExited();
    m_tool->handleToolbarHover(false);
    m_tool->handleCardHover(false);
    center.post(QStringLiteral("ImageCardHoverStateChanged"), old, {{QStringLiteral("isHovered"), false}});
  }
  const QList<ImageItem>& list = m_items();
  // An index of -1, or one past the list, ends as a plain leave.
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

void ImageCardHost::mouseMoved(const QPointF& p) {
  setHovered(imageCardAt(p), p);
  if (m_hovered < 0) return;
  m_tracker.mouseMoved(p, m_area.window()->isActiveWindow());
  // The toolbar is tested only when the tool belongs to the hovered card; with a selector open
  // elsewhere its rectangle would be computed on the wrong thumbnail.
  if (m_tool->url() == m_items()[m_hovered].url && m_tool->showToolbar)
    m_tool->handleToolbarHover(ImageCardHoverTool::toolbarRect(thumbnailArea(m_hovered)).contains(p));
}

bool ImageCardHost::mousePressed(const QPointF& p) {
  const int tool = toolIndex();
  // True means the tool took the click, and handleViewportEvent then reports the press as
  // consumed.
  return tool >= 0 && m_tool->click(thumbnailArea(tool), p);
}

bool ImageCardHost::handleViewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
      mouseMoved(contentPoint(static_cast<QMouseEvent*>(event)->position()));
      // Moves and leaves are only watched; false lets the area handle them too.
      return false;
    case QEvent::Leave:
      setHovered(-1, QPointF());
      return false;
    case QEvent::MouseButtonPress:
    // Qt sends this in place of the second press of a quick pair, so fast clicks on the tool each
    // count.
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      return mouse->button() == Qt::LeftButton && mousePressed(contentPoint(mouse->position()));
    }
    default:
      return false;
  }
}

void ImageCardHost::paintOverlays(QPainter& painter, const QRectF& visible) {
  const QList<ImageItem>& list = m_items();
  const QList<QRectF>& frames = m_frames();
  // Badges live while their card is on screen or near it, so scrolling back
  // does not read the store again.
  const QRectF keep = visible.adjusted(0, -visible.height(), 0, visible.height());
  QSet<QString> kept;
  for (int i = 0; i < frames.size() && i < list.size(); ++i) {
    if (!frames[i].intersects(keep)) continue;
    const QString path = list[i].url.toLocalFile();
    kept.insert(path);
    // A reference into the map: a new path starts as null and the badge made below is stored
    // through it. Cards with the same path share one badge.
    ImageCardEmoji*& badge = m_badges[path];
    if (!badge) {
      badge = new ImageCardEmoji(list[i].url, m_favourManager, this);
      connect(badge, &ImageCardEmoji::changed, this, &ImageCardHost::repaint);
    }
    // Cards merely near the screen get their badge, and with it the store read, but no painting
    // yet.
    if (frames[i].intersects(visible)) badge->paint(painter, thumbnailArea(i));
  }
  for (auto it = m_badges.begin(); it != m_badges.end();) {
    if (kept.contains(it.key())) {
      ++it;
    } else {
      // Deletion waits for the event loop, while the entry goes at once; erase returns the next
      // valid iterator.
      it.value()->deleteLater();
      it = m_badges.erase(it);
    }
  }
  // Painted last so that the tool lies over the badges.
  const int tool = toolIndex();
  if (tool >= 0) m_tool->paint(painter, thumbnailArea(tool));
}

// Card hover, clicks and keys on the flow's painted surface.
#include "flow/views/FlowScrollAreaCards.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "favourites/FavourManager.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowView.h"
#include "flow/cards/views/FoldCardActions.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/cards/views/ImageCardEmoji.h"
#include "flow/cards/views/ImageCardHost.h"
#include "flow/cards/views/ImageCardHoverTool.h"
#include "flow/cards/views/ImageCardView.h"
#include "flow/cards/views/TopicCoverView.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "services/images/GridThumbnailLoader.h"

FlowCardHost::FlowCardHost(FlowScrollArea& area, FlowView& flow)
    : QObject(&area),
      m_area(area),
      m_flow(flow),
      m_session(flow.session()),
      m_model(flow.model()),
      m_history(new FoldCardDeleteHistoryManager(this)),
      m_longPress(new QTimer(this)) {
  // Assigned here, not in the list above: the host's constructor may already
  // send viewport events, and the filter must then see no host yet.
  m_images = new ImageCardHost(
      area, [&flow]() -> const QList<ImageItem>& { return flow.session().shownList(); },
      [&area]() -> const QList<QRectF>& { return area.imageFrames(); }, FavourManager::shared(), this);
  auto reload = [flow = QPointer<FlowSession>(&flow.session())] {
    if (flow) flow->reloadCurrentFolder();
  };
  // The host tells a refused mark; the session decides what the flow does about it.
  connect(&m_images->hoverTool(), &ImageCardHoverTool::writeRefused, &flow.session(), &FlowSession::favouriteRefused);
  m_keys = new FoldCardKeyboardHandler(FoldCardSelectionManager::shared(), *m_history, reload, reload, this);
  // Only the folder cards in front of the user: not while the map, the
  // favourites or the flow mode stand in for them, nor once the screen is gone.
  m_keys->foldersOnScreen = [this] {
    QList<QUrl> shown;
    if (!m_area.isVisible() || !m_area.viewport()->isVisible() || m_model.isFlowMode) return shown;
    for (const TopicFolder& folder : m_model.topicFolders.get()) shown << folder.url;
    return shown;
  };
  area.installEventFilter(m_keys);
  // Card thumbnails at the size the cards draw them, upright, off the GUI thread.
  const double dpr = area.devicePixelRatioF();
  area.imageLoader().setShape(ThumbnailShape::flowCard(ImageCardView::thumbnailPixels(dpr)));
  area.coverLoader().setShape(ThumbnailShape::folderCover(int(kCoverThumbnailPoints * dpr)));
  area.viewport()->installEventFilter(this);
  // A new list: whatever was under the pointer is gone.
  connect(&flow.session(), &FlowSession::contentChanged, this, [this] { m_images->setHovered(-1, QPointF()); });
  m_longPress->setSingleShot(true);
  m_longPress->setInterval(FoldCardActionModifier::kLongPressMs);
  connect(m_longPress, &QTimer::timeout, this, [this] {
    if (m_pressedFolder.isEmpty()) return;
    m_longPressed = true;
    modifier(m_pressedFolder).handleLongPress();
  });
}

FlowCardHost::~FlowCardHost() = default;

ImageCardHoverTool& FlowCardHost::hoverTool() const { return m_images->hoverTool(); }
ImageCardEmoji* FlowCardHost::badge(const QString& path) const { return m_images->badge(path); }
int FlowCardHost::hoveredIndex() const { return m_images->hoveredIndex(); }

int FlowCardHost::folderCardAt(const QPointF& p) const {
  const QList<QRectF>& cells = m_area.folderCells();
  for (int i = 0; i < cells.size() && i < m_model.topicFolders->size(); ++i)
    if (QRectF(cells[i].topLeft(), QSizeF(TopicCoverView::kWidth, TopicCoverView::kHeight)).contains(p)) return i;
  return -1;
}

FoldCardActionModifier& FlowCardHost::modifier(const QUrl& folder) {
  FoldCardActionModifier*& m = m_modifiers[folder];
  if (!m)
    m = new FoldCardActionModifier(folder, FoldCardSelectionManager::shared(),
                                   [flow = QPointer<FlowSession>(&m_session), folder] {
                                     if (flow) flow->openFolderCard(folder);
                                   },
                                   this);
  return *m;
}

// MARK: folder-card clicks

bool FlowCardHost::folderPressed(const QPointF& p, bool doubleClick) {
  const int cell = folderCardAt(p);
  if (cell < 0) return false;
  m_flow.focusFlow();
  const QUrl folder = m_model.topicFolders.get()[cell].url;
  // A double click whose first click never came through (synthesised
  // events) is a double click all the same.
  if (doubleClick && modifier(folder).tapCount() == 0) {
    modifier(folder).handleTap();
    modifier(folder).handleTap();
    return true;
  }
  m_pressedFolder = folder;
  m_pressPoint = p;
  m_longPressed = false;
  m_longPress->start();
  return true;
}

bool FlowCardHost::mouseReleased(const QPointF& p) {
  if (m_pressedFolder.isEmpty()) return false;
  const QUrl folder = m_pressedFolder;
  m_pressedFolder.clear();
  m_longPress->stop();
  const bool tap = !m_longPressed && QLineF(p, m_pressPoint).length() <= FoldCardActionModifier::kLongPressDistance;
  if (tap) modifier(folder).handleTap();
  return true;
}

bool FlowCardHost::eventFilter(QObject* watched, QEvent* event) {
  if (!m_images || watched != m_area.viewport()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove: {
      const QPointF p = m_images->contentPoint(static_cast<QMouseEvent*>(event)->position());
      if (!m_pressedFolder.isEmpty() && QLineF(p, m_pressPoint).length() > FoldCardActionModifier::kLongPressDistance)
        m_longPress->stop();
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      if (m_images->handleViewportEvent(event)) {
        m_flow.focusFlow();
        return true;
      }
      return folderPressed(m_images->contentPoint(mouse->position()), event->type() == QEvent::MouseButtonDblClick);
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) return mouseReleased(m_images->contentPoint(mouse->position()));
      break;
    }
    default:
      break;
  }
  if (m_images->handleViewportEvent(event)) return true;
  return QObject::eventFilter(watched, event);
}

// MARK: painting

void FlowCardHost::paintOverlays(QPainter& painter, const QRectF& visible) { m_images->paintOverlays(painter, visible); }

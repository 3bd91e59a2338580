#pragma once
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUrl>

class FlowScrollArea;
class FlowModel;
class FlowSession;
class FlowView;
class FoldCardActionModifier;
class FoldCardDeleteHistoryManager;
class FoldCardKeyboardHandler;
class ImageCardEmoji;
class ImageCardHost;
class ImageCardHoverTool;
class QPainter;
class QTimer;

// The card behaviour of the flow's painted surface: hit-testing on card
// frames turns the viewport's mouse events into card hover (notifications,
// hover tool, badges), clicks on the hover tool, folder-card clicks and long
// presses; the flow area's keys delete and restore folder cards. Owned by
// the scroll area; one delete history for its lifetime.
class FlowCardHost : public QObject {
  Q_OBJECT
 public:
  FlowCardHost(FlowScrollArea& area, FlowView& flow);
  ~FlowCardHost() override;

  ImageCardHoverTool& hoverTool() const;
  FoldCardDeleteHistoryManager& deleteHistory() const { return *m_history; }
  FoldCardKeyboardHandler& keyboardHandler() const { return *m_keys; }
  ImageCardHost& imageCards() const { return *m_images; }
  // The badge of a card kept for the screen, or null.
  ImageCardEmoji* badge(const QString& path) const;
  // Index of the hovered image card, -1 for none.
  int hoveredIndex() const;

  // Badges and the hover tool, over the cards already painted.
  void paintOverlays(QPainter& painter, const QRectF& visible);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int folderCardAt(const QPointF& p) const;
  bool folderPressed(const QPointF& p, bool doubleClick);
  bool mouseReleased(const QPointF& p);
  FoldCardActionModifier& modifier(const QUrl& folder);

  FlowScrollArea& m_area;
  FlowView& m_flow;
  FlowSession& m_session;
  FlowModel& m_model;
  FoldCardDeleteHistoryManager* m_history;
  FoldCardKeyboardHandler* m_keys;
  ImageCardHost* m_images = nullptr;  // see the constructor
  QHash<QUrl, FoldCardActionModifier*> m_modifiers;
  // A press on a folder card, until its release or long press.
  QUrl m_pressedFolder;
  QPointF m_pressPoint;
  bool m_longPressed = false;
  QTimer* m_longPress;
};

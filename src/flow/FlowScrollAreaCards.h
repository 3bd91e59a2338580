#pragma once
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUrl>

#include "flow/cards/MouseTrackingView.h"

class FlowScrollArea;
class FlowView;
class FoldCardActionModifier;
class FoldCardDeleteHistoryManager;
class FoldCardKeyboardHandler;
class ImageCardEmoji;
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

  ImageCardHoverTool& hoverTool() const { return *m_tool; }
  FoldCardDeleteHistoryManager& deleteHistory() const { return *m_history; }
  FoldCardKeyboardHandler& keyboardHandler() const { return *m_keys; }
  // The badge of a card kept for the screen, or null.
  ImageCardEmoji* badge(const QString& path) const { return m_badges.value(path); }
  // Index of the hovered image card, -1 for none.
  int hoveredIndex() const { return m_hovered; }

  // Badges and the hover tool, over the cards already painted.
  void paintOverlays(QPainter& painter, const QRectF& visible);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointF contentPoint(const QPointF& viewportPoint) const;
  QRectF thumbnailArea(int index) const;
  int imageCardAt(const QPointF& p) const;
  int folderCardAt(const QPointF& p) const;
  int toolIndex() const;
  void setHovered(int index, const QPointF& p);
  void mouseMoved(const QPointF& p);
  bool mousePressed(const QPointF& p, bool doubleClick);
  bool mouseReleased(const QPointF& p);
  FoldCardActionModifier& modifier(const QUrl& folder);
  void repaint();

  FlowScrollArea& m_area;
  FlowView& m_flow;
  FoldCardDeleteHistoryManager* m_history;
  FoldCardKeyboardHandler* m_keys;
  ImageCardHoverTool* m_tool;
  MouseTrackingView m_tracker;
  QHash<QString, ImageCardEmoji*> m_badges;
  QHash<QUrl, FoldCardActionModifier*> m_modifiers;
  int m_hovered = -1;
  QString m_hoveredPath;
  // A press on a folder card, until its release or long press.
  QUrl m_pressedFolder;
  QPointF m_pressPoint;
  bool m_longPressed = false;
  QTimer* m_longPress;
};

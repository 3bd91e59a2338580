#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <functional>

#include "flow/FlowRecords.h"
#include "flow/cards/views/MouseTrackingView.h"

class FavourManager;
class ImageCardEmoji;
class ImageCardHoverTool;
class QAbstractScrollArea;
class QDialog;
class QEvent;
class QPainter;

// The tools of the image cards painted in one scroll area: hover (with its
// notifications), the hover tool with its heart, type selector and mark keys,
// and the favourite badges. The area paints the cards; this adds what a card
// does. Frames are in content coordinates (the viewport moved down by the
// vertical scroll value). The flow and the favourites channel each own one.
class ImageCardHost : public QObject {
  Q_OBJECT
 public:
  using Items = std::function<const QList<ImageItem>&()>;
  using Frames = std::function<const QList<QRectF>&()>;

  ImageCardHost(QAbstractScrollArea& area, Items items, Frames frames, FavourManager& favourManager,
                QObject* parent = nullptr);
  ~ImageCardHost() override;

  ImageCardHoverTool& hoverTool() const { return *m_tool; }
  // The badge of a card kept for the screen, or null.
  ImageCardEmoji* badge(const QString& path) const { return m_badges.value(path); }
  // Index of the hovered image card, -1 for none.
  int hoveredIndex() const { return m_hovered; }

  QPointF contentPoint(const QPointF& viewportPoint) const;
  QRectF thumbnailArea(int index) const;
  int imageCardAt(const QPointF& p) const;
  // -1 leaves every card.
  void setHovered(int index, const QPointF& p);
  void mouseMoved(const QPointF& p);
  // A left press in content coordinates; true when the hover tool took it.
  bool mousePressed(const QPointF& p);
  // Move, leave and left press on the viewport; true when the event is used up.
  bool handleViewportEvent(QEvent* event);

  // Badges and the hover tool, over the cards already painted.
  void paintOverlays(QPainter& painter, const QRectF& visible);

 private:
  int toolIndex() const;
  void repaint();

  QAbstractScrollArea& m_area;
  Items m_items;
  Frames m_frames;
  FavourManager& m_favourManager;
  ImageCardHoverTool* m_tool;
  quint64 m_refusalsTold = 0;     // refused marks up to this one were told by a notice closed since
  QPointer<QDialog> m_refusalBox;  // the notice they are told in
  MouseTrackingView m_tracker;
  QHash<QString, ImageCardEmoji*> m_badges;
  int m_hovered = -1;
  QString m_hoveredPath;
};

#pragma once
#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <functional>

#include "ui/CoalescedRefresh.h"
#include "flow/MasonryLayout.h"

class FlowCardHost;
class FlowModel;
class FlowSession;
class FlowView;
class GridThumbnailLoader;
class QPropertyAnimation;

// The flow's scroll area: one painted, virtualised surface holding the
// keyword labels, the folder section (header and card grid), the image
// section (header, sort buttons, masonry columns) and the flow-mode footer,
// or the empty state. Only what is on screen is painted; thumbnails come
// from the shared cache through two grid loaders, visible cards first.
class FlowScrollArea : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr double kColumnWidth = 220;
  static constexpr double kSpacing = 12;

  FlowScrollArea(FlowView& flow, QWidget* parent = nullptr);
  ~FlowScrollArea() override;

  struct HotZone {
    QRectF rect;  // content coordinates
    QString name;
    std::function<void()> action;
  };
  enum class Section { keywords, folders, images, footer, empty };

  double contentHeight() const { return m_contentHeight; }
  QList<Section> sections() const { return m_sections; }
  // Frames of the built image cards, in content coordinates.
  const QList<QRectF>& imageFrames() const { return m_imageFrames; }
  const QList<QRectF>& folderCells() const { return m_folderCells; }
  const QList<QRectF>& keywordLabels() const { return m_keywordLabels; }
  const QList<HotZone>& hotZones() const { return m_zones; }
  // Runs the action of the named zone (header buttons, sort buttons); false when absent.
  bool activate(const QString& zoneName);
  int masonryColumns() const { return m_lastColumns; }
  double masonryMinimumHeight() const { return m_incrementalHeight; }
  // Indexes of the built image cards that intersect the visible area.
  QList<int> visibleImageIndexes() const;
  GridThumbnailLoader& imageLoader() const { return *m_imageLoader; }
  GridThumbnailLoader& coverLoader() const { return *m_coverLoader; }
  // Card hover, clicks and keys (FlowScrollAreaCards.cpp).
  FlowCardHost& cards() const { return *m_cards; }

  // |offset| points below the top; animated for the back-to-top button.
  void scrollToOffset(double offset, bool animated);

 signals:
  // Painted with the thumbnails of every visible card loaded.
  void visibleThumbnailsComplete();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  enum class Change { content, grow, width };
  void relayout(Change change);
  double layoutFolders(double y, double width);
  double layoutImages(double y, double width);
  void addZone(const QRectF& rect, const QString& name, std::function<void()> action);
  void afterViewportMove();
  void requestThumbnails();
  QString shownFolder() const;
  QString relativeName(const QString& path) const;
  int folderCellAt(const QPointF& contentPoint) const;
  void paintFolderSection(QPainter& painter, const QRectF& visible);
  void paintImageSection(QPainter& painter, const QRectF& visible);
  void paintHeaderTitle(QPainter& painter, const QRectF& rect, const QString& icon, const QString& title);
  void paintEmptyState(QPainter& painter);
  void paintZones(QPainter& painter, const QRectF& visible);

  FlowView& m_flow;
  FlowSession& m_session;
  FlowModel& m_model;
  MasonryLayout m_masonry{kColumnWidth, kSpacing};
  GridThumbnailLoader* m_imageLoader;
  GridThumbnailLoader* m_coverLoader;
  FlowCardHost* m_cards = nullptr;
  QPropertyAnimation* m_scrollAnimation = nullptr;
  CoalescedRefresh m_repaint{this, [this] { viewport()->update(); }};
  // Rounded, scaled card thumbnails by file name; only names still wanted stay.
  QHash<QString, QPixmap> m_cardPixmaps;

  QList<Section> m_sections;
  double m_contentHeight = 0;
  double m_emptyTop = 0;
  QRectF m_keywordRow;
  QList<QRectF> m_keywordLabels;
  QRectF m_folderHeader;
  QList<QRectF> m_folderCells;
  QRectF m_imageDivider;
  QRectF m_imageHeader;
  double m_masonryTop = 0;
  double m_masonryLeft = 0;
  QList<QRectF> m_imageFrames;
  QRectF m_footer;
  QList<HotZone> m_zones;

  double m_availableWidth = 0;
  int m_lastColumns = 0;
  double m_incrementalHeight = 0;
  bool m_inViewportMove = false;
  bool m_reportedComplete = false;
  // Where the thumbnails were last asked for, and which way the stream went
  // since: the cards that stay on screen longest are ranked first.
  double m_thumbnailsTop = 0;
  bool m_scrollingUp = false;
};

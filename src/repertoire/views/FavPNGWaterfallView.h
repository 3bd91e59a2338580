#pragma once
#include <QAbstractScrollArea>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QStringList>
#include <QVector>

class FavPNGThumbnails;
class QMimeData;

// The fav PNGs of the repertoire item page as a waterfall: fixed-width
// columns whose number follows the width, file i in column i mod count, each
// item as high as its picture's aspect asks. It is the page's vertical
// scroll area; one painted surface holds every item, and only items on or
// near the screen get thumbnails. Items can be dragged out as file URLs.
// Writes nothing.
class FavPNGWaterfallView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr double kPaddingH = 12;
  static constexpr double kPaddingV = 8;
  static constexpr double kStripHeight = 1;  // the measuring strip above the columns
  static constexpr double kCornerRadius = 6;
  static constexpr int kMinColumns = 2;
  static constexpr int kMaxColumns = 12;

  // placeholder: size not known yet (square); sized: size known, picture
  // not loaded; loaded: picture shown; failed: unreadable (square).
  enum class ItemState { placeholder, sized, loaded, failed };

  explicit FavPNGWaterfallView(double fixedItemWidth = 210, double spacing = 8, QWidget* parent = nullptr);
  ~FavPNGWaterfallView() override;

  // The host's list, in its order; keeps the column count.
  void setPngFiles(const QStringList& paths);
  QStringList pngFiles() const { return m_files; }
  int columnCount() const { return m_columnCount; }
  double fixedItemWidth() const { return m_itemWidth; }
  double spacing() const { return m_spacing; }

  // trunc((width + spacing) / (itemWidth + spacing)) limited to 2..12.
  static int columnCountFor(double width, double itemWidth, double spacing);
  // Indexes of the files dealt round-robin to `column`.
  static QList<int> itemsForColumn(int fileCount, int columnCount, int column);

  // Item frames in viewport coordinates.
  QRect itemRect(int index) const;
  ItemState itemState(int index) const;
  int itemAt(const QPoint& viewportPos) const;
  // Items intersecting the viewport, column by column, top first.
  QList<int> visibleItems() const;
  // Every visible item shows its picture or has failed.
  bool visibleThumbnailsLoaded() const;
  double contentHeight() const { return m_contentHeight; }
  const FavPNGThumbnails& thumbnails() const { return *m_thumbs; }

  // The drag data of an item (logs the drag line); the caller owns it.
  QMimeData* makeDragItem(int index) const;
  // The 60 x 60 preview under the pointer, with its shadow around it.
  QPixmap dragPreview(int index) const;

 signals:
  // Painted with every visible item's picture (or failure); once per list.
  void visibleThumbnailsComplete();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double itemHeight(int index) const;
  void updateColumnCount();
  void relayout();
  void requestThumbnails();
  QList<int> itemsIn(double top, double bottom) const;
  void startDrag(int index);

  const double m_itemWidth;
  const double m_spacing;
  int m_columnCount = kMinColumns;
  QStringList m_files;
  FavPNGThumbnails* m_thumbs;
  QVector<QRectF> m_rects;              // content coordinates
  QVector<QVector<int>> m_columnItems;  // top to bottom
  double m_contentHeight = 0;
  bool m_reportedComplete = false;
  int m_pressIndex = -1;
  QPoint m_pressPos;
};

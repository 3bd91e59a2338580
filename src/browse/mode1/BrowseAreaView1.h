#pragma once
#include "browse/common/CoalescedRefresh.h"
#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <functional>
#include <optional>

class QELModeState;
class QTimer;
class QVariantAnimation;
class GridThumbnailLoader;

// The right-hand area of browse mode 1: a vertically scrolling grid of the
// folder's thumbnails, painted cell by cell (only the rows on screen), with a
// loading view while the folder is read and an empty view when there is
// nothing to show. It follows the selection with a row-aware rule: only a
// jump of two or more rows scrolls.
class BrowseAreaView1 : public QAbstractScrollArea {
  Q_OBJECT
 public:
  enum class Content { loading, grid, empty };
  enum class ScrollAnchor { center, top, bottom };
  struct ScrollRequest {
    int index = -1;
    ScrollAnchor anchor = ScrollAnchor::center;
  };

  static constexpr int kPadding = 16;
  static constexpr int kSpacing = 8;

  BrowseAreaView1(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent = nullptr);
  ~BrowseAreaView1() override;

  Content content() const;
  int columnCount() const;
  // Where a cell (thumbnail and swatches) lies in the scrolled content, and
  // its thumbnail square in viewport coordinates.
  QRect cellRect(int index) const;
  QRect thumbnailRectInViewport(int index) const;
  int indexAt(const QPoint& viewportPos) const;  // -1 when no thumbnail is there
  // Cells at least partly inside the viewport: first and last index.
  std::pair<int, int> visibleRange() const;
  int contentHeight() const;

  // Every scroll the grid started, oldest first (the animation may still run).
  const QList<ScrollRequest>& scrollRequests() const { return m_scrollRequests; }
  void clearScrollRequests() { m_scrollRequests.clear(); }
  bool isScrollAnimating() const;
  GridThumbnailLoader& loader() const { return *m_loader; }

  // The rules applied to changes of the browse state (old and new values).
  void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex);
  void handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles);
  void logLoadingChange(bool oldValue, bool newValue);
  // Scrolls, animated over 0.3 s, so that the cell sits at the anchor.
  void scrollTo(int index, ScrollAnchor anchor);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void observe(int field);
  void flushChanges();
  void relayout();
  void rebuildIndex();
  int rowTop(int row) const;
  int rowHeight(int row) const;
  int rowAt(int y) const;
  int rowCount() const;
  void scheduleThumbnailPass();
  void thumbnailPass();
  void updateCell(int index);
  void paintMessage(class QPainter& p, bool loading);

  QELModeState& m_state;
  std::function<void(int)> m_onImageSelect;
  GridThumbnailLoader* m_loader;

  // Last values seen, for the change rules.
  std::optional<int> m_seenSelection;
  QStringList m_seenFiles;
  bool m_seenLoading = false;
  CoalescedRefresh m_flushLater{this, [this] { flushChanges(); }};
  bool m_passQueued = false;

  // Layout caches.
  int m_columns = 0;
  QStringList m_indexedFiles;
  QHash<QString, int> m_indexOfName;

  int m_pressedIndex = -1;
  QList<ScrollRequest> m_scrollRequests;
  QVariantAnimation* m_scrollAnimation;
  QTimer* m_spinnerTimer;
  int m_spinnerStep = 0;
};

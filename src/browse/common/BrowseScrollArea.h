#pragma once
#include <QAbstractScrollArea>
#include <QVariantMap>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

#include "ui/CoalescedRefresh.h"
#include "browse/common/GridScrollRules.h"

class QELModeState;
class QTimer;
class QVariantAnimation;
class GridThumbnailLoader;

// The frame of a painted, scrolling browse area: it owns the grid's
// thumbnail loader, answers the browse state's changes once per batch (old
// against new selection and list), paints the loading and the empty-folder
// views (in the professional style's colours unless the subclass gives its
// own look), animates its scrolls (ease in and out, 0.3 s) and reloads the
// thumbnail of a file rewritten on disk. Subclasses lay out and paint their
// cells.
class BrowseScrollArea : public QAbstractScrollArea {
  Q_OBJECT
 public:
  enum class Content { loading, cells, empty };
  struct ScrollRequest {
    int target = -1;  // what the subclass scrolled to (index or slot)
    GridScrollRules::Anchor anchor = GridScrollRules::Anchor::center;
  };
  // Where the selection sits as laid out now: what a scroll to it records
  // (index or slot) and the stretch it needs on screen.
  struct SelectionPlace {
    int target = -1;
    GridScrollRules::Span span;
  };

  ~BrowseScrollArea() override;

  Content content() const;
  GridThumbnailLoader& loader() const { return *m_loader; }
  // Every scroll started, oldest first (the animation may still run).
  const QList<ScrollRequest>& scrollRequests() const { return m_scrollRequests; }
  void clearScrollRequests() { m_scrollRequests.clear(); }
  bool isScrollAnimating() const;
  // Where the view stands once a running scroll has ended (else where it is).
  int scrollTargetY() const;
  // The stretch of content the viewport shows at scrollTargetY().
  GridScrollRules::Span viewSpan() const;
  // A widget shown under the empty-folder view and only there (not while
  // loading, not over cells); the viewport takes it over. Null removes it.
  void setEmptyAccessory(QWidget* accessory);
  QWidget* emptyAccessory() const { return m_emptyAccessory; }

 protected:
  // `logPrefix` begins the log lines ("BrowseAreaView3 - ").
  BrowseScrollArea(QELModeState& state, std::function<void(int)> onImageSelect, const QString& logPrefix,
                   QWidget* parent);

  // The background and the loading and empty views' colours.
  struct Look {
    QColor background;
    QColor text;
    QColor spinner;
    int spinnerSide = 29;
    QColor symbol;
  };
  virtual Look look() const;

  QELModeState& m_state;
  std::function<void(int)> m_onImageSelect;
  QString m_logPrefix;
  int m_spinnerStep = 0;

  void log(const QString& text) const;
  // Layout caches and the scroll range; the loader's folder follows the state.
  // After each one the frame brings the selection back wholly into view.
  virtual void relayout() = 0;
  // None without a selection laid out in the grid.
  virtual std::optional<SelectionPlace> selectionPlace() const = 0;
  virtual int contentHeight() const = 0;
  // Cells on screen ask the loader for their images.
  virtual void thumbnailPass() = 0;
  virtual void paintCells(QPainter& p, const QRect& dirty) = 0;
  virtual void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) = 0;
  virtual void handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) = 0;
  // Cells showing a loading spinner are repainted with each turn.
  virtual void updateSpinningCells() = 0;
  virtual void updateFile(const QString& fileName) = 0;
  // A "ThumbnailNeedsReload" notice, on the main queue: by default the named
  // file of this folder is made anew at once.
  virtual void thumbnailReloadRequested(const QVariantMap& userInfo);

  void updateScrollRange();
  // Animates the scroll bar to `y` (clamped), or jumps there; records the
  // request.
  void scrollToY(int y, const ScrollRequest& request, bool animated = true);
  void scheduleThumbnailPass();
  // Runs `scroll` 0.1 s after a list change, when the selection is inside it;
  // the line saying so goes to `logLine` when given, else to log().
  void scrollAfterListChange(const QStringList& newFiles, std::function<void(int index)> scroll,
                             const std::function<void(const QString&)>& logLine = {});

  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void observe(int field);
  void flushChanges();
  // A new layout (columns, cell size, the view's size, the grid shown again)
  // moves the selected cell; it is brought back at once. A selection or list
  // just changed has its own scroll (`answered`).
  void keepSelectionInView(bool answered);
  void paintMessage(QPainter& p, bool loading);
  void placeEmptyAccessory();

  GridThumbnailLoader* m_loader;
  std::optional<int> m_seenSelection;
  QStringList m_seenFiles;
  bool m_seenLoading = false;
  std::optional<QString> m_seenFolder;
  bool m_passQueued = false;
  QList<ScrollRequest> m_scrollRequests;
  // The selection and the layout as last seen on screen: a relayout that
  // changed neither leaves a view the user scrolled away where it is.
  struct LayoutMark {
    std::optional<int> index;
    GridScrollRules::Span span;
    int viewHeight = 0;
    bool operator==(const LayoutMark&) const = default;
  };
  std::optional<LayoutMark> m_layoutMark;
  QVariantAnimation* m_scrollAnimation;
  QTimer* m_spinnerTimer;
  QPointer<QWidget> m_emptyAccessory;
  CoalescedRefresh m_flushLater{this, [this] { flushChanges(); }};
};

#pragma once
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

class HistogramGraphView;
class HistogramOverlayViewModel;
class QAbstractButton;
class QELModeState;
class QLabel;
class QStackedLayout;
class ToneView;

// The floating histogram panel of creative mode: the selected picture's RGB
// curves, the time the basic count took, its tone caption and, on request,
// the basic and enhanced algorithms side by side. It follows the selection;
// the user drags it anywhere over the page. The owner places it; `offset()`
// is where the user dragged it from there.
class HistogramOverlayView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanelWidth = 228;
  static constexpr int kHeightCollapsed = 280;
  static constexpr int kHeightExpanded = 520;

  HistogramOverlayView(QELModeState& state, std::function<void()> onClose, QWidget* parent = nullptr);
  ~HistogramOverlayView() override;

  HistogramOverlayViewModel& model() const { return *m_model; }
  QPoint offset() const { return m_offset; }
  bool isExpanded() const { return m_expanded; }
  void setExpanded(bool expanded);
  QAbstractButton* toggleButton() const { return m_toggle; }
  QAbstractButton* closeButton() const { return m_close; }
  // What the content shows: "loading", "histogram" or "empty".
  QString contentState() const;
  QString emptyText() const;
  QString fileText() const;
  QString mainTimeText() const;
  HistogramGraphView* mainGraph() const { return m_mainGraph; }
  HistogramGraphView* enhancedGraph() const { return m_enhancedGraph; }
  bool showsEnhancedBlock() const;
  ToneView* toneView() const { return m_tone; }

  QSize sizeHint() const override;

 signals:
  // The user dragged the panel; the owner moves it by `offset()`.
  void offsetChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void load();
  void refresh();

  QPointer<QELModeState> m_state;
  std::function<void()> m_onClose;
  HistogramOverlayViewModel* m_model;
  QPoint m_offset;
  std::optional<QPoint> m_dragStart;
  QPoint m_offsetAtDragStart;
  bool m_expanded = false;
  std::optional<int> m_seenSelection;
  std::optional<QString> m_seenFolder;

  QLabel* m_file;
  QAbstractButton* m_close;
  QStackedLayout* m_content;
  QWidget* m_loading;
  QWidget* m_histogram;
  QWidget* m_empty;
  QLabel* m_emptyText;
  QLabel* m_mainTime;
  HistogramGraphView* m_mainGraph;
  ToneView* m_tone;
  QAbstractButton* m_toggle;
  QWidget* m_comparison;
  QLabel* m_basicTime;
  HistogramGraphView* m_basicGraph;
  QWidget* m_enhancedBlock;
  QLabel* m_enhancedTime;
  HistogramGraphView* m_enhancedGraph;
};

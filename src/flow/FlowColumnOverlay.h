#pragma once
#include <QWidget>

class FlowView;
class QLabel;
class QToolButton;

// What floats over the flow column: the expand and back-to-top buttons while
// the item bar is collapsed, the strip along the top that brings a hidden
// top bar back, and the "shown/total" toast after scrolling stops. Clicks
// elsewhere pass through to the column.
class FlowColumnOverlay : public QWidget {
  Q_OBJECT
 public:
  FlowColumnOverlay(FlowView& flow, QWidget* column);

  QToolButton* expandButton() const { return m_expand; }
  QToolButton* topButton() const { return m_top; }
  QLabel* toast() const { return m_toast; }
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  FlowView& m_flow;
  QWidget* m_buttons;
  QToolButton* m_expand;
  QToolButton* m_top;
  QLabel* m_toast;
};

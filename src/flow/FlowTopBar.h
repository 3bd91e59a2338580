#pragma once
#include <QWidget>

class FlowView;
class QLabel;
class QPushButton;

// The flow's top bar: the go-up control and where the flow stands. Folds to
// nothing while the item bar is collapsed and the reader scrolls down.
class FlowTopBar : public QWidget {
  Q_OBJECT
 public:
  FlowTopBar(FlowView& flow, QWidget* parent = nullptr);

  QPushButton* upButton() const { return m_up; }
  QLabel* locationLabel() const { return m_location; }
  void refresh();

 private:
  FlowView& m_flow;
  QPushButton* m_up;
  QLabel* m_location;
};

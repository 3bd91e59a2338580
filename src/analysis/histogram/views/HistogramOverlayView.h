#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

class OverlayCard;
class QELModeState;
class QLabel;

// The histogram panel of creative mode: a card for the selected picture that
// the owner places at the page's top trailing corner. The cross runs
// `onClose`; the owner removes it.
class HistogramOverlayView : public QWidget {
  Q_OBJECT
 public:
  HistogramOverlayView(QELModeState& state, std::function<void()> onClose, QWidget* parent = nullptr);

  OverlayCard* card() const { return m_card; }
  QSize sizeHint() const override { return {320, 200}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();

  QPointer<QELModeState> m_state;
  OverlayCard* m_card;
  QLabel* m_file;
};

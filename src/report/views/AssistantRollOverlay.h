#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

class OverlayCard;
class QELModeState;
class QLabel;

// The shooting assistant report laid over creative mode: covers its host,
// follows its size and shows a centred card for the folder the browse state
// has open. The cross runs `onClose`; the owner removes it.
class AssistantRollOverlay : public QWidget {
  Q_OBJECT
 public:
  AssistantRollOverlay(QELModeState& state, std::function<void()> onClose, QWidget* host);

  // The three lines printed every time the report is opened.
  static void logFeatureBanner();

  OverlayCard* card() const { return m_card; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void place();

  QPointer<QELModeState> m_state;
  OverlayCard* m_card;
  QLabel* m_folder;
};

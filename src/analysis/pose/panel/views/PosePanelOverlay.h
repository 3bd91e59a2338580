#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

class QELModeState;
class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class PoseAnnotationLayer;
class PoseCompositionAnalyzer;
class PosePanelModel;

// The pose panel: a dimmed backdrop over a browse page and a centred card
// with the selected picture and its skeletons on the left, every person's
// rule explanation on the right, and the two index exports in the header.
// The arrow keys move the browse selection while it has focus.
class PosePanelOverlay : public QWidget {
  Q_OBJECT
 public:
  // Prints the panel's banner and lays a new panel over `host`, covering it
  // and following its size; `onClose` runs when the user closes it (the
  // panel then deletes itself).
  static PosePanelOverlay* open(QWidget* host, QELModeState& state, std::function<void()> onClose = {});
  static PosePanelOverlay* open(QWidget* host, QELModeState& state, PoseCompositionAnalyzer& analyzer,
                                std::function<void()> onClose = {});

  PosePanelModel& model() const { return *m_model; }
  PoseAnnotationLayer* annotationLayer() const { return m_picture; }
  QWidget* card() const { return m_card; }
  void close();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  PosePanelOverlay(QWidget* host, QELModeState& state, PoseCompositionAnalyzer& analyzer, std::function<void()> onClose);
  void build();
  void refresh();
  void rebuildRules();
  void placeCard();

  PosePanelModel* m_model;
  std::function<void()> m_onClose;
  int m_shownRevision = -1;

  QWidget* m_card = nullptr;
  QLabel* m_personCount = nullptr;
  QLabel* m_exportStatus = nullptr;
  QLabel* m_batchStatus = nullptr;
  QWidget* m_batchProgressBox = nullptr;
  QProgressBar* m_batchProgress = nullptr;
  QLabel* m_batchPercent = nullptr;
  QToolButton* m_batchButton = nullptr;
  QProgressBar* m_singleBusy = nullptr;
  QToolButton* m_singleButton = nullptr;
  QToolButton* m_closeButton = nullptr;
  PoseAnnotationLayer* m_picture = nullptr;
  QScrollArea* m_rulesScroll = nullptr;
};

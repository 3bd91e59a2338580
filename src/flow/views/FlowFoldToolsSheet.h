#pragma once
#include <QDialog>

class FlowModel;
class FlowSession;
class QLabel;
class QProgressBar;
class QPushButton;

// The fold-card tool sheet: the layer clean-up button, its progress while it
// runs and the summary of the last run. Closing it leaves a run going.
class FlowFoldToolsSheet : public QDialog {
  Q_OBJECT
 public:
  FlowFoldToolsSheet(FlowSession& session, QWidget* parent);

  QPushButton* cleanButton() const { return m_clean; }
  QPushButton* closeButton() const { return m_close; }
  QLabel* statusLabel() const { return m_status; }
  // "进度：1 / 3 (33%)", the hint or the summary, as shown.
  static QString statusText(const FlowModel& model);
  void refresh();

 private:
  FlowSession& m_session;
  FlowModel& m_model;
  QProgressBar* m_busy;
  QPushButton* m_clean;
  QPushButton* m_close;
  QLabel* m_status;
};

#pragma once
#include <QWidget>

class FlowModel;
class FlowSession;
class FlowView;
class QPushButton;

// The flow's top bar: at the leading end the back-to-map or go-up button, at
// the trailing end the fold-card tools, the mode badge (flow or directory
// map) and the location line, which opens the shown folder in the file
// manager. Folds to nothing while the item bar is collapsed and the reader
// scrolls down.
class FlowTopBar : public QWidget {
  Q_OBJECT
 public:
  FlowTopBar(FlowView& flow, QWidget* parent = nullptr);

  QPushButton* backToMapButton() const { return m_back; }
  QPushButton* upButton() const { return m_up; }
  QPushButton* toolsButton() const { return m_tools; }
  QPushButton* modeButton() const { return m_mode; }
  QPushButton* locationButton() const { return m_location; }
  void refresh();

 private:
  FlowView& m_flow;
  FlowSession& m_session;
  FlowModel& m_model;
  QPushButton* m_back;
  QPushButton* m_up;
  QPushButton* m_tools;
  QPushButton* m_mode;
  QPushButton* m_location;
};

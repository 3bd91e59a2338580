#pragma once
#include <QPointer>
#include <QWidget>

class FlowModel;
class FlowSession;
class QAbstractButton;
class QGridLayout;
class QLabel;
class QPushButton;

// The channel-home offer laid over the flow's content: where the reader was
// last, and a button back to the channel's top folder with its countdown.
class ChannelHomeNavPanel : public QWidget {
  Q_OBJECT
 public:
  ChannelHomeNavPanel(FlowSession& session, QWidget* parent);
  QLabel* lastFolderLabel() const { return m_lastFolder; }
  QPushButton* homeButton() const { return m_button; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FlowSession& m_session;
  FlowModel& m_model;
  QLabel* m_lastFolder;
  QPushButton* m_button;
};

// "REP" and the repertoire slot the digit keys just chose.
class RepertoireNumberBadge : public QWidget {
  Q_OBJECT
 public:
  RepertoireNumberBadge(FlowSession& session, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FlowSession& m_session;
  FlowModel& m_model;
};

// The channel icon panel: a dimmed backdrop over the flow column and a box of
// twelve emoji centred where the channel's chip asked for it.
class EmojiSelectionOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanelWidth = 380;

  EmojiSelectionOverlay(FlowSession& session, QWidget* parent);
  QWidget* panel() const { return m_panel; }
  QList<QAbstractButton*> cells() const { return m_cells; }
  QPushButton* closeButton() const { return m_close; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  FlowSession& m_session;
  FlowModel& m_model;
  QWidget* m_panel;
  QPushButton* m_close;
  QList<QAbstractButton*> m_cells;
  QPointer<QWidget> m_focusBefore;
};

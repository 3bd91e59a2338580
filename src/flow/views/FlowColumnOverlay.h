#pragma once
#include <QWidget>

class ChannelHomeNavPanel;
class EmojiSelectionOverlay;
class FlowModel;
class FlowSession;
class FlowView;
class RepertoireNumberBadge;
class QLabel;
class QToolButton;

// What floats over the flow column: the expand and back-to-top buttons while
// the item bar is collapsed, the channel-home offer, the repertoire number
// badge, the channel icon panel, the strip along the top that brings a hidden
// top bar back, and the "shown/total" toast after scrolling stops. Clicks
// elsewhere pass through to the column.
class FlowColumnOverlay : public QWidget {
  Q_OBJECT
 public:
  FlowColumnOverlay(FlowView& flow, QWidget* column);

  QToolButton* expandButton() const { return m_expand; }
  QToolButton* topButton() const { return m_top; }
  QLabel* toast() const { return m_toast; }
  ChannelHomeNavPanel* channelHomeNav() const { return m_homeNav; }
  RepertoireNumberBadge* repertoireBadge() const { return m_badge; }
  EmojiSelectionOverlay* emojiOverlay() const { return m_emoji; }
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  FlowView& m_flow;
  FlowSession& m_session;
  FlowModel& m_model;
  QWidget* m_buttons;
  QToolButton* m_expand;
  QToolButton* m_top;
  QLabel* m_toast;
  ChannelHomeNavPanel* m_homeNav;
  RepertoireNumberBadge* m_badge;
  EmojiSelectionOverlay* m_emoji;
};

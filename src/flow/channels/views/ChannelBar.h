#pragma once
#include <QList>
#include <QWidget>
#include <optional>

#include "flow/channels/ChannelBarModel.h"

class ChannelItemView;
class ChannelTile;
class CollapseControl;
class FavCopyTargetSelector;
class QVBoxLayout;

// The narrow strip at the side of the flow browser: collapse control, one
// chip per channel, the add button, the fixed favourites channel and the
// favourite-copy target selector. The host owns the channel list and the
// selection and lends them as bindings; the bar reports through callbacks.
class ChannelBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 88;

  ChannelBar(Binding<std::optional<ChannelItem>> selectedChannel, Binding<QList<ChannelItem>> channels,
             ChannelBarCallbacks callbacks, QWidget* parent = nullptr);

  ChannelBarModel& model() { return *m_model; }

  // The host's top bar is hidden: the collapse control fades out.
  void setTopBarHidden(bool hidden);
  // Redraws the chips after the host changed its list or selection itself.
  void reloadChannels();

  // The add button's flow: a folder picker, opened on the next turn of the
  // main queue.
  void openFolderPicker();

  // Parts the host and tests reach.
  QList<ChannelItemView*> chips() const { return m_chips; }
  CollapseControl* collapseControl() const { return m_collapse; }
  ChannelTile* addButton() const { return m_addButton; }
  ChannelTile* favouritesButton() const { return m_favouritesButton; }
  FavCopyTargetSelector* favCopySelector() const { return m_selector; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ChannelItemView* makeChip(const ChannelItem& channel);
  void presentPathChangePicker();
  void presentRenameAlert();
  void presentDeleteAlert();

  ChannelBarModel* m_model;
  QVBoxLayout* m_stack = nullptr;
  QVBoxLayout* m_chipStack = nullptr;
  CollapseControl* m_collapse = nullptr;
  ChannelTile* m_addButton = nullptr;
  ChannelTile* m_favouritesButton = nullptr;
  FavCopyTargetSelector* m_selector = nullptr;
  QList<ChannelItemView*> m_chips;
};

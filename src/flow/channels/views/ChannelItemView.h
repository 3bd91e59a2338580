#pragma once
#include <QPointF>
#include <QRectF>
#include <functional>

#include "flow/channels/views/ChannelBarWidgets.h"
#include "flow/channels/ChannelItem.h"

class QMenu;

// One channel of the channel bar: its icon above its title, tinted when
// selected. A click and the context menu's items call the closures the bar
// hands it; the chip does none of the work itself.
class ChannelItemView : public ChannelTile {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> onTap;
    std::function<void(const QPointF&)> onShowEmojiSelection;  // the chip's centre in window coordinates
    std::function<void()> onShowPath;
    std::function<void()> onSelectFolder;
    std::function<void()> onRename;
    std::function<void()> onDelete;
  };

  ChannelItemView(const ChannelItem& channel, bool isSelected, Actions actions, QWidget* parent = nullptr);

  void setChannel(const ChannelItem& channel, bool isSelected);
  const ChannelItem& channel() const { return m_channel; }
  bool isSelected() const { return m_isSelected; }

  // The chip's frame in its window once it has been shown; the zero
  // rectangle before.
  QRectF itemFrame() const;

  // The context menu, built afresh for the current channel (the caller owns it).
  QMenu* createContextMenu(QWidget* parent);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyStyle();

  ChannelItem m_channel;
  bool m_isSelected = false;
  bool m_hasAppeared = false;
  Actions m_actions;
};

/*
 * Turns a channel into the look of a tile and its clicks into calls of the supplied closures.
 * setChannel stores a copy and restyles the tile from it, and the context menu reads that copy
 * when it is built.
 */
#include "flow/channels/views/ChannelItemView.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "flow/channels/ChannelIcon.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"

namespace {
constexpr int kEmojiPixelSize = 23;
constexpr int kSymbolPixelSize = 18;
}  // namespace

ChannelItemView::ChannelItemView(const ChannelItem& channel, bool isSelected, Actions actions, QWidget* parent)
    : ChannelTile(parent), m_actions(std::move(actions)) {
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (m_actions.onTap) m_actions.onTap();
  });
  setChannel(channel, isSelected);
}

// The closures stay as they were. Those from ChannelBar are tied to the first channel's id, so a
// chip is reused only for that same id.
void ChannelItemView::setChannel(const ChannelItem& channel, bool isSelected) {
  m_channel = channel;
  m_isSelected = isSelected;
  applyStyle();
}

void ChannelItemView::applyStyle() {
  const bool emoji = ChannelIcon::isSingleEmoji(m_channel.icon);
  setGlyph(m_channel.icon, emoji, emoji ? kEmojiPixelSize : kSymbolPixelSize);
  setCaption(m_channel.title);
  setForeground(m_isSelected ? SystemColors::accent() : SystemColors::label());
  setFill(m_isSelected ? LabelColors::withOpacity(SystemColors::accent(), 0.12) : QColor(Qt::transparent));
}

// Computed on request, so it follows scrolling and resizing.
QRectF ChannelItemView::itemFrame() const {
  if (!m_hasAppeared || !window()) return QRectF();
  return QRectF(QPointF(mapTo(window(), QPoint(0, 0))), QSizeF(size()));
}

void ChannelItemView::showEvent(QShowEvent* event) {
  m_hasAppeared = true;
  ChannelTile::showEvent(event);
}

// The emoji entry captures the chip, so the menu must not outlive it; the others hold copies of
// their closures.
QMenu* ChannelItemView::createContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  auto add = [menu](const QString& text, const char* symbol, std::function<void()> fn) {
    QAction* action = menu->addAction(Icons::icon(QString::fromLatin1(symbol)), text);
    QObject::connect(action, &QAction::triggered, menu, [fn] {
      if (fn) fn();
    });
  };
  add(QStringLiteral("设置图标"), "face.smiling", [this] {
    if (m_actions.onShowEmojiSelection) m_actions.onShowEmojiSelection(itemFrame().center());
  });
  menu->addSeparator();
  // Qt reads an ampersand in menu text as a mnemonic, hence mnemonicFree for the path.
  add(QStringLiteral("路径: ") + mnemonicFree(m_channel.path.value_or(QStringLiteral("未设置"))), "folder", m_actions.onShowPath);
  add(QStringLiteral("选择文件夹"), "folder.badge.plus", m_actions.onSelectFolder);
  add(QStringLiteral("修改名称"), "pencil", m_actions.onRename);
  add(QStringLiteral("删除频道"), "trash", m_actions.onDelete);
  return menu;
}

void ChannelItemView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createContextMenu(this);
  // popup returns at once, so the menu has to delete itself on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

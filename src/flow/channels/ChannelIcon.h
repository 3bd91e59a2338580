#pragma once
#include <QString>

// How a channel's icon text is drawn: one emoji character (one grapheme
// cluster whose first code point has the Unicode Emoji property) is shown as
// text; anything else is taken as a symbol name.
namespace ChannelIcon {
int graphemeCount(const QString& text);
bool isSingleEmoji(const QString& icon);
}  // namespace ChannelIcon

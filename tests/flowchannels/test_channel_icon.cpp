/*
 * Checks that icon text is judged by the characters a reader sees and not by code units, so that
 * one emoji can be told from a symbol name, and that the built-in palette passes the same test.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "flow/channels/ChannelIcon.h"
#include "flow/channels/ChannelItem.h"

TEST(ChannelIcon, TellsOneEmojiFromASymbolName) {
  struct Case {
    QString icon;
    int graphemes;
    bool emoji;
  };
  const QList<Case> cases = {
      {QStringLiteral("📚"), 1, true},
      {QStringLiteral("folder.fill"), 11, false},
      {QStringLiteral("1"), 1, true},  // digits carry the Emoji property
      {QStringLiteral("A"), 1, false},
      {QStringLiteral("📚📕"), 2, false},
      {QStringLiteral("❤️"), 1, true},
      {QStringLiteral("🇨🇳"), 1, true},                          // a flag: two scalars, one character
      {QString::fromUtf8("👨\u200D👩\u200D👧"), 1, true},  // a family joined by ZWJ
      {QStringLiteral("👍🏽"), 1, true},                          // with a skin-tone modifier
      {QString(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon.toStdString());
    // 📚 takes two UTF-16 units and still has to count as 1, so a result taken from QString::size()
    // would fail here.
    EXPECT_EQ(ChannelIcon::graphemeCount(c.icon), c.graphemes);
    EXPECT_EQ(ChannelIcon::isSingleEmoji(c.icon), c.emoji);
  }
}

TEST(ChannelIcon, ThePaletteHoldsTwelveSingleEmoji) {
  const QStringList& palette = channelIconPalette();
  ASSERT_EQ(palette.size(), 12);
  EXPECT_EQ(palette.at(0), QStringLiteral("📕"));
  // A keycap is three scalars, the digit, U+FE0F and U+20E3, which join into one character.
  EXPECT_EQ(palette.at(6), QString::fromUcs4(U"1\uFE0F\u20E3"));
  for (const QString& icon : palette) {
    SCOPED_TRACE(icon.toStdString());
    EXPECT_TRUE(ChannelIcon::isSingleEmoji(icon));
  }
}

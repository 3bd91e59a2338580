// Keyword cards, keyword labels, list orders and the records' identities.
#include <gtest/gtest.h>

#include "FlowFixtures.h"
#include "core/TagColor.h"
#include "flow/FlowGrouping.h"
#include "flow/FlowKeywords.h"
#include "flow/PropertyLabelView.h"

using namespace FlowGrouping;

// Folder names are split at blanks and underscores: known keywords go to the card's keywords, the
// other words form its label, joined by single spaces. The keywords are sorted before comparing,
// so the test does not depend on their order.
TEST(KeywordCards, WordsSplitIntoKeywordsAndLabel) {
  const PropertyCard card = propertyCard(QStringLiteral("_ VIP outfit_heel spring day"));
  QStringList keywords = card.keywords;
  keywords.sort();
  EXPECT_EQ(keywords, (QStringList{"VIP", "heel", "outfit"}));
  EXPECT_EQ(card.displayText, "spring day");

  EXPECT_EQ(propertyCard(QStringLiteral("_ a_b  c")).displayText, "a b c");
  // A tab separates words too, and a repeated keyword is kept once.
  EXPECT_EQ(propertyCard(QStringLiteral("_ \tsofa sofa")).keywords, QStringList{"sofa"});
  EXPECT_EQ(propertyCard(QStringLiteral("_ drink")).displayText, "");
}

TEST(KeywordCards, SameLabelKeepsTheFirstCard) {
  // The labels are empty, "shoes", empty and "shoes", so the third and fourth cards repeat the
  // first two and are dropped, keywords included.
  QList<PropertyCard> cards{propertyCard("_ vip"), propertyCard("_ drink shoes"), propertyCard("_ sofa"),
                            propertyCard("_ wall shoes")};
  const auto unique = uniqueCards(cards);
  ASSERT_EQ(unique.size(), 2);
  EXPECT_EQ(unique[0].keywords, QStringList{"vip"});
  EXPECT_EQ(unique[1].keywords, QStringList{"drink"});
  // Equal by label alone, each with its own id.
  EXPECT_EQ(cards[2], cards[0]);
  EXPECT_NE(cards[2].id, cards[0].id);
  // Equal cards must hash alike, or a QSet or QHash would hold both; the id therefore stays out of
  // the hash.
  EXPECT_EQ(qHash(cards[2]), qHash(cards[0]));
}

TEST(Orders, KeywordCardsByCodePointFoldersCaseInsensitiveWithoutNumbers) {
  QList<PropertyCard> cards{{QUuid::createUuid(), {}, "a"}, {QUuid::createUuid(), {}, "B"}, {QUuid::createUuid(), {}, ""}};
  orderPropertyCards(cards);
  // By code point the empty label comes first and "B" (0x42) precedes "a" (0x61).
  EXPECT_EQ(cards[0].displayText, "");
  EXPECT_EQ(cards[1].displayText, "B");
  EXPECT_EQ(cards[2].displayText, "a");

  QList<TopicFolder> folders;
  for (const char* name : {"roll9", "Roll10", "apple"}) folders << TopicFolder{QUrl::fromLocalFile(QString("/p/") + name), 0, 0, {}, {}, {}};
  orderTopicFolders(folders);
  // Digits compare as characters here, so the 1 of Roll10 comes before the 9 of roll9.
  EXPECT_EQ(FlowFixtures::folderNames(folders), (QStringList{"apple", "Roll10", "roll9"}));

  // This comparison reads digits as numbers, 2 before 10, and also ignores case.
  EXPECT_LT(localizedStandardCompare("IMG_2.jpg", "IMG_10.jpg"), 0);
  EXPECT_LT(localizedStandardCompare("a.jpg", "B.jpg"), 0);
}

TEST(KeywordLabels, EmojiLookup) {
  // Lookup ignores case and outer blanks and splits at underscores, not at inner blanks: "02_prop"
  // finds prop, "prop device" finds nothing. "props" shows that a part must match whole. An empty
  // emoji stands for no result.
  const std::pair<const char*, const char*> cases[] = {
      {"VIP", "🎀"},       {"  vip  ", "🎀"}, {"sofa_02", "🛋️"},   {"02_prop", "💍"},     {"prop_sofa", "💍"},
      {"__shot__", "📷"},  {"propdevice", "⚙️"}, {"prop device", ""}, {"props", ""},         {"", ""},
      {"prop_device", "💍"}, {"wall", "⬜️"},
  };
  for (const auto& [keyword, emoji] : cases) {
    SCOPED_TRACE(keyword);
    EXPECT_EQ(FlowKeywords::keywordEmoji(QString::fromUtf8(keyword)).value_or(QString()), QString::fromUtf8(emoji));
  }
}

TEST(KeywordLabels, ColoursAndEmojiRow) {
  auto label = [](QStringList keywords) { return PropertyLabelView{PropertyCard{QUuid(), keywords, "x"}}; };
  EXPECT_EQ(label({"VIP", "drink"}).keywordEmojis(), (QStringList{"🎀", "🥤"}));
  EXPECT_EQ(label({"VIP", "drink"}).labelColor(), FlowKeywords::gold());
  // VIP decides the colour even when outfit is listed before it.
  EXPECT_EQ(label({"outfit", "vip"}).labelColor(), FlowKeywords::gold());
  EXPECT_EQ(label({"Outfit"}).labelColor(), FlowKeywords::pink());
  // The emoji lookup trims, the colour test does not.
  EXPECT_EQ(label({" vip"}).keywordEmojis(), QStringList{"🎀"});
  EXPECT_EQ(label({" vip"}).labelColor(), QColor(Qt::white));
  EXPECT_TRUE(label({"spring"}).keywordEmojis().isEmpty());
  EXPECT_EQ(FlowKeywords::keywordColor("VIP"), FlowKeywords::gold());
  EXPECT_EQ(FlowKeywords::keywordColor(" vip"), QColor(Qt::white));
}

TEST(Records, Identities) {
  const QUrl url = QUrl::fromLocalFile("/p/a.jpg");
  // An image is identified by its URL alone; size and tags may differ.
  EXPECT_EQ((ImageItem{url, QSizeF(1, 2), {"red"}}), (ImageItem{url, std::nullopt, {}}));
  const TopicFolder a{QUrl::fromLocalFile("/p/f"), 0, 3, {}, {}, {}};
  const TopicFolder b{QUrl::fromLocalFile("/p/f"), 0, 4, {}, {}, {}};
  // Folder cards also compare their counts, so a changed count makes a different card. The hash
  // leaves that count out, which is allowed: unequal values may share a hash.
  EXPECT_NE(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
}

TEST(TagColours, NamedAndDerived) {
  EXPECT_EQ(tagColor("RED"), tagColor("red"));
  EXPECT_EQ(tagColor("红色"), tagColor("red"));
  EXPECT_EQ(tagColor("GREY"), tagColor("gray"));
  // A custom name keeps its colour within a run; every hash value gives a valid hue.
  EXPECT_EQ(tagColor("客户精选"), tagColor("客户精选"));
  for (const char* name : {"a", "b", "客户精选", "\xff"}) {
    const QColor c = tagColor(QString::fromUtf8(name));
    EXPECT_TRUE(c.isValid());
    // Qt reports a hue of -1 for a colour without one, such as grey, so this also proves that the
    // derived colours are chromatic.
    EXPECT_GE(c.hsvHueF(), 0.0f);
  }
}

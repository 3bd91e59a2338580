// Scene taxonomy and MARK classification.
#include <gtest/gtest.h>

#include <QSet>
#include <QThread>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/vision/ClassificationMark.h"
#include "analysis/vision/SceneTaxonomy.h"

using Key = VisionClassifierTag::CategoryKey;

namespace {
// Pre-order walk: a node is handed to fn before its children, and depth grows by one per level. A
// call that leaves depth out starts at 0, which is how the caller recognises a root.
void walk(const VisionClassifierTag& node, const std::function<void(const VisionClassifierTag&, int)>& fn, int depth = 0) {
  fn(node, depth);
  for (const auto& c : node.children) walk(c, fn, depth + 1);
}
}  // namespace

TEST(SceneTaxonomy, CountsAndShape) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const auto& t = VisionClassifierTag::taxonomy();
  ASSERT_EQ(t.size(), 11u);
  int nodes = 0, leaves = 0, inner = 0, maxDepth = 0;
  QSet<QString> tokens;
  for (const auto& entry : t) {
    const auto& key = entry.first;  // a plain name: the lambda captures it
    const auto& root = entry.second;
    walk(root, [&](const VisionClassifierTag& n, int depth) {
      ++nodes;
      maxDepth = std::max(maxDepth, depth);
      const bool isRoot = depth == 0;
      // A root without children is not a leaf; it falls through to inner. The 22 inner nodes are
      // thus the 11 roots plus 11 groups one level below them.
      if (n.children.empty() && !isRoot) {
        ++leaves;
        SCOPED_TRACE(n.name.toStdString());
        // List equality is ordered, so a leaf needs exactly its name first and its Chinese title
        // second.
        EXPECT_EQ(n.synonyms, (QStringList{n.name, n.titleCN}));
        EXPECT_EQ(n.titleEN, VisionClassifierTag::englishTitle(n.name));
      } else {
        ++inner;
      }
      // Words under none stay out of the count. Lower-casing and the set fold repeats, so a word
      // shared by two categories counts once.
      if (key != Key::none)
        for (const QString& w : n.matchTokens()) tokens.insert(w.toLower());
    });
  }
  // The totals hang together: 244 leaves and 22 inner nodes make 266. Adding a leaf to the
  // taxonomy moves the first two figures and can move the token count too.
  EXPECT_EQ(nodes, 266);
  EXPECT_EQ(leaves, 244);
  EXPECT_EQ(inner, 22);
  EXPECT_EQ(maxDepth, 2);
  EXPECT_EQ(tokens.size(), 579);
  for (Key k : {Key::screenshot, Key::illustration, Key::none}) EXPECT_TRUE(t.at(k).children.empty());
  const auto& clothing = t.at(Key::clothing);
  EXPECT_EQ(clothing.titleEN, "Clothing & Accessories");
  EXPECT_EQ(clothing.synonyms, (QStringList{"clothing", "服装", "鞋包", "accessories"}));
  // Stops the test here on a mismatch, because children[3] is read next.
  ASSERT_EQ(clothing.children.size(), 4u);
  EXPECT_EQ(clothing.children[3].titleCN, "饰品/箱包");
  EXPECT_EQ(t.at(Key::tools).children[0].titleEN, "Utensils");
  EXPECT_EQ(t.at(Key::illustration).synonyms.size(), 10);
}

TEST(SceneTaxonomy, CategoryRawValuesAndTitles) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // The raw value must match whole and in case: lower case or a missing suffix gives nullopt.
  EXPECT_EQ(VisionClassifierTag::categoryFromRawValue("PEOPLE_WORDS"), Key::people);
  EXPECT_EQ(VisionClassifierTag::categoryFromRawValue("people_words"), std::nullopt);
  EXPECT_EQ(VisionClassifierTag::categoryFromRawValue("PEOPLE"), std::nullopt);
  EXPECT_EQ(VisionClassifierTag::allCategories().size(), 11u);
  EXPECT_EQ(VisionClassifierTag::rawValue(Key::none), "NONE_WORDS");
  // Underscores separate words and empty pieces vanish, so "__a__b_" becomes "A B"; letters after
  // a word's first are lowered, so "JEANS" becomes "Jeans".
  const std::vector<std::pair<QString, QString>> titles = {
      {"lab_coat", "Lab Coat"}, {"sunset_sunrise", "Sunset Sunrise"}, {"ballet_dancer", "Ballet Dancer"},
      {"__a__b_", "A B"},       {"JEANS", "Jeans"}};
  for (const auto& [id, title] : titles) EXPECT_EQ(VisionClassifierTag::englishTitle(id), title) << id.toStdString();
}

TEST(ClassificationMark, TokenMapHoldsSharedWords) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const auto& map = VisionClassificationEngine::shared().matcher().tokenMap();
  // Must equal the distinct token count from the taxonomy walk, which also leaves out none; a
  // taxonomy change updates both numbers.
  EXPECT_EQ(map.size(), 579);
  int shared = 0;
  for (auto it = map.cbegin(); it != map.cend(); ++it)
    if (it.value().size() > 1) ++shared;
  EXPECT_EQ(shared, 9);
  EXPECT_EQ(map.value("公文包"), (QSet<Key>{Key::clothing, Key::tools}));
  EXPECT_EQ(map.value("park"), (QSet<Key>{Key::structure, Key::outdoor}));
  EXPECT_FALSE(map.contains("none"));
  EXPECT_TRUE(map.contains("lab coat"));  // titles are single tokens, blank included
}

// Rows are filled by position, so the field order here must match the table.
struct MarkCase {
  QStringList labels;
  qint64 width, height;
  const char* mark;
};

// When labels point to several categories, one wins: "drawing" beats "adult", "adult" beats
// "printed_page", and that beats "screenshot". "park" belongs to both structure and outdoor and
// comes out as structure.
TEST(ClassificationMark, PriorityTable) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // Bounds are tested on both sides: width 1499 is no portrait but 1500 is, and a receipt is long
  // only above three times its width (3001 against 1000, not 3000), never at width 0. Unmatched
  // labels build the mark from the first non-blank one, upper-cased with punctuation and blanks as
  // underscores; "!!!" leaves nothing usable and gives MARK_UNTAG without trying "food".
  const std::vector<MarkCase> cases = {
      {{}, 0, 0, "MARK_UNTAG"},
      {{"jeans"}, 2000, 3000, "MARK_PEOPLE_PORTRAIT"},
      {{"jeans"}, 1499, 3000, "MARK_PEOPLE"},
      {{"JEANS"}, 2000, 3000, "MARK_PEOPLE_PORTRAIT"},
      {{"adult", "screenshot"}, 4000, 4000, "MARK_PEOPLE_SCREENSHOT"},
      {{"adult", "drawing"}, 4000, 4000, "MARK_ILLUSTRATION"},
      {{"ticket"}, 1000, 800, "MARK_DOCUMENTS_TICKET"},
      {{"票据"}, 1000, 800, "MARK_DOCUMENTS_TICKET"},
      {{"receipt"}, 1000, 3001, "MARK_DOCUMENTS_LONG"},
      {{"receipt"}, 1000, 3000, "MARK_DOCUMENTS"},
      {{"receipt"}, 0, 3000, "MARK_DOCUMENTS"},
      {{"printed_page", "screenshot"}, 1000, 800, "MARK_DOCUMENTS"},
      {{"adult", "printed_page"}, 1000, 800, "MARK_PEOPLE"},
      {{"screenshot"}, 1170, 2532, "MARK_SCREENSHOT"},
      {{"park"}, 100, 100, "MARK_STRUCTURE"},
      {{"sky"}, 100, 100, "MARK_OUTDOOR"},
      {{"bag"}, 100, 100, "MARK_PEOPLE"},
      {{"bag"}, 1500, 1500, "MARK_PEOPLE_PORTRAIT"},
      {{"hammer", "sky"}, 100, 100, "MARK_OUTDOOR"},
      {{"hammer"}, 100, 100, "MARK_TOOLS"},
      {{"camera", "table"}, 100, 100, "MARK_ELECTRONICS"},
      {{"sofa"}, 100, 100, "MARK_FURNITURE"},
      {{"sketch"}, 100, 100, "MARK_ILLUSTRATION"},
      {{"food"}, 100, 100, "MARK_DIVERSE_FOOD"},
      {{"hot-dog.x"}, 100, 100, "MARK_DIVERSE_HOT_DOG_X"},
      {{"none"}, 100, 100, "MARK_DIVERSE_NONE"},
      {{"  ", "food"}, 100, 100, "MARK_DIVERSE_FOOD"},
      {{"!!!", "food"}, 100, 100, "MARK_UNTAG"},
      {{" food"}, 100, 100, "MARK_DIVERSE__FOOD"},
      {{"小狗"}, 100, 100, "MARK_DIVERSE_小狗"},
  };
  const auto& engine = VisionClassificationEngine::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels.join("|").toStdString() + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    // The run passes the same labels as objects and scene; either list alone decides the same.
    EXPECT_EQ(engine.classificationMark(c.labels, c.labels, c.width, c.height), c.mark);
    EXPECT_EQ(engine.classificationMark({}, c.labels, c.width, c.height), c.mark);
  }
}

TEST(ClassificationMark, ConcurrentFirstUseSeesOneEngine) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // The engine is made by whichever worker comes first; all see the same finished map.
  std::vector<std::thread> threads;
  // Sized before any thread starts, so each worker writes only its own slot and no lock is needed.
  std::vector<QString> marks(8);
  std::vector<const VisionClassificationEngine*> engines(8);
  // The index is captured by value because the loop keeps changing it while workers run.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      engines[size_t(i)] = &VisionClassificationEngine::shared();
      marks[size_t(i)] = engines[size_t(i)]->classificationMark({"adult"}, {"adult"}, 2000, 2000);
    });
  // Joining comes before the reads below, so all the workers' writes are finished and visible.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    // Compares addresses, not contents: a second engine with an equal map would still fail.
    EXPECT_EQ(engines[size_t(i)], engines[0]);
    EXPECT_EQ(marks[size_t(i)], "MARK_PEOPLE_PORTRAIT");
  }
}

/*
 * Checks the directory map's rows in three ways: styling by media count, the geometry
 * FlowMapLayout computes, and the mouse and menu behaviour of a live FlowMapRowsView. The layout
 * tests need no window: they build a FlowMapNode tree by hand, lay it out at a chosen width and
 * look items up by path and kind. The last test shows a real widget, because it clicks at
 * positions taken from the laid-out items. Items reach their folder through a node pointer, so
 * each tree stays a named local while its result is read.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "MapFixtures.h"
#include "flow/dirmap/views/FlowMapLayout.h"
#include "flow/dirmap/views/FlowMapRowsView.h"

using FlowMapLayout::Item;
using FlowMapLayout::Tier;

namespace {

// The name is what follows the last slash: "/r/deep/x" gives "x", and a path without a slash is
// kept whole, because lastIndexOf returns -1 and mid then starts at 0. subdirectoryCount covers
// direct children only.
FlowMapNode folder(const QString& path, qint64 images = 0, QList<FlowMapNode> children = {}) {
  FlowMapNode n;
  n.path = path;
  n.name = path.mid(path.lastIndexOf('/') + 1);
  n.imageCount = images;
  n.fileCount = images;
  n.children = children;
  n.subdirectoryCount = children.size();
  return n;
}

// Null means the layout made no such item. The pointer refers into r.items, so it must not be used
// once r holds another result.
const Item* itemFor(const FlowMapLayout::Result& r, const QString& path, Item::Kind kind) {
  for (const Item& item : r.items)
    if (item.kind == kind && item.node->path == path) return &item;
  return nullptr;
}

}  // namespace

// The cases sit on both sides of each threshold: 49 and 50 part small from medium, 199 and 200
// part medium from large. Border width takes the raw count, not the tier, and stays 0.5 until 200.
TEST(FlowMapRows, TiersAndCountColumn) {
  struct Case {
    qint64 media;
    Tier tier;
    double fill, border, width;
  };
  const QList<Case> cases = {
      {0, Tier::small, 0.04, 0.1, 0.5},    {49, Tier::small, 0.04, 0.1, 0.5},  {50, Tier::medium, 0.08, 0.25, 0.5},
      {199, Tier::medium, 0.08, 0.25, 0.5}, {200, Tier::large, 0.14, 0.45, 1}, {5000, Tier::large, 0.14, 0.45, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    EXPECT_EQ(FlowMapLayout::tierOf(c.media), c.tier);
    EXPECT_DOUBLE_EQ(FlowMapRowsView::cardFillOpacity(false, c.tier), c.fill);
    EXPECT_DOUBLE_EQ(FlowMapRowsView::cardBorderOpacity(false, c.tier), c.border);
    EXPECT_DOUBLE_EQ(FlowMapRowsView::cardBorderWidth(false, c.media), c.width);
    // With the first argument true, the tier and count no longer matter: all six cases expect the
    // same three values.
    EXPECT_DOUBLE_EQ(FlowMapRowsView::cardFillOpacity(true, c.tier), 0.25);
    EXPECT_DOUBLE_EQ(FlowMapRowsView::cardBorderOpacity(true, c.tier), 0.8);
    EXPECT_DOUBLE_EQ(FlowMapRowsView::cardBorderWidth(true, c.media), 2);
  }
  EXPECT_EQ(FlowMapLayout::countText(0, 350), "350");
  EXPECT_EQ(FlowMapLayout::countText(2, 350), "**350");
  // A count of 199 yields no text, whatever the depth would have added in front.
  EXPECT_EQ(FlowMapLayout::countText(3, 199), "");
}

TEST(FlowMapRows, LeafFoldersBecomeChipsBesideOrBelowTheCard) {
  const FlowMapLayout::Fonts fonts = FlowMapLayout::defaultFonts();
  // Two leaves and one branch: the chips end the header line, the branch is a row below.
  const FlowMapNode two = folder("/r", 0, {folder("/r/a", 3), folder("/r/b"), folder("/r/deep", 0, {folder("/r/deep/x")})});
  auto r = FlowMapLayout::layout(two, 800, fonts);
  const Item* card = itemFor(r, "/r", Item::Kind::card);
  const Item* chipA = itemFor(r, "/r/a", Item::Kind::chip);
  const Item* chipB = itemFor(r, "/r/b", Item::Kind::chip);
  const Item* deep = itemFor(r, "/r/deep", Item::Kind::card);
  ASSERT_TRUE(card && chipA && chipB && deep);
  EXPECT_DOUBLE_EQ(chipA->rect.center().y(), card->rect.center().y());
  // Exact equality pins the spacing: 6 between card and first chip, and 12 of indent for a nested
  // card further down. Changing either distance in the layout means changing it here.
  EXPECT_DOUBLE_EQ(chipA->rect.left(), card->rect.right() + 6);
  EXPECT_GT(chipB->rect.left(), chipA->rect.right());
  EXPECT_GT(deep->rect.top(), card->rect.bottom());
  EXPECT_DOUBLE_EQ(deep->rect.left() - card->rect.left(), 12);
  EXPECT_FALSE(itemFor(r, "/r/a", Item::Kind::card));  // a leaf never gets a row
  EXPECT_TRUE(itemFor(r, "/r/deep/x", Item::Kind::chip));

  // Three leaves and two branches: the rows first, then the chips wrapped in a
  // block that lines up with the nested cards.
  const FlowMapNode three = folder("/r", 0, {folder("/r/l1"), folder("/r/br1", 0, {folder("/r/br1/z")}), folder("/r/l2"),
                                             folder("/r/br2", 0, {folder("/r/br2/z")}), folder("/r/l3")});
  // Assigning r ends the life of the items that card, chipA, chipB and deep point to, so this part
  // looks up its own.
  r = FlowMapLayout::layout(three, 800, fonts);
  const Item* br1 = itemFor(r, "/r/br1", Item::Kind::card);
  const Item* br2 = itemFor(r, "/r/br2", Item::Kind::card);
  const Item* l1 = itemFor(r, "/r/l1", Item::Kind::chip);
  const Item* l3 = itemFor(r, "/r/l3", Item::Kind::chip);
  ASSERT_TRUE(br1 && br2 && l1 && l3);
  EXPECT_LT(br1->rect.top(), br2->rect.top());
  // l1 stands before br1 in the child list, so finding it below br2 shows that chips are moved
  // behind the rows and don't follow list order.
  EXPECT_GT(l1->rect.top(), br2->rect.bottom());
  EXPECT_DOUBLE_EQ(l1->rect.left(), br1->rect.left());
  EXPECT_DOUBLE_EQ(l3->rect.top(), l1->rect.top());

  // A narrow map wraps the block.
  r = FlowMapLayout::layout(three, 180, fonts);
  EXPECT_GT(itemFor(r, "/r/l3", Item::Kind::chip)->rect.top(), itemFor(r, "/r/l1", Item::Kind::chip)->rect.top());

  // Large subtrees show their count with one asterisk per level.
  const FlowMapNode big = folder("/r", 0, {folder("/r/big", 0, {folder("/r/big/a", 150), folder("/r/big/b", 60)})});
  r = FlowMapLayout::layout(big, 800, fonts);
  // 150 + 60 = 210, shown plain for the root at depth 0 and with one asterisk for /r/big at depth
  // 1. The two leaves are chips and add no count items.
  QStringList counts;
  for (const Item& item : r.items)
    if (item.kind == Item::Kind::count) counts << item.text;
  EXPECT_EQ(counts, (QStringList{"210", "*210"}));
}

TEST(FlowMapRows, ClicksSelectOrOpenAndTheMenuRefreshesOrOpens) {
  // Declared before the view, so the lists its callbacks write to outlive it.
  QStringList selected, opened, refreshed;
  FlowMapRowsView view({[&](const QString& p) { selected << p; }, [&](const QString& p) { opened << p; },
                        [&](const QString& p) { refreshed << p; }});
  view.resize(600, 400);
  view.setTree(folder("/r", 10, {folder("/r/a", 2), folder("/r/b", 0, {folder("/r/b/c")})}));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QPoint card = view.itemRect("/r/b")->center().toPoint();
  const QPoint chip = view.itemRect("/r/a")->center().toPoint();

  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, card);
  EXPECT_TRUE(selected.isEmpty());  // not before a second click is ruled out
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !selected.isEmpty(); }));
  EXPECT_EQ(selected, QStringList{"/r/b"});
  EXPECT_TRUE(opened.isEmpty());

  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, chip);
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, chip);
  // Waits past the double-click interval, so a selection still pending from the first click would
  // have fired by now. Checking at once would pass even if the double click had failed to cancel
  // it.
  TestSupport::spin(QApplication::doubleClickInterval() + 100);
  EXPECT_EQ(opened, QStringList{"/r/a"});
  EXPECT_EQ(selected, QStringList{"/r/b"});  // a double click does not select

  // Owned here and declared after view, so the menu is gone before the view is destroyed. It is
  // never popped up; the actions are triggered directly.
  std::unique_ptr<QMenu> menu(view.createContextMenu("/r/b/c", &view));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions().at(0)->text(), "刷新该节点");
  EXPECT_EQ(menu->actions().at(1)->text(), "进入查看");
  menu->actions().at(0)->trigger();
  menu->actions().at(1)->trigger();
  EXPECT_EQ(refreshed, QStringList{"/r/b/c"});
  EXPECT_EQ(opened, (QStringList{"/r/a", "/r/b/c"}));
}

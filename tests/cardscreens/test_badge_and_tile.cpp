/*
 * Checks the capacity badge, its identifier popover and the camera card tile as single widgets,
 * without a storage page. The badge counts clicks by the time passed to handleClick, so its test
 * hands in made-up times and does not wait. The copy button's label comes back on a real timer, so
 * that test has to run the event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "StorageRig.h"
#include "cards/views/CapacityBadgeView.h"
#include "cards/views/DigitalCardView.h"
#include "cards/views/UUIDInfoPopover.h"

TEST(CapacityBadge, SixClicksWithShortGapsOpenTheIdentifierPopover) {
  CapacityBadgeView badge;
  badge.setValues(63864569856, false, QString("Generic_Reader_64GB_USB3.2GEN2_SDXC"), std::nullopt, std::nullopt);
  EXPECT_EQ(badge.capacityText(), "64 G");
  const QDateTime t0 = QDateTime::currentDateTime().addSecs(10);

  for (int i = 0; i < 5; ++i) badge.handleClick(t0.addMSecs(i * 100));
  // The fifth click came at 400 ms and this one comes at 2500 ms. The gap of 2100 ms starts a new
  // count at 1 where a sixth click would have opened the popover.
  badge.handleClick(t0.addMSecs(400 + 2100));  // a pause of more than 2 s
  EXPECT_EQ(badge.clickCount(), 1);
  EXPECT_FALSE(badge.showUUIDPopover());

  const QDateTime t1 = t0.addSecs(60);
  // The six clicks span 9.5 s, but each gap is 1.9 s. The limit applies to the gap between
  // neighbours, not to the whole series.
  for (int i = 0; i < 6; ++i) badge.handleClick(t1.addMSecs(i * 1900));
  EXPECT_TRUE(badge.showUUIDPopover());
  EXPECT_EQ(badge.clickCount(), 0);
  ASSERT_NE(badge.popover(), nullptr);
  // The sixth click set the count back to 0, so this one counts as 1 although it follows within
  // the limit.
  badge.handleClick(t1.addMSecs(6 * 1900));
  EXPECT_EQ(badge.clickCount(), 1);

  const QStringList texts = badge.popover()->shownTexts();
  EXPECT_TRUE(texts.contains("Generic_Reader_64GB_USB3.2GEN2_SDXC"));
  EXPECT_EQ(texts.filter(QRegularExpression("^• ")),
            (QStringList{"• Generic", "• Reader", "• 64GB", "• USB3.2GEN2", "• SDXC"}));
  saveShot(badge.popover(), "identifier-popover");
  // The popover is closed directly, not through the badge, and the badge's own flag must follow.
  badge.popover()->close();
  EXPECT_FALSE(badge.showUUIDPopover());
}

TEST(CapacityBadge, PopoverWithoutIdentityOrWithUUID) {
  UUIDInfoPopover none(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(none.copyButton(), nullptr);
  EXPECT_TRUE(none.shownTexts().contains("无可用标识符"));

  // A UUID can be copied but is not split into parts, so the heading for the parts is missing.
  UUIDInfoPopover uuid(QString("123E4567-E89B-12D3-A456-426614174000"), std::nullopt, std::nullopt);
  EXPECT_NE(uuid.copyButton(), nullptr);
  EXPECT_FALSE(uuid.shownTexts().contains("组成部分："));
}

TEST(CapacityBadge, CopyPutsTheIdentityOnTheClipboardAndTheLabelComesBack) {
  UUIDInfoPopover popover(QString("Generic_Reader_64GB"), std::nullopt, std::nullopt);
  // The restores fall due about 1500 ms and 700 + 1500 = 2200 ms after the start. The bound of
  // 2100 ms lies between them and tells which one changed the label.
  QElapsedTimer timer;
  timer.start();
  popover.copyButton()->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "Generic_Reader_64GB");
  EXPECT_EQ(popover.copyButton()->text(), "已复制");
  TestSupport::spin(700);
  popover.copyToPasteboard("Generic_Reader_64GB");  // the second copy's restore comes later
  ASSERT_TRUE(TestSupport::waitUntil([&] { return popover.copyButtonText() == "复制"; }, 3000));
  EXPECT_LT(timer.elapsed(), 2100);  // restored by the first copy's timer, 1.5 s after it
}

TEST(CardTile, HiddenWithoutStatisticsAndDoubleClickRunsTheAction) {
  DigitalCardView tile;
  int taps = 0;
  tile.setValues(std::nullopt, false, [&] { ++taps; });
  EXPECT_TRUE(tile.isHidden());

  const DigitalCardStats stats{"Canon R", 120, "CR3", 118, "MP4", 3, "Canon EOS R5 with a very long model name"};
  tile.setValues(stats, false, [&] { ++taps; });
  tile.resize(112, 60);
  tile.show();
  // The long model name must not widen the tile.
  EXPECT_EQ(tile.width(), 112);
  QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(100, 55));
  EXPECT_EQ(taps, 0);
  QTest::mouseDClick(&tile, Qt::LeftButton, {}, QPoint(108, 56));  // a corner counts too
  EXPECT_EQ(taps, 1);
  // The action is empty now. Calling an empty std::function would throw, so the double click has
  // to be ignored.
  tile.setValues(stats, true, {});
  QTest::mouseDClick(&tile, Qt::LeftButton, {}, QPoint(50, 30));
  EXPECT_EQ(taps, 1);
  saveShot(&tile, "card-tile-dimmed");
}

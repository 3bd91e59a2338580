// The progress card of creative mode's long folder operations.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QTest>
#include <QVariantAnimation>
#include <cmath>

#include "TestSupport.h"
#include "browse/mode11/NameGroupingProgressView.h"

using Card = NameGroupingProgressView;

TEST(ProgressOverlay, FiguresAsTheyAreGiven) {
  const struct {
    double progress;
    const char* percent;
  } percents[] = {{0, "0%"}, {1, "100%"}, {0.999, "99%"}, {0.427, "42%"}, {1.5, "150%"}, {std::nan(""), "0%"}};
  for (const auto& c : percents) EXPECT_EQ(Card::percentText(c.progress), c.percent) << c.progress;
  EXPECT_EQ(Card::countsText(0, 0), "0 / 0");
  EXPECT_EQ(Card::countsText(12, 340), "12 / 340");
  EXPECT_EQ(Card::clockText(75.9), "01:15");
  EXPECT_EQ(Card::clockText(6005), "100:05");
  EXPECT_EQ(Card::clockText(0), "00:00");
}

TEST(ProgressOverlay, TheClockRunsWhileTheCardIsOnScreen) {
  Card card;
  const QDateTime started = QDateTime::currentDateTime().addMSecs(-75900);
  card.setValues(0.427, 145, 340, started, QStringLiteral("正在分组文件"));
  card.show();
  EXPECT_TRUE(card.isClockRunning());
  EXPECT_GE(card.currentElapsedTime(), 75.9);
  EXPECT_EQ(Card::clockText(card.currentElapsedTime()), "01:15");
  // A later start time does not move a clock already running.
  card.setValues(0.5, 170, 340, QDateTime::currentDateTime(), QStringLiteral("正在分组文件"));
  QTest::qWait(150);
  EXPECT_GE(card.currentElapsedTime(), 75.9);

  card.hide();
  EXPECT_FALSE(card.isClockRunning());
  // Shown again: afresh from the start time given then.
  card.setValues(0.5, 170, 340, QDateTime::currentDateTime().addSecs(-2), QStringLiteral("正在提取水印"));
  card.show();
  EXPECT_LT(card.currentElapsedTime(), 10);
  EXPECT_GE(card.currentElapsedTime(), 2);

  // Without a start time there is no clock.
  Card still;
  still.setValues(0, 0, 0, std::nullopt, QStringLiteral("正在生成 Vision 索引"));
  still.show();
  QTest::qWait(150);
  EXPECT_FALSE(still.isClockRunning());
  EXPECT_EQ(still.currentElapsedTime(), 0);
}

TEST(ProgressOverlay, AFullBarStaysInsideTheCard) {
  Card card;
  card.setValues(3.0, 3, 1, std::nullopt, QStringLiteral("正在按 APPID 归类"));
  card.show();
  // The bar eases to its width.
  auto* ease = card.findChild<QVariantAnimation*>();
  ASSERT_TRUE(ease);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return ease->state() == QAbstractAnimation::Stopped; }));
  const QImage shot = card.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), Card::kWidth);
  // The right padding stays dark: the bar does not run past the content.
  const QColor edge = shot.pixelColor(Card::kWidth - 12, shot.height() / 2);
  EXPECT_LT(edge.lightness(), 80);
}

// The title, the figures and the clock stand centred in the card, as its
// stacks centre them; the bar spans the card's content.
TEST(ProgressOverlay, TheTextsStandCentredInTheCard) {
  Card card;
  card.setValues(0.4, 12, 340, QDateTime::currentDateTime(), QStringLiteral("正在分组文件"));
  card.resize(card.sizeHint());
  const QImage shot = card.grab().toImage();
  const Card::Placement at = card.placement();
  // The light ink of each text's band, left to right.
  const auto inkMiddle = [&](const QRectF& band) {
    int left = shot.width(), right = -1;
    for (int y = int(band.top()); y < int(band.bottom()); ++y)
      for (int x = 1; x < shot.width() - 1; ++x)
        if (qGray(shot.pixel(x, y)) > 140) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    return right >= left ? (left + right) / 2.0 : -1.0;
  };
  const QRectF row = at.percent.united(at.counts);
  for (const QRectF& band : {at.title, row, at.clock}) {
    SCOPED_TRACE(band.top());
    EXPECT_NEAR(inkMiddle(band), card.width() / 2.0, 4);
  }
}

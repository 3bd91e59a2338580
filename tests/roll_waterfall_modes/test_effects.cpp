/*
 * Checks the notify effects from two sides: when they play and what they paint. The sequence tests
 * drive the manager, one by calling its steps by hand and reading the delay it has scheduled, the
 * other by letting real timers run while a listener records the progress. The style tests paint an
 * effect at a fixed progress into a transparent image and read the pixels back, so they need
 * neither a window nor a timer.
 */
#include "TestSupport.h"
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "browse/effects/UIEffectBrowserNotifyManager.h"
#include "browse/effects/UIEffectStyles.h"

namespace {

// The effect drawn around an 80-point thumbnail at (40, 40) on a clear image.
QImage render(const UIEffectCommand& effect, double progress) {
  QImage img(160, 160, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  effect.paint(p, QRectF(40, 40, 80, 80), 6, progress);
  return img;
}

// Alpha above 40 of 255 counts, so a faint antialiased fringe is left out.
int opaquePixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 40;
  return n;
}

QString id(const std::shared_ptr<const UIEffectCommand>& e) { return e ? e->id() : QStringLiteral("none"); }

}  // namespace

TEST(EffectManager, DefaultSequenceLoopsTheLastStep) {
  UIEffectBrowserNotifyManager manager;
  manager.startSequence();
  EXPECT_TRUE(manager.isEffectActive());
  EXPECT_EQ(id(manager.currentEffect()), "UI-EFF-BROWSER-NOTIFY-001");  // published before it plays
  EXPECT_EQ(manager.scheduledDelayMs(), 3000);
  EXPECT_EQ(manager.animationProgress(), 0.0);

  // Each play: the effect, then its play time plus the pause before the next.
  const struct {
    const char* effect;
    int nextDelay;
  } plays[] = {{"UI-EFF-BROWSER-NOTIFY-001", 5000},
               {"UI-EFF-BROWSER-NOTIFY-004", 7000},
               {"UI-EFF-BROWSER-NOTIFY-005", 7000},
               {"UI-EFF-BROWSER-NOTIFY-005", 8000},
               {"UI-EFF-BROWSER-NOTIFY-005", 8000}};
  // The first 005 play schedules 7000 ms and its repeats 8000, so it takes the fourth row to see
  // the looping delay and the fifth to see it stay.
  for (const auto& play : plays) {
    SCOPED_TRACE(play.effect);
    manager.advanceSequence();
    EXPECT_EQ(id(manager.currentEffect()), play.effect);
    EXPECT_EQ(manager.scheduledDelayMs(), play.nextDelay);
  }

  manager.stopSequence();
  EXPECT_FALSE(manager.isEffectActive());
  EXPECT_EQ(manager.currentEffect(), nullptr);
  EXPECT_EQ(manager.scheduledDelayMs(), -1);
  manager.advanceSequence();  // nothing while stopped
  // Zero even though advanceSequence ran five times before the stop.
  EXPECT_EQ(manager.playCount(), 0);
}

TEST(EffectManager, ProgressRisesDuringAPlayAndFallsBack) {
  UIEffectBrowserNotifyManager::Config fast;
  fast.initialDelay = 0.01;
  fast.steps = {{QStringLiteral("UI-EFF-BROWSER-NOTIFY-003"), 0.2, 10}};
  UIEffectBrowserNotifyManager manager(fast);
  manager.startSequence();
  double peak = 0;
  // Progress is sampled at the signal itself, so a peak that has passed before the wait looks
  // again still counts.
  QObject::connect(&manager, &UIEffectBrowserNotifyManager::changed, &manager,
                   [&] { peak = std::max(peak, manager.animationProgress()); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return peak > 0.9; }, 3000));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return manager.animationProgress() == 0.0; }, 3000));
  EXPECT_EQ(UIEffectBrowserNotifyManager::makeEffect(QStringLiteral("UI-EFF-BROWSER-NOTIFY-006")), nullptr);
}

TEST(EffectStyles, StreamersShowOnlyMidway) {
  for (const QString& name : {QStringLiteral("UI-EFF-BROWSER-NOTIFY-001"), QStringLiteral("UI-EFF-BROWSER-NOTIFY-002"),
                              QStringLiteral("UI-EFF-BROWSER-NOTIFY-004")}) {
    SCOPED_TRACE(name.toStdString());
    const auto effect = UIEffectBrowserNotifyManager::makeEffect(name);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(opaquePixels(render(*effect, 0)), 0);
    EXPECT_EQ(opaquePixels(render(*effect, 1)), 0);
    // The outline is a little under 320 points long, so over 400 pixels also asks for a line wider
    // than one pixel.
    EXPECT_GT(opaquePixels(render(*effect, 0.5)), 400);  // the whole outline
  }
}

TEST(EffectStyles, PulseAndBreathing) {
  const UIEffectBrowserNotify003 pulse;
  // Full strength: a 4-point line centred on the edge, at full opacity.
  const QImage strong = render(pulse, 1);
  // The top edge lies at y 40, so the line covers 38 to 42: row 39 is inside it, row 43 outside. x
  // 80 is the middle of the edge, clear of the corners.
  EXPECT_EQ(qAlpha(strong.pixel(80, 39)), 255);
  EXPECT_EQ(qAlpha(strong.pixel(80, 43)), 0);
  // At rest it still shows, half transparent.
  const int restAlpha = qAlpha(render(pulse, 0).pixel(80, 40));
  EXPECT_GT(restAlpha, 80);
  EXPECT_LT(restAlpha, 180);

  const UIEffectBrowserNotify005 breath;
  EXPECT_DOUBLE_EQ(UIEffectBrowserNotify005::intensity(0.5), 0.5);
  EXPECT_EQ(opaquePixels(render(breath, 0)), 0);
  const QRgb edge = render(breath, 1).pixel(80, 40);
  EXPECT_GT(qAlpha(edge), 200);
  EXPECT_GT(qRed(edge), 200);  // white
}

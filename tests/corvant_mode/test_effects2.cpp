#include <gtest/gtest.h>

#include "TestSupport.h"
#include "browse/effects/UIEffectBrowserNotifyManager.h"

// The default sequence on a test clock: each play happens when the step
// scheduled before it falls due.
TEST(Mode2Effects, TimelineFromStartToTheLoopingLastStep) {
  UIEffectBrowserNotifyManager manager;
  int clockMs = 0;
  manager.startSequence();
  ASSERT_EQ(manager.currentEffect()->id(), "UI-EFF-BROWSER-NOTIFY-001");  // current, still, at 0 s
  EXPECT_EQ(manager.animationProgress(), 0.0);

  const struct {
    int atSeconds;
    const char* effect;
  } plays[] = {{3, "UI-EFF-BROWSER-NOTIFY-001"}, {8, "UI-EFF-BROWSER-NOTIFY-004"}, {15, "UI-EFF-BROWSER-NOTIFY-005"},
               {22, "UI-EFF-BROWSER-NOTIFY-005"}, {30, "UI-EFF-BROWSER-NOTIFY-005"}, {38, "UI-EFF-BROWSER-NOTIFY-005"}};
  int n = 0;
  for (const auto& play : plays) {
    SCOPED_TRACE(play.atSeconds);
    ASSERT_GT(manager.scheduledDelayMs(), 0);
    clockMs += manager.scheduledDelayMs();
    manager.advanceSequence();
    EXPECT_EQ(clockMs, play.atSeconds * 1000);
    EXPECT_EQ(manager.currentEffect()->id(), play.effect);
    EXPECT_EQ(manager.playCount(), ++n);
  }

  // A restart begins again from the first step, 3 s later.
  manager.startSequence();
  EXPECT_EQ(manager.playCount(), 0);
  EXPECT_EQ(manager.scheduledDelayMs(), 3000);
  EXPECT_EQ(manager.currentEffect()->id(), "UI-EFF-BROWSER-NOTIFY-001");
}

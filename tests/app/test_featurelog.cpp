/*
 * Exercises the per-feature log switches and the saved mode and tab through shared singletons,
 * with UserDefaults as the store behind both. Each test constructs CleanSwitches first, because
 * keys left by an earlier run would change the defaults expected here. Captured log lines are
 * compared as whole lists, so a missing, extra or reordered line fails.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/FeatureLogManager.h"
#include "browse/common/AppModeMemoryManager.h"
#include "platform/UserDefaults.h"

namespace {
struct CleanSwitches {
  // Clears on construction only, so whatever a test writes stays in the store after it ends.
  CleanSwitches() {
    for (const QString& k : UserDefaults::standard().keys())
      if (k.startsWith("FeatureLog_") || k.startsWith("Last")) UserDefaults::standard().remove(k);
  }
};
}  // namespace

TEST(FeatureLog, SwitchesAndDefaults) {
  CleanSwitches clean;
  auto& fl = FeatureLogManager::shared();
  auto& d = UserDefaults::standard();
  EXPECT_TRUE(fl.isEnabled("MODE1"));
  EXPECT_FALSE(fl.isEnabled("BRIMTESSA_QUOTA"));
  EXPECT_FALSE(fl.isEnabled("BRIMTESSA-COS-IMAGE"));
  EXPECT_FALSE(fl.isEnabled("BRIMTESSA-COS-IMAGE", "SIZE"));
  // A section without a key of its own follows its feature, which is on here.
  EXPECT_TRUE(fl.isEnabled("MODE1", "ANY"));
  d.set("FeatureLog_BRIMTESSA_QUOTA", true);
  EXPECT_TRUE(fl.isEnabled("BRIMTESSA_QUOTA"));
  // Section keys join feature and section with an underscore after the prefix.
  d.set("FeatureLog_BRIMTESSA-COS-IMAGE_SIZE", true);
  EXPECT_TRUE(fl.isEnabled("BRIMTESSA-COS-IMAGE", "SIZE"));  // decides alone while the feature is off
  d.set("FeatureLog_MODE1", QString("no"));                   // non-Boolean objects count as present
  EXPECT_FALSE(fl.isEnabled("MODE1"));
  EXPECT_FALSE(fl.isEnabled("MODE1", "ANY"));
  EXPECT_TRUE(fl.isEnabled("mode1"));  // case matters
}

TEST(FeatureLog, LinesAndBlocks) {
  CleanSwitches clean;
  auto& fl = FeatureLogManager::shared();
  TestSupport::LogCapture log;
  fl.log("BRIMTESSA_QUOTA", "shown", true);  // the default-off list does not apply here
  fl.log("X", "hidden", false);
  fl.log("BRIMTESSA-COS-IMAGE", "SIZE", "hidden");
  UserDefaults::standard().set("FeatureLog_BRIMTESSA-COS-IMAGE_SIZE", true);
  fl.log("BRIMTESSA-COS-IMAGE", "SIZE", "sized");
  // Values are given as b, a but are expected as a, b: the output is sorted by key.
  fl.logSectionWithValues("F", "msg", {{"b", 2}, {"a", "x"}});
  fl.logSection("F", "plain");
  fl.beginSection("BRIMTESSA_QUOTA", "off");  // default off: nothing
  EXPECT_EQ(log.lines(), (QStringList{"[BRIMTESSA_QUOTA] shown", "  [SIZE] sized", "=== FEATURE: F ===", "✅ msg",
                                      "   a: x", "   b: 2", "=== END FEATURE: F ===", "=== FEATURE: F ===", "plain",
                                      "=== END FEATURE: F ==="}));
}

TEST(ModeMemory, SaveRestoreAndFallbacks) {
  CleanSwitches clean;
  auto& m = AppModeMemoryManager::shared();
  auto& d = UserDefaults::standard();
  TestSupport::LogCapture log;
  EXPECT_EQ(m.restoreAppMode(), AppMode::classic);
  EXPECT_EQ(m.restoreSelectedTab(), NavigationItem::qelMode);
  // Falling back to the defaults is logged just like a real restore.
  EXPECT_EQ(log.lines(), (QStringList{"[MODE-MEMORY] 恢复模式状态 - CLASSIC - 经典 - 标准模式1",
                                      "[MODE-MEMORY] 恢复选中标签 - PROFESSOR"}));
  m.saveAppMode(AppMode::creative);
  EXPECT_EQ(d.object("LastAppMode"), QVariant(qlonglong(11)));
  EXPECT_EQ(m.restoreAppMode(), AppMode::creative);
  // None of these numbers may restore a mode; 12 is one past the stored value of creative.
  for (qlonglong bad : {5, 0, -1, 12}) {
    d.set("LastAppMode", bad);
    EXPECT_EQ(m.restoreAppMode(), AppMode::classic) << bad;
  }
  // Stored text must match exactly: "RAW PICK" is found, while "raw pick" falls back to qelMode.
  const struct {
    QString stored;
    NavigationItem expected;
  } tabs[] = {{"RAW PICK", NavigationItem::rawPick},
              {"raw pick", NavigationItem::qelMode},
              {"PROFESSOR ", NavigationItem::qelMode},
              {"IMAGE DATA", NavigationItem::import_item}};
  for (const auto& t : tabs) {
    d.set("LastSelectedTab", t.stored);
    EXPECT_EQ(m.restoreSelectedTab(), t.expected) << t.stored.toStdString();
  }
  m.saveSelectedTab(NavigationItem::clean);
  EXPECT_EQ(d.object("LastSelectedTab"), QVariant(QString("CLEAN")));
  // Turning the switch off silences the log only; the save below must still reach the store.
  d.set("FeatureLog_MODE-MEMORY", false);
  log.clear();
  m.saveAppMode(AppMode::corvant);
  EXPECT_TRUE(log.lines().isEmpty());
  EXPECT_EQ(m.restoreAppMode(), AppMode::corvant);
}

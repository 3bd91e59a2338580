// The list's add button without its screen: the bundle check off the GUI
// thread, then the registration, which holds even when the screen went.
#include <gtest/gtest.h>

#include <QDir>
#include <memory>

#include "TestThread.h"
#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireDisk.h"
#include "repertoire/RepertoireStore.h"

// Tells the shared test setup that the engine is driven from outside the GUI thread, as the calls
// below hand their disk check to a worker.
QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {
// Builds a fresh store over the standard defaults, the same ones the background call writes to, so
// each call reads the list as stored at that moment.
QStringList listedPaths() {
  QStringList paths;
  for (const auto& e : RepertoireStore().repertoireEntries()) paths << e.value("path");
  return paths;
}
}  // namespace

TEST(RepertoireAddExisting, RegistersTheNewBundlesAndAnswersWithTheCounts) {
  UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
  const QString dir = TestSupport::makeTempDir("bundles");
  const auto one = KelvraBundleManager::shared().createBundle(dir + "/PORTRAIT_20250101_01.kelvra");
  const auto two = KelvraBundleManager::shared().createBundle(dir + "/STREET_20250101_01.kelvra");
  ASSERT_TRUE(one && two);
  // A plain folder with the right extension but nothing of a bundle inside; the name alone must
  // not get it registered.
  QDir().mkpath(dir + "/plain.kelvra");
  int posts = 0;
  QObject observer;
  NotificationCenter::defaultCenter().addObserver(RepertoireStore::kDidCreate, &observer,
                                                  [&](const Notification&) { ++posts; });

  std::optional<RepertoireStore::AddedBundles> answer;
  QObject screen;
  // Of three paths, the first is registered, the plain folder fails the check and the repeated
  // path is a duplicate: one added, two skipped, one post.
  RepertoireDisk::addExistingBundles({*one, dir + "/plain.kelvra", *one}, &screen,
                                     [&](const RepertoireStore::AddedBundles& r) { answer = r; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->added, 1);
  EXPECT_EQ(answer->skipped, 2);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(listedPaths(), QStringList{*one});

  // The screen gone before the answer: the chosen bundle is registered all the same.
  auto gone = std::make_unique<QObject>();
  bool answered = false;
  RepertoireDisk::addExistingBundles({*two}, gone.get(), [&](const RepertoireStore::AddedBundles&) { answered = true; });
  gone.reset();
  // The callback must stay silent here, so the second post is the sign that the registration is
  // done.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return posts == 2; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(listedPaths(), (QStringList{*one, *two}));
  // The lambda refers to the local counter, so the shared center must let go of it before the test
  // returns.
  NotificationCenter::defaultCenter().removeObservers(&observer);
  UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
}

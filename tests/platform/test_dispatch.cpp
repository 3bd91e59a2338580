#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <memory>

#include "platform/Dispatch.h"
#include "TestSupport.h"

// This program's tests run on a thread of their own, without an event loop:
// a context made here lives on it, as an engine object made off the GUI
// thread would.
TEST(Dispatch, ADelayedBlockRunsOnTheMainThreadWhateverThreadItsContextLivesOn) {
  QObject context;
  std::atomic<bool> ran{false}, onMain{false};
  Dispatch::mainAfter(10, &context, [&] {
    onMain = Dispatch::isMainThread();
    ran = true;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return ran.load(); })) << "the block never ran";
  EXPECT_TRUE(onMain.load()) << "the block ran on its context's thread";

  // A context gone before the time comes drops its block.
  auto gone = std::make_unique<QObject>();
  std::atomic<bool> goneRan{false}, later{false};
  Dispatch::mainAfter(20, gone.get(), [&] { goneRan = true; });
  gone.reset();
  Dispatch::mainAfter(60, [&] { later = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return later.load(); }));
  EXPECT_FALSE(goneRan.load()) << "a block ran after its context was gone";
}

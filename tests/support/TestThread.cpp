#include "TestThread.h"

#include "AllowBlocking.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace TestThread {

namespace {

// One request at a time from the tests' thread, answered by the main thread.
struct Handoff {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> request;  // set by the tests' thread, cleared when done
  bool finished = false;          // the tests have returned
};

Handoff& handoff() {
  static Handoff h;
  return h;
}

QThread*& testsThread() {
  static QThread* thread = nullptr;
  return thread;
}

std::atomic<int>& knownBlocks() {
  static std::atomic<int> count{0};
  return count;
}

bool& declaration() {
  static bool on = false;
  return on;
}

// Hands `fn` to the main thread and waits until it has run it.
void handOver(std::function<void()> fn) {
  Handoff& h = handoff();
  std::unique_lock lock(h.mutex);
  h.request = std::move(fn);
  h.changed.notify_all();
  h.changed.wait(lock, [&] { return !h.request; });
}

}  // namespace

bool declared() { return declaration(); }

bool declare() {
  declaration() = true;
  return true;
}

bool isTestsThread() { return testsThread() && QThread::currentThread() == testsThread(); }

int run(const std::function<int()>& tests) {
  Handoff& h = handoff();
  int result = 1;
  // A thread of Qt's, so objects made there get their own event loop.
  QThread* thread = QThread::create([&] {
    result = tests();
    std::lock_guard lock(h.mutex);
    h.finished = true;
    h.changed.notify_all();
  });
  thread->setObjectName(QStringLiteral("tests"));
  testsThread() = thread;
  thread->start();
  for (;;) {
    std::function<void()> request;
    {
      std::unique_lock lock(h.mutex);
      h.changed.wait(lock, [&] { return h.finished || h.request; });
      if (!h.request) break;
      request = h.request;
    }
    request();
    std::lock_guard lock(h.mutex);
    h.request = nullptr;
    h.changed.notify_all();
  }
  thread->wait();
  // What the tests made there and left (singletons) is let go from here on.
  testsThread() = nullptr;
  delete thread;
  return result;
}

void letGuiThreadRun(int ms) {
  if (!isTestsThread()) return;
  handOver([ms, known = knownBlocks().load() > 0] {
    std::optional<ScopedAllowBlockingForTesting> allow;
    if (known) allow.emplace();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
  });
}

KnownGuiThreadBlock::KnownGuiThreadBlock(const char* why) {
  Q_UNUSED(why);
  ++knownBlocks();
}

KnownGuiThreadBlock::~KnownGuiThreadBlock() { --knownBlocks(); }

}  // namespace TestThread

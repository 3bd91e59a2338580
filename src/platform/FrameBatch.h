#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Dispatch.h"

// Results that workers hand to the GUI thread one at a time, delivered there
// together at most once a frame: a burst costs one queued call (one wake-up
// of the GUI thread) and one repaint instead of one of each per result.
// Pushing takes no lock, so a worker running below the GUI thread never holds
// one that the GUI thread waits for. Copies share one queue.
template <typename T>
class FrameBatch {
 public:
  static constexpr int kFrameMs = 16;
  using Deliver = std::function<void(std::vector<T>& results)>;

  // `deliver` runs on the GUI thread with the results in the order they were
  // pushed, and never once `owner` has been destroyed.
  FrameBatch(QObject* owner, Deliver deliver) : d(std::make_shared<State>(owner, std::move(deliver))) {}

  // Any thread, also after the owner is gone (the result is then dropped).
  void push(T value) const {
    auto* node = new Node{std::move(value), d->head.load()};
    while (!d->head.compare_exchange_weak(node->next, node)) {
    }
    if (!d->armed.exchange(true)) Dispatch::mainAsync([s = d] { arm(s); });
  }

 private:
  struct Node {
    T value;
    Node* next;
  };
  struct State {
    State(QObject* o, Deliver fn) : owner(o), deliver(std::move(fn)) {}
    ~State() {
      for (Node* n = head.load(); n;) delete std::exchange(n, n->next);
    }
    QPointer<QObject> owner;
    Deliver deliver;
    std::atomic<Node*> head{nullptr};
    std::atomic<bool> armed{false};  // a flush is queued or due
    QElapsedTimer sinceFlush;         // GUI thread only
  };

  // GUI thread: at once when the last delivery is a frame old, else when it will be.
  static void arm(const std::shared_ptr<State>& s) {
    if (!s->owner) return;
    const qint64 wait = s->sinceFlush.isValid() ? kFrameMs - s->sinceFlush.elapsed() : 0;
    if (wait <= 0)
      flush(s);
    else
      QTimer::singleShot(int(wait), s->owner.data(), [s] { flush(s); });
  }

  static void flush(const std::shared_ptr<State>& s) {
    // Disarmed before taking, so a result pushed meanwhile queues the next flush.
    s->armed.store(false);
    std::vector<T> batch;
    for (Node* n = s->head.exchange(nullptr); n;) {
      batch.push_back(std::move(n->value));
      delete std::exchange(n, n->next);
    }
    if (batch.empty() || !s->owner) return;
    std::reverse(batch.begin(), batch.end());  // the stack gives the newest first
    s->sinceFlush.start();
    s->deliver(batch);
  }

  std::shared_ptr<State> d;
};

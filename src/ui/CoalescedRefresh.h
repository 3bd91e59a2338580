#pragma once
#include <QObject>
#include <functional>

#include "platform/BackgroundAnswers.h"

// Answers several state writes made together (one block on the main queue)
// with a single refresh, run after them on the main queue.
class CoalescedRefresh {
 public:
  CoalescedRefresh(QObject* owner, std::function<void()> refresh) : m_owner(owner), m_refresh(std::move(refresh)) {}

  void request() {
    if (m_queued) return;
    m_queued = true;
    // Dropped with the owner, which holds this object.
    Background::onMain(m_owner, [this] {
      m_queued = false;
      m_refresh();
    });
  }

 private:
  QObject* m_owner;
  std::function<void()> m_refresh;
  bool m_queued = false;
};

#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

#include "platform/Dispatch.h"

// Answers several state writes made together (one block on the main queue)
// with a single refresh, run after them on the main queue.
class CoalescedRefresh {
 public:
  CoalescedRefresh(QObject* owner, std::function<void()> refresh) : m_owner(owner), m_refresh(std::move(refresh)) {}

  void request() {
    if (m_queued) return;
    m_queued = true;
    QPointer<QObject> owner(m_owner);
    Dispatch::mainAsync([owner, this] {
      if (!owner) return;  // the owner holds this object
      m_queued = false;
      m_refresh();
    });
  }

 private:
  QObject* m_owner;
  std::function<void()> m_refresh;
  bool m_queued = false;
};

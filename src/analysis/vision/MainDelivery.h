#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

#include "platform/Dispatch.h"

// Hands blocks to the GUI thread for a caller that may pass a context
// object: once the context is destroyed, blocks still queued are dropped.
// Copyable; usable from any thread.
class MainDelivery {
 public:
  explicit MainDelivery(const QObject* context = nullptr) : m_context(context), m_guarded(context != nullptr) {}
  void operator()(std::function<void()> fn) const {
    Dispatch::mainAsync([context = m_context, guarded = m_guarded, fn = std::move(fn)] {
      if (!guarded || context) fn();
    });
  }
  // False once a given context object has been destroyed.
  bool alive() const { return !m_guarded || m_context; }

 private:
  QPointer<const QObject> m_context;
  bool m_guarded;
};

/*
 * Keeps observers in one mutex-guarded vector and calls the matching ones from post. It first
 * copies the matching tokens and handlers under the lock, then runs each handler unlocked, so a
 * handler may itself add, remove or post. Observers added during a post wait for the next one.
 */
#include "platform/NotificationCenter.h"

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const QObject* context,
                                                          Handler handler) {
  QMutexLocker lock(&m_mutex);
  const Token token = m_next++;
  // The flag records that a context was given, since the QPointer alone reads null both for none
  // and for a destroyed one.
  m_entries.push_back({token, name, QPointer<const QObject>(context), context != nullptr,
                       std::make_shared<Handler>(std::move(handler))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  QMutexLocker lock(&m_mutex);
  std::erase_if(m_entries, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObservers(const QObject* context) {
  QMutexLocker lock(&m_mutex);
  // A null argument drops the entries whose context is already destroyed; those registered without
  // one stay.
  std::erase_if(m_entries, [context](const Entry& e) { return e.hasContext && e.context == context; });
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
  // Sharing the handler keeps it alive if it removes its own entry while running.
  std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
  {
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_entries, [](const Entry& e) { return e.hasContext && !e.context; });
    for (const auto& e : m_entries)
      if (e.name == name) targets.emplace_back(e.token, e.handler);
  }
  const Notification n{name, object, userInfo};
  for (const auto& target : targets) {
    const auto& token = target.first;  // a plain name: lambdas may capture it on every compiler
    const auto& handler = target.second;
    {
      // An observer removed by an earlier handler of this post is not called.
      QMutexLocker lock(&m_mutex);
      const bool alive = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.token == token && (!e.hasContext || e.context);
      });
      if (!alive) continue;
    }
    (*handler)(n);
  }
}

int NotificationCenter::observerCount(const QString& name) const {
  QMutexLocker lock(&m_mutex);
  return int(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
    return e.name == name && (!e.hasContext || e.context);
  }));
}

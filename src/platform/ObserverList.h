#pragma once
#include <QMutex>
#include <QtGlobal>
#include <functional>
#include <utility>
#include <vector>

// Observers of a notice told from any thread (a worker that moved files, one
// that found a folder gone): added and removed by a token, told in the order
// they were added, on the telling thread. They are told from a copy, so one
// may add or remove observers while it is told.
template <typename... Args>
class ObserverList {
 public:
  using Observer = std::function<void(const Args&...)>;
  using Token = quint64;

  Token add(Observer observer) {
    QMutexLocker lock(&m_mutex);
    m_observers.emplace_back(++m_last, std::move(observer));
    return m_last;
  }
  void remove(Token token) {
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_observers, [token](const auto& entry) { return entry.first == token; });
  }
  void tell(const Args&... args) const {
    std::vector<std::pair<Token, Observer>> observers;
    {
      QMutexLocker lock(&m_mutex);
      observers = m_observers;
    }
    for (const auto& entry : observers) entry.second(args...);
  }

 private:
  mutable QMutex m_mutex;
  Token m_last = 0;
  std::vector<std::pair<Token, Observer>> m_observers;
};

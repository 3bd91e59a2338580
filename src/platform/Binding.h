#pragma once
#include <functional>
#include <utility>

// A two-way binding to a value owned elsewhere (a parent view's state).
template <typename T>
class Binding {
 public:
  Binding() = default;
  Binding(std::function<T()> get, std::function<void(const T&)> set) : m_get(std::move(get)), m_set(std::move(set)) {}

  // A binding to a plain variable that outlives it.
  static Binding to(T& variable) {
    return Binding([&variable] { return variable; }, [&variable](const T& v) { variable = v; });
  }
  static Binding constant(T value) {
    return Binding([value] { return value; }, [](const T&) {});
  }

  T get() const { return m_get ? m_get() : T(); }
  void set(const T& v) const {
    if (m_set) m_set(v);
  }
  bool isValid() const { return bool(m_get); }

 private:
  std::function<T()> m_get;
  std::function<void(const T&)> m_set;
};

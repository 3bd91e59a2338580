#pragma once
#include <QObject>
#include <utility>

// Base of observable state objects: every write of a published field emits
// `changed(field)`, whether or not the value differs (views redraw from it).
class Observable : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void notifyChanged(int field) { emit changed(field); }
 signals:
  void changed(int field);
};

// A published field: reads like the value, assignment notifies the owner.
template <typename T>
class Published {
 public:
  Published(Observable* owner, int field, T initial = T())
      : m_owner(owner), m_field(field), m_value(std::move(initial)) {}
  Published(const Published&) = delete;
  // Assigning one field to another would copy the owner and field number, not
  // the value: write `a = b.get()`.
  Published& operator=(const Published&) = delete;

  const T& get() const { return m_value; }
  operator const T&() const { return m_value; }
  const T* operator->() const { return &m_value; }

  Published& operator=(const T& v) {
    m_value = v;
    m_owner->notifyChanged(m_field);
    return *this;
  }
  Published& operator=(T&& v) {
    m_value = std::move(v);
    m_owner->notifyChanged(m_field);
    return *this;
  }
  // Changes the value in place (maps, lists) and notifies once.
  template <typename Fn>
  void modify(Fn&& fn) {
    fn(m_value);
    m_owner->notifyChanged(m_field);
  }
  int field() const { return m_field; }

 private:
  Observable* m_owner;
  int m_field;
  T m_value;
};

#pragma once
#include <QChar>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

#include "favourites/FavourType.h"

// The single letters that mark the picture under the pointer: q w e r a s d f
// z x c pick the favourite types in their declared order, v clears the type.
struct MarkKeyManager {
  // Letter and index (0..10 a FavourType position, 11 no type); built once.
  static const QList<QPair<QChar, int>>& markKeyTable();
  static constexpr int kClearIndex = 11;

  static std::optional<int> index(QChar key);
  static std::optional<FavourType> favourType(QChar key);
  static bool isMarkKey(QChar key);
  // "无效" outside the table, "清除" for v, else the type's display name.
  static QString keyLabel(QChar key);
};

// Catches the mark letters application-wide while active, whichever widget
// has the focus, and swallows them: an event filter on the application.
// Letters with Shift, Control, Alt or Meta held are never caught.
class MarkKeyHandler : public QObject {
  Q_OBJECT
 public:
  explicit MarkKeyHandler(std::function<void(QChar)> onKeyPressed, QObject* parent = nullptr);
  ~MarkKeyHandler() override;

  bool isActive() const { return m_active; }
  // Turning it on installs a fresh filter, turning it off removes it.
  void setActive(bool active);
  bool hasMonitor() const { return m_installed; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void installMonitor();
  void removeMonitor();

  std::function<void(QChar)> m_onKeyPressed;
  bool m_active = false;
  bool m_installed = false;
};

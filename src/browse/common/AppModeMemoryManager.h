#pragma once
#include <QObject>
#include <QString>

#include "core/NavigationItem.h"
#include "state/AppMode.h"

class UserDefaults;

// Remembers the last browse mode and the last selected tab across launches.
class AppModeMemoryManager : public QObject {
  Q_OBJECT
 public:
  static AppModeMemoryManager& shared();

  void saveAppMode(AppMode mode);
  void saveSelectedTab(NavigationItem tab);
  AppMode restoreAppMode();
  NavigationItem restoreSelectedTab();

  const QString lastAppModeKey = QStringLiteral("LastAppMode");
  const QString lastSelectedTabKey = QStringLiteral("LastSelectedTab");

 private:
  AppModeMemoryManager();
  UserDefaults* m_userDefaults;
};

/*
 * Writes the browse mode and the selected tab to the user defaults under two fixed keys and reads
 * them back, with a fallback when nothing recognisable is stored. A save also tells
 * VisionModelKeeper what is now in use; a restore only reads and logs, so the keeper hears nothing
 * from it.
 */
#include "browse/common/AppModeMemoryManager.h"

#include "analysis/vision/VisionModelKeeper.h"
#include "core/FeatureLogManager.h"
#include "platform/UserDefaults.h"

namespace {
const QString kFeature = QStringLiteral("MODE-MEMORY");
}

AppModeMemoryManager& AppModeMemoryManager::shared() {
  static AppModeMemoryManager* instance = new AppModeMemoryManager();
  return *instance;
}

AppModeMemoryManager::AppModeMemoryManager() : m_userDefaults(&UserDefaults::standard()) {}

void AppModeMemoryManager::saveAppMode(AppMode mode) {
  VisionModelKeeper::shared().setCreativeMode(mode == AppMode::creative);
  m_userDefaults->set(lastAppModeKey, qlonglong(AppModes::rawValue(mode)));
  FeatureLogManager::shared().log(kFeature, QStringLiteral("保存模式状态 - ") + AppModes::title(mode));
}

void AppModeMemoryManager::saveSelectedTab(NavigationItem tab) {
  VisionModelKeeper::shared().setBrowseTab(tab == NavigationItem::qelMode);
  const QString raw = NavigationItems::rawValue(tab);
  m_userDefaults->set(lastSelectedTabKey, raw);
  FeatureLogManager::shared().log(kFeature, QStringLiteral("保存选中标签 - ") + raw);
}

AppMode AppModeMemoryManager::restoreAppMode() {
  // A stored number that matches no mode yields classic, so callers need no check of their own.
  const AppMode mode = AppModes::fromRawValue(m_userDefaults->integer(lastAppModeKey)).value_or(AppMode::classic);
  FeatureLogManager::shared().log(kFeature, QStringLiteral("恢复模式状态 - ") + AppModes::title(mode));
  return mode;
}

NavigationItem AppModeMemoryManager::restoreSelectedTab() {
  QString raw = m_userDefaults->string(lastSelectedTabKey);
  // Only a null string takes this default; a stored text that names no tab goes to qelMode through
  // value_or below.
  if (raw.isNull()) raw = QStringLiteral("PROFESSOR");
  const NavigationItem tab = NavigationItems::fromRawValue(raw).value_or(NavigationItem::qelMode);
  FeatureLogManager::shared().log(kFeature, QStringLiteral("恢复选中标签 - ") + NavigationItems::rawValue(tab));
  return tab;
}

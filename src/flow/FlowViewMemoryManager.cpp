#include "flow/FlowViewMemoryManager.h"

#include "platform/UserDefaults.h"

FlowViewMemoryManager& FlowViewMemoryManager::shared() {
  static FlowViewMemoryManager* instance = new FlowViewMemoryManager();
  return *instance;
}

FlowViewMemoryManager::FlowViewMemoryManager() : m_userDefaults(&UserDefaults::standard()) {}

void FlowViewMemoryManager::markAppLaunch() { m_userDefaults->set(isAppLaunchKey, true); }
void FlowViewMemoryManager::clearAppLaunch() { m_userDefaults->remove(isAppLaunchKey); }
bool FlowViewMemoryManager::isAppLaunch() const { return m_userDefaults->boolValue(isAppLaunchKey); }

bool FlowViewMemoryManager::isFavCopyEnabled() const { return m_userDefaults->boolValue(favCopyEnabledKey); }
void FlowViewMemoryManager::setFavCopyEnabled(bool enabled) { m_userDefaults->set(favCopyEnabledKey, enabled); }
qlonglong FlowViewMemoryManager::favCopyTargetPosition() const {
  return m_userDefaults->contains(favCopyTargetPositionKey) ? m_userDefaults->integer(favCopyTargetPositionKey) : 1;
}
void FlowViewMemoryManager::setFavCopyTargetPosition(qlonglong position) {
  m_userDefaults->set(favCopyTargetPositionKey, position);
}

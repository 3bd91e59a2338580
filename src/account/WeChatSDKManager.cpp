/*
 * Creates its single manager on first use and never deletes it; the configured state comes
 * straight from the cloud service.
 */
#include "account/WeChatSDKManager.h"

#include "account/wechat/WeChatCloudService.h"

WeChatSDKManager& WeChatSDKManager::shared() {
  static WeChatSDKManager* instance = new WeChatSDKManager();
  return *instance;
}

WeChatSDKManager::WeChatSDKManager() : cloudService(WeChatCloudService::shared()) {}

bool WeChatSDKManager::isConfigured() const { return cloudService.config().isConfigured(); }

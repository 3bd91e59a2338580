#include "account/WeChatSDKManager.h"

WeChatSDKManager& WeChatSDKManager::shared() {
  static WeChatSDKManager* instance = new WeChatSDKManager();
  return *instance;
}

#include "account/wechat/WeChatConfig.h"

#include "account/session/ServiceRoot.h"
#include "platform/UserDefaults.h"

WeChatConfig WeChatConfig::current() {
  return {UserDefaults::environmentOr("QEL_WECHAT_APPID", QStringLiteral("QEL_WeChatAppID")),
          UserDefaults::environmentOr("QEL_WECHAT_APPSECRET", QStringLiteral("QEL_WeChatAppSecret")),
          UserDefaults::environmentOr("QEL_WECHAT_CLOUD_ENV", QStringLiteral("QEL_WeChatCloudEnvID")),
          ServiceRoot::resolve(QStringLiteral("QEL_WeChatAPIOrigin"), "QEL_WECHAT_API_ORIGIN")};
}

bool WeChatConfig::isConfigured() const {
  return !appId.isEmpty() && !appSecret.isEmpty() && !envId.isEmpty() && !apiOrigin.isEmpty();
}

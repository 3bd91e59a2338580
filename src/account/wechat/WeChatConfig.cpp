#include "account/wechat/WeChatConfig.h"

#include "account/session/ServiceRoot.h"
#include "platform/UserDefaults.h"

namespace {
QString setting(const char* env, const QString& key) {
  const QString e = qEnvironmentVariable(env).trimmed();
  return e.isEmpty() ? UserDefaults::standard().string(key).trimmed() : e;
}
}  // namespace

WeChatConfig WeChatConfig::current() {
  return {setting("QEL_WECHAT_APPID", QStringLiteral("QEL_WeChatAppID")),
          setting("QEL_WECHAT_APPSECRET", QStringLiteral("QEL_WeChatAppSecret")),
          setting("QEL_WECHAT_CLOUD_ENV", QStringLiteral("QEL_WeChatCloudEnvID")),
          ServiceRoot::resolve(QStringLiteral("QEL_WeChatAPIOrigin"), "QEL_WECHAT_API_ORIGIN")};
}

bool WeChatConfig::isConfigured() const {
  return !appId.isEmpty() && !appSecret.isEmpty() && !envId.isEmpty() && !apiOrigin.isEmpty();
}

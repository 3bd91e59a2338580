#pragma once
#include <QString>

// The WeChat mini-program's credentials and cloud environment. Settings only
// (user default, overridden by the environment), all empty by default: while
// any is empty the WeChat sign-in says it is not configured.
struct WeChatConfig {
  QString appId;       // "QEL_WeChatAppID" / QEL_WECHAT_APPID
  QString appSecret;   // "QEL_WeChatAppSecret" / QEL_WECHAT_APPSECRET; sent in the token request only, never logged
  QString envId;       // "QEL_WeChatCloudEnvID" / QEL_WECHAT_CLOUD_ENV
  QString apiOrigin;   // "QEL_WeChatAPIOrigin" / QEL_WECHAT_API_ORIGIN (https)

  static WeChatConfig current();
  bool isConfigured() const;
  static QString notConfiguredText() { return QStringLiteral("微信登录未配置"); }
};

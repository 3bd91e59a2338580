#include "account/LoginManager.h"

#include <QJsonDocument>
#include <QLocale>

#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {
const QStringList kStoredKeys = {QStringLiteral("isLoggedIn"), QStringLiteral("loginTime"), QStringLiteral("userInfo"),
                                 QStringLiteral("authToken"), QStringLiteral("refreshToken")};
}

std::optional<LoginManager::UserInfo> LoginManager::UserInfo::fromJson(const QJsonObject& obj) {
  const QJsonValue id = obj.value(QStringLiteral("id"));
  if (id.isUndefined() || id.isNull()) return std::nullopt;
  UserInfo info;
  info.id = id.isString() ? id.toString() : QString::number(id.toVariant().toLongLong());
  info.nickname = obj.value(QStringLiteral("nickname")).toString();
  if (obj.value(QStringLiteral("account")).isString()) info.account = obj.value(QStringLiteral("account")).toString();
  info.raw = obj;
  return info;
}

QJsonObject LoginManager::UserInfo::toJson() const {
  QJsonObject obj = raw;
  obj.insert(QStringLiteral("id"), id);
  obj.insert(QStringLiteral("nickname"), nickname);
  if (account) obj.insert(QStringLiteral("account"), *account);
  return obj;
}

LoginManager& LoginManager::shared() {
  static LoginManager* instance = new LoginManager();
  return *instance;
}

LoginManager::LoginManager() { checkLoginStatusOnLaunch(); }

void LoginManager::checkLoginStatusOnLaunch() {
  auto& defaults = UserDefaults::standard();
  loadUserInfo();
  isLoggedIn = defaults.boolValue(QStringLiteral("isLoggedIn"));
  const QVariant time = defaults.object(QStringLiteral("loginTime"));
  if (time.typeId() == QMetaType::QDateTime) loginTime = time.toDateTime();
  if (!isLoggedIn) {
    Log::line(QStringLiteral("ℹ️ [LoginManager] 用户未登录"));
    return;
  }
  if (!userInfo.get()) {
    Log::line(QStringLiteral("⚠️ [LoginManager] 登录状态为 true，但用户信息为空"));
    return;
  }
  Log::line(QStringLiteral("📋 [LoginManager] 用户已登录: %1 (ID: %2)").arg(userInfo.get()->nickname, userInfo.get()->id));
}

void LoginManager::loadUserInfo() {
  const QByteArray data = UserDefaults::standard().data(QStringLiteral("userInfo"));
  if (data.isEmpty()) return;
  const QJsonDocument doc = QJsonDocument::fromJson(data);
  if (!doc.isObject()) return;
  if (auto info = UserInfo::fromJson(doc.object())) userInfo = *info;
}

QString LoginManager::loginStatusText() const {
  if (!isLoggedIn) return QStringLiteral("未登录");
  if (const auto& t = loginTime.get())
    return QStringLiteral("登录时间: ") + QLocale().toString(t->toLocalTime(), QLocale::ShortFormat);
  return QStringLiteral("已登录");
}

void LoginManager::logout() {
  isLoggedIn = false;
  loginTime = std::nullopt;
  userInfo = std::nullopt;
  for (const QString& key : kStoredKeys) UserDefaults::standard().remove(key);
}

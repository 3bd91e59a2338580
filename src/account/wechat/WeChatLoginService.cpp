#include "account/wechat/WeChatLoginService.h"

#include <QJsonArray>

#include "platform/JsonInteger.h"

std::optional<WeChatLoginService::WeChatUserInfo> WeChatLoginService::WeChatUserInfo::fromJson(const QJsonObject& o) {
  for (const char* key : {"openid", "nickname", "province", "city", "country", "headimgurl"})
    if (!o.value(QLatin1String(key)).isString()) return std::nullopt;
  const auto sex = JsonInteger::read(o.value(QStringLiteral("sex")));
  if (!sex || !o.value(QStringLiteral("privilege")).isArray()) return std::nullopt;
  WeChatUserInfo u;
  u.openid = o.value(QStringLiteral("openid")).toString();
  u.nickname = o.value(QStringLiteral("nickname")).toString();
  u.sex = *sex;
  u.province = o.value(QStringLiteral("province")).toString();
  u.city = o.value(QStringLiteral("city")).toString();
  u.country = o.value(QStringLiteral("country")).toString();
  u.headimgurl = o.value(QStringLiteral("headimgurl")).toString();
  for (const QJsonValue& v : o.value(QStringLiteral("privilege")).toArray()) {
    if (!v.isString()) return std::nullopt;
    u.privilege << v.toString();
  }
  if (o.value(QStringLiteral("unionid")).isString()) u.unionid = o.value(QStringLiteral("unionid")).toString();
  return u;
}

QJsonObject WeChatLoginService::WeChatUserInfo::toJson() const {
  QJsonObject o{{"openid", openid},   {"nickname", nickname}, {"sex", sex},
                {"province", province}, {"city", city},     {"country", country},
                {"headimgurl", headimgurl}, {"privilege", QJsonArray::fromStringList(privilege)}};
  if (unionid) o.insert(QStringLiteral("unionid"), *unionid);
  return o;
}

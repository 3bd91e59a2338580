#include "account/wechat/WeChatCloudService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "account/api/AccountHttp.h"
#include "account/session/AccountClock.h"
#include "account/session/TokenText.h"
#include "platform/JsonInteger.h"
#include "platform/Log.h"

namespace {
const char* kindName(CloudServiceError::Kind k) {
  switch (k) {
    case CloudServiceError::Kind::networkError: return "networkError";
    case CloudServiceError::Kind::invalidURL: return "invalidURL";
    case CloudServiceError::Kind::invalidResponse: return "invalidResponse";
    case CloudServiceError::Kind::accessTokenRequired: return "accessTokenRequired";
    case CloudServiceError::Kind::notConfigured: return "notConfigured";
    case CloudServiceError::Kind::transport: return "transport";
    case CloudServiceError::Kind::parse: return "parse";
  }
  return "error";
}

QString valueText(const QJsonObject& o, const QString& key) {
  if (!o.contains(key)) return QStringLiteral("nil");
  const QJsonValue v = o.value(key);
  if (v.isString()) return v.toString();
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(TokenText::redacted(v).toObject()).toJson(QJsonDocument::Compact));
  return v.toVariant().toString();
}
}  // namespace

QString CloudServiceError::text() const {
  return message.isEmpty() ? QString::fromLatin1(kindName(kind))
                           : QStringLiteral("%1(\"%2\")").arg(QLatin1String(kindName(kind)), message);
}

WeChatCloudService& WeChatCloudService::shared() {
  static WeChatCloudService* instance = new WeChatCloudService(WeChatConfig::current());
  return *instance;
}

WeChatCloudService::WeChatCloudService(WeChatConfig config, QObject* parent) : QObject(parent), m_config(std::move(config)) {}

void WeChatCloudService::getAccessToken(std::function<void(CloudResult<QString>)> done) {
  if (!m_config.isConfigured()) return done(CloudServiceError{CloudServiceError::Kind::notConfigured, {}});
  if (m_accessToken && m_tokenExpireTime && AccountClock::now() < *m_tokenExpireTime) return done(*m_accessToken);
  auto url = AccountHttp::makeUrl(m_config.apiOrigin, QStringLiteral("/cgi-bin/token"));
  if (!url) return done(CloudServiceError{CloudServiceError::Kind::invalidURL, {}});
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("client_credential"));
  query.addQueryItem(QStringLiteral("appid"), m_config.appId);
  query.addQueryItem(QStringLiteral("secret"), m_config.appSecret);
  url->setQuery(query);
  AccountHttp::send(AccountHttp::jsonRequest(*url), "GET", {}, this, [this, done](const AccountHttp::Reply& r) {
    if (!r.transportOk) return done(CloudServiceError{CloudServiceError::Kind::transport, r.errorString});
    auto token = readTokenReply(r.body);
    if (token.index() == 1) return done(std::get<1>(token));
    m_accessToken = std::get<0>(token).first;
    m_tokenExpireTime = AccountClock::now().addSecs(std::get<0>(token).second - 300);
    Log::line(QStringLiteral("获取新的access_token成功"));
    done(*m_accessToken);
  });
}

CloudResult<std::pair<QString, qint64>> WeChatCloudService::readTokenReply(const QByteArray& body) {
  const QJsonObject o = QJsonDocument::fromJson(body).object();
  const QJsonValue errcode = o.value(QStringLiteral("errcode"));
  const auto code = JsonInteger::read(errcode);
  if (!errcode.isUndefined() && !errcode.isNull() && !code)
    return CloudServiceError{CloudServiceError::Kind::parse, QStringLiteral("errcode")};
  if (code.value_or(0) != 0)
    return CloudServiceError{CloudServiceError::Kind::networkError,
                             QStringLiteral("获取access_token失败: ") +
                                 o.value(QStringLiteral("errmsg")).toString(QStringLiteral("未知错误"))};
  // Bounded so that taking off the margin cannot overflow.
  const auto expiresIn =
      JsonInteger::read(o.value(QStringLiteral("expires_in")), -JsonInteger::kExactInDouble, JsonInteger::kExactInDouble);
  if (!o.value(QStringLiteral("access_token")).isString() || !expiresIn)
    return CloudServiceError{CloudServiceError::Kind::parse, QStringLiteral("access_token")};
  return std::pair(o.value(QStringLiteral("access_token")).toString(), *expiresIn);
}

QString WeChatCloudService::queryText(const QString& scene) {
  // A JSON string literal is also a valid literal of the query language:
  // quotes and backslashes in the scene cannot change the query.
  QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{scene}).toJson(QJsonDocument::Compact));
  literal = literal.mid(1, literal.size() - 2);
  return QStringLiteral("db.collection(\"login_sessions\").where({scene: ") + literal +
         QStringLiteral("}).limit(1).get()");
}

void WeChatCloudService::queryLoginSession(const QString& scene, qint64 pollCount,
                                           std::function<void(CloudResult<std::optional<LoginSessionInfo>>)> done) {
  auto fail = [done](const CloudServiceError& e) {
    Log::line(QStringLiteral("查询登录会话失败: ") + e.text());
    done(e);
  };
  getAccessToken([this, scene, pollCount, done, fail](CloudResult<QString> token) {
    if (token.index() == 1) return fail(std::get<1>(token));
    auto url = AccountHttp::makeUrl(baseURL(), QStringLiteral("/databasequery"));
    if (!url) return fail(CloudServiceError{CloudServiceError::Kind::invalidURL, {}});
    const QString accessToken = std::get<0>(token);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), accessToken);
    url->setQuery(query);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("env"), m_config.envId}, {QStringLiteral("query"), queryText(scene)}})
            .toJson(QJsonDocument::Compact);
    Log::line(QStringLiteral("=== 小程序云开发API查询调试信息 ==="));
    Log::line(QStringLiteral("查询登录会话: ") + scene);
    Log::line(QStringLiteral("查询请求体: ") + QString::fromUtf8(body));
    Log::line(QStringLiteral("请求URL: ") + TokenText::redactedUrl(*url));
    Log::line(QStringLiteral("Access Token: ") + TokenText::summary(accessToken));
    Log::line(QStringLiteral("环境ID: ") + m_config.envId);
    Log::line(QStringLiteral("小程序AppID: ") + m_config.appId);
    Log::line(QStringLiteral("轮询次数: %1").arg(pollCount));
    Log::line(QStringLiteral("=============================="));
    AccountHttp::send(AccountHttp::jsonRequest(*url), "POST", body, this,
                      [pollCount, done, fail](const AccountHttp::Reply& r) {
                        if (!r.transportOk) return fail(CloudServiceError{CloudServiceError::Kind::transport, r.errorString});
                        Log::line(QStringLiteral("云开发API响应状态码: %1").arg(r.status));
                        auto result = readQueryReply(r.body, pollCount);
                        if (result.index() == 1) return fail(std::get<1>(result));
                        done(result);
                      });
  });
}

CloudResult<std::optional<LoginSessionInfo>> WeChatCloudService::readQueryReply(const QByteArray& body, qint64 pollCount) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return CloudServiceError{CloudServiceError::Kind::parse, error.errorString()};
  const QJsonObject top = doc.object();
  const auto errcode = JsonInteger::read(top.value(QStringLiteral("errcode")));
  if (doc.isObject() && errcode.value_or(0) != 0) {
    const QString message = top.value(QStringLiteral("errmsg")).toString(QStringLiteral("未知错误"));
    Log::line(QStringLiteral("❌ 云开发API错误: %1 - %2").arg(*errcode).arg(message));
    return CloudServiceError{CloudServiceError::Kind::networkError,
                             QStringLiteral("云开发API错误: %1 - %2").arg(*errcode).arg(message)};
  }
  const QJsonArray data = top.value(QStringLiteral("data")).toArray();
  if (doc.isObject() && !data.isEmpty() && data.first().isObject()) {
    const QJsonObject d = data.first().toObject();
    Log::line(QStringLiteral("✅ 找到登录会话数据: ") +
              QString::fromUtf8(QJsonDocument(TokenText::redacted(d).toObject()).toJson(QJsonDocument::Compact)));
    if (!d.value(QStringLiteral("scene")).isString() || !d.value(QStringLiteral("code")).isString() ||
        !d.value(QStringLiteral("userInfo")).isObject()) {
      Log::line(QStringLiteral("❌ 缺少必要字段: scene=%1, code=%2, userInfo=%3")
                    .arg(valueText(d, QStringLiteral("scene")), d.contains(QStringLiteral("code")) ? QStringLiteral("***") : QStringLiteral("nil"),
                         valueText(d, QStringLiteral("userInfo"))));
      return CloudServiceError{CloudServiceError::Kind::invalidResponse, {}};
    }
    const QJsonObject u = d.value(QStringLiteral("userInfo")).toObject();
    auto str = [&](const char* k, const QString& def) {
      const QJsonValue v = u.value(QLatin1String(k));
      return v.isString() ? v.toString() : def;
    };
    LoginSessionInfo s;
    s.scene = d.value(QStringLiteral("scene")).toString();
    s.code = d.value(QStringLiteral("code")).toString();
    s.userInfo = {str("openid", QStringLiteral("unknown_openid")), str("nickname", QStringLiteral("未知用户")),
                  str("headimgurl", {}), JsonInteger::read(u.value(QStringLiteral("sex"))).value_or(0),
                  str("province", {}), str("city", {}), str("country", {})};
    s.createTime = AccountClock::now();
    s.status = QStringLiteral("completed");
    Log::line(QStringLiteral("✅ 成功解析登录会话: scene=%1, openid=%2, nickname=%3")
                  .arg(s.scene, s.userInfo.openid, s.userInfo.nickname));
    return std::optional<LoginSessionInfo>(s);
  }
  if (pollCount == 1) {
    Log::line(QStringLiteral("⚠️ 未找到登录会话数据，开始轮询..."));
    Log::line(QStringLiteral("📋 响应详情: ") + QString::fromUtf8(body));
  } else if (pollCount % 10 == 0) {
    Log::line(QStringLiteral("⏳ 轮询中... (%1次)").arg(pollCount));
  }
  return std::optional<LoginSessionInfo>();
}

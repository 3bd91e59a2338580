/*
 * Sends the phone-code, sign-in and token-refresh requests and turns their JSON replies into typed
 * results. Each operation goes through one POST helper, which checks the shared reply envelope
 * before an operation's own reader sees the object. Failures at any stage reach the caller as an
 * AccountError through the same callback as a success. The readers are static and keep no state,
 * but the sign-in reader also logs a diagnostic block and the refresh reader depends on the
 * account clock.
 */
#include "account/api/SMSService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "account/api/AccountHttp.h"
#include "account/session/AccountClock.h"
#include "account/session/DeviceIdManager.h"
#include "account/session/ExpiryText.h"
#include "account/session/ServiceRoot.h"
#include "account/session/TokenText.h"
#include "platform/Log.h"

using AccountHttp::integer;
using AccountHttp::text;

SMSService& SMSService::shared() {
  // The root is read on the first call only, and baseURL is const, so a later change of the
  // setting doesn't reach this instance.
  static SMSService* instance = new SMSService(ServiceRoot::account());
  return *instance;
}

// An empty root must stay empty: with the suffix added, isConfigured() would report true and
// makeUrl would no longer reject it for being empty.
SMSService::SMSService(const QString& root, QObject* parent)
    : QObject(parent), baseURL(root.isEmpty() ? QString() : root + QStringLiteral("/api/user")) {}

void SMSService::post(const QString& path, const QJsonObject& body, const QString& defaultFailure,
                      std::function<void(AccountResult<QJsonObject>)> done) {
  const auto url = AccountHttp::makeUrl(baseURL, path);
  // This failure calls done before post returns, while replies arrive on a later turn of the event
  // loop. Callers must cope with both.
  if (!url) return done(AccountError::of(AccountError::Kind::invalidURL));
  const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
  // Passing this as context means done is never called if the service is destroyed before the
  // reply arrives.
  AccountHttp::send(AccountHttp::jsonRequest(*url), "POST", payload, this,
                    [done, defaultFailure](const AccountHttp::Reply& r) {
                      if (!r.transportOk) return done(AccountError{AccountError::Kind::transport, 0, r.errorString});
                      done(readEnvelope(r.status, r.body, defaultFailure));
                    });
}

// The checks run from the outside in, and the first failure decides the error. A body sent with
// any status but 200 is not read, so a message inside it is dropped in favour of the HTTP error.
AccountResult<QJsonObject> SMSService::readEnvelope(int status, const QByteArray& body, const QString& defaultFailure) {
  if (status != 200) return AccountError::http(status);
  const auto parsed = AccountHttp::parse(body);
  if (parsed.parseError) return *parsed.parseError;
  if (!parsed.object) return AccountError::api(defaultFailure);
  const QJsonObject& top = *parsed.object;
  // Only the JSON boolean true passes; 1, "true" or a missing key counts as a refusal. The
  // server's message is used if it is a string, otherwise the operation's default text.
  if (top.value(QStringLiteral("success")) != QJsonValue(true))
    return AccountError::api(text(top, QStringLiteral("message")).value_or(defaultFailure));
  return top;
}

void SMSService::sendCode(const QString& phone, const QString& type, std::function<void(AccountResult<qint64>)> done) {
  post(QStringLiteral("/sms-code"), {{QStringLiteral("phone"), phone}, {QStringLiteral("type"), type}},
       QStringLiteral("发送验证码失败"), [done](AccountResult<QJsonObject> r) {
         if (!r.ok()) return done(r.error());
         // A reply without a usable integer still counts as sent, with a lifetime of 300 seconds
         // assumed.
         done(integer(r.value(), QStringLiteral("expires_in")).value_or(300));
       });
}

void SMSService::login(const QString& phone, const QString& code, const QString& deviceType,
                       const std::optional<QString>& deviceId, std::function<void(AccountResult<LoginResponse>)> done) {
  // Only an absent deviceId falls back to this machine's identifier; an empty string is sent as it
  // is.
  const QJsonObject body{{QStringLiteral("phone"), phone},
                         {QStringLiteral("code"), code},
                         {QStringLiteral("device_type"), deviceType},
                         {QStringLiteral("device_id"), deviceId ? *deviceId : DeviceIdManager::shared().getDeviceId()}};
  post(QStringLiteral("/login"), body, QStringLiteral("登录失败"), [done](AccountResult<QJsonObject> r) {
    if (!r.ok()) return done(r.error());
    done(readLoginReply(r.value()));
  });
}

void SMSService::refreshToken(const QString& refreshToken, std::function<void(AccountResult<RefreshResult>)> done) {
  // The sent token is captured as well, so that readRefreshReply can keep it when the reply brings
  // no new one.
  post(QStringLiteral("/refresh"),
       {{QStringLiteral("refresh_token"), refreshToken}, {QStringLiteral("device_type"), QStringLiteral("mac")}},
       QStringLiteral("刷新Token失败"), [done, refreshToken](AccountResult<QJsonObject> r) {
         if (!r.ok()) return done(r.error());
         done(readRefreshReply(r.value(), refreshToken));
       });
}

namespace {
// The limit is inclusive: 4096 characters pass, 4097 do not.
bool saneToken(const QString& token) { return token.size() <= AccountHttp::kMaxTokenLength; }

QString lifetimeLine(const QString& name, const std::optional<qint64>& n) {
  if (!n) return QStringLiteral("   ⏱️ %1: ⚠️ 未返回").arg(name);
  // Integer division drops the remainder: 90000 seconds gives 1 day, and the 3600 left over give 1
  // hour.
  return QStringLiteral("   ⏱️ %1: ✅ %2秒 (%3天%4小时)").arg(name).arg(*n).arg(*n / 86400).arg((*n % 86400) / 3600);
}

// Takes the raw data beside the parsed result because the parsed one has fallbacks filled in and
// can't show which fields the server really sent.
void logLoginDiagnostics(const QJsonObject& data, const LoginResponse& r) {
  if (!r.tokenExpiresAt.isEmpty()) {
    const QDateTime t = QDateTime::fromString(r.tokenExpiresAt, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (t.isValid()) {
      const qint64 interval = AccountClock::now().secsTo(t);
      Log::line(QStringLiteral("   💡 tokenExpiresAt来源: 服务器返回"));
      Log::line(QStringLiteral("   💡 tokenExpiresAt解析: %1 -> %2")
                    .arg(r.tokenExpiresAt, t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))));
      Log::line(QStringLiteral("   💡 从当前时间计算剩余: %1天 %2小时").arg(interval / 86400).arg((interval % 86400) / 3600));
      // An expiry already past gives a negative interval, so it triggers this warning too.
      if (interval < 86400) Log::line(QStringLiteral("   ⚠️ ⚠️ ⚠️ 警告: 服务器返回的token有效期少于24小时！"));
    } else {
      Log::line(QStringLiteral("   ⚠️ 警告: tokenExpiresAt格式无法解析: ") + r.tokenExpiresAt);
    }
  }
  Log::line(QStringLiteral("🔑 [SMSService] ========== 登录响应Token信息 =========="));
  QStringList keys = data.keys();
  keys.sort();
  Log::line(QStringLiteral("   📦 服务器响应data字段列表: ") + keys.join(QStringLiteral(", ")));
  Log::line(QStringLiteral("   🔵 auth_token: ") + TokenText::summary(r.authToken));
  const QString access = r.accessToken.value_or(QString());
  // readLoginReply copies the auth token into accessToken when the field is missing, so a filled
  // accessToken alone doesn't prove that the server sent one.
  if (data.contains(QStringLiteral("access_token")) || (!access.isEmpty() && access != r.authToken))
    Log::line(QStringLiteral("   🔵 access_token: ") + TokenText::summary(access));
  else
    Log::line(QStringLiteral("   🔵 access_token: ⚠️ 未返回（使用auth_token）"));
  Log::line(QStringLiteral("   🟡 refresh_token: ") + TokenText::summary(r.refreshToken));
  Log::line(QStringLiteral("   ⏰ token_expires_at: ") +
            (r.tokenExpiresAt.isEmpty() ? QStringLiteral("❌ 为空") : QStringLiteral("✅ ") + r.tokenExpiresAt));
  Log::line(lifetimeLine(QStringLiteral("expires_in"), r.expiresIn));
  Log::line(lifetimeLine(QStringLiteral("refresh_expires_in"), r.refreshExpiresIn));
  Log::line(QStringLiteral("   📱 device_type: ") + r.deviceType);
  if (const auto n = r.expiresIn) {
    // Lifetimes above 86400 but below 604800 seconds match no branch and log nothing here.
    if (*n == 86400)
      Log::line(QStringLiteral("   ⚠️ ⚠️ 警告: expires_in是86400秒（24小时），应该是604800秒（7天）"));
    else if (*n < 86400)
      Log::line(QStringLiteral("   ⚠️ ⚠️ 警告: expires_in只有%1秒（少于24小时），应该是604800秒（7天）").arg(*n));
    else if (*n >= 604800)
      Log::line(QStringLiteral("   ✅ expires_in是%1秒（约%2天），符合预期").arg(*n).arg(*n / 86400));
  }
  if (data.contains(QStringLiteral("refresh_token"))) {
    if (!r.refreshToken.isEmpty()) {
      Log::line(QStringLiteral("   ✅ refresh_token已成功获取"));
    } else {
      Log::line(QStringLiteral("   ⚠️ ⚠️ ⚠️ 关键发现: 服务器响应中 'refresh_token' 字段存在但值为空字符串"));
      Log::line(QStringLiteral("   💡 说明: 服务器端返回了字段但未生成refresh_token"));
    }
  } else {
    Log::line(QStringLiteral("   ⚠️ ⚠️ ⚠️ 关键发现: 服务器响应中不存在 'refresh_token' 字段"));
    Log::line(QStringLiteral("   💡 说明: 服务器端SMS登录可能未实现refresh_token返回"));
  }
  // Every token value is replaced before the dump is made, whatever it contains.
  const QString dump =
      QString::fromUtf8(QJsonDocument(TokenText::redacted(data).toObject()).toJson(QJsonDocument::Indented));
  Log::line(QStringLiteral("   📄 响应数据结构（已隐藏敏感信息）:"));
  QStringList lines = dump.split(QLatin1Char('\n'));
  // Indented JSON ends with a newline, so the split leaves an empty last element that would
  // otherwise become a line of bare indentation.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& l : lines) l.prepend(QStringLiteral("      "));
  Log::line(lines.join(QLatin1Char('\n')));
  Log::line(QStringLiteral("🔑 [SMSService] ========================================"));
}
}  // namespace

AccountResult<LoginResponse> SMSService::readLoginReply(const QJsonObject& top) {
  const QJsonValue dataValue = top.value(QStringLiteral("data"));
  // The user object is required along with data, so a reply holding tokens but no user is
  // rejected.
  if (!dataValue.isObject() || !dataValue.toObject().value(QStringLiteral("user")).isObject())
    return AccountError::of(AccountError::Kind::invalidResponse);
  const QJsonObject data = dataValue.toObject();
  const QJsonObject user = data.value(QStringLiteral("user")).toObject();
  const auto id = integer(user, QStringLiteral("id"));
  const auto account = text(user, QStringLiteral("account"));
  const auto name = text(user, QStringLiteral("name"));
  // These three fields are mandatory. The remaining user fields are optional and stay unset when
  // missing or not text.
  if (!id || !account || !name) return AccountError::of(AccountError::Kind::invalidResponse);
  LoginResponse r;
  r.user = {QString::number(*id),
            *account,
            *name,
            text(user, QStringLiteral("bound_phone")),
            text(user, QStringLiteral("account_status")),
            text(user, QStringLiteral("created_at")),
            text(user, QStringLiteral("last_logged_in_at"))};
  // The fallback applies when auth_token is missing or not a string; an empty string is kept. With
  // neither field present the token is empty and the result is still ok, so callers can't take ok
  // as proof of a token.
  r.authToken = text(data, QStringLiteral("auth_token")).value_or(text(data, QStringLiteral("access_token")).value_or(QString()));
  // From here on accessToken holds a value, which the dereference in the length check below relies
  // on.
  r.accessToken = text(data, QStringLiteral("access_token")).value_or(r.authToken);
  r.tokenExpiresAt = text(data, QStringLiteral("token_expires_at")).value_or(QString());
  r.refreshToken = text(data, QStringLiteral("refresh_token")).value_or(QString());
  r.expiresIn = integer(data, QStringLiteral("expires_in"));
  r.refreshExpiresIn = integer(data, QStringLiteral("refresh_expires_in"));
  r.deviceType = text(data, QStringLiteral("device_type")).value_or(QStringLiteral("mac"));
  // This runs before the logging call, so a reply with an oversized token is rejected without a
  // diagnostic block.
  if (!saneToken(r.authToken) || !saneToken(*r.accessToken) || !saneToken(r.refreshToken))
    return AccountError::of(AccountError::Kind::invalidResponse);
  // This flag sits beside data in the envelope, not inside it. Anything but a boolean true reads
  // as false.
  const QJsonValue isNew = top.value(QStringLiteral("is_new_user"));
  r.isNewUser = isNew.isBool() && isNew.toBool();
  logLoginDiagnostics(data, r);
  return r;
}

AccountResult<RefreshResult> SMSService::readRefreshReply(const QJsonObject& top, const QString& sent) {
  const QJsonValue dataValue = top.value(QStringLiteral("data"));
  if (!dataValue.isObject()) return AccountError::of(AccountError::Kind::invalidResponse);
  const QJsonObject data = dataValue.toObject();
  RefreshResult r;
  // The preference is the reverse of sign-in: access_token comes first and auth_token is the
  // fallback.
  r.accessToken =
      text(data, QStringLiteral("access_token")).value_or(text(data, QStringLiteral("auth_token")).value_or(QString()));
  // A relative lifetime wins over any expiry text in the reply and is counted from the account
  // clock at the moment of reading: 604800 gives a time seven days from now. Without it the
  // server's text is passed on unparsed, token_expires_at before expires_at, or empty if neither
  // is a string.
  if (const auto n = integer(data, QStringLiteral("expires_in")))
    r.tokenExpiresAt = ExpiryText::format(AccountClock::now().addSecs(*n));
  else
    r.tokenExpiresAt = text(data, QStringLiteral("token_expires_at"))
                           .value_or(text(data, QStringLiteral("expires_at")).value_or(QString()));
  // A reply that omits the refresh token leaves the sent one in use, so the caller can store this
  // result whole without losing it.
  r.refreshToken = text(data, QStringLiteral("refresh_token")).value_or(sent);
  if (!saneToken(r.accessToken) || !saneToken(r.refreshToken)) return AccountError::of(AccountError::Kind::invalidResponse);
  return r;
}

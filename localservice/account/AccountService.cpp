#include "localservice/account/AccountService.h"

#include <httplib.h>

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include "localservice/core/Json.h"

namespace localservice {

namespace {
const QString kWalletDefaultError = QStringLiteral("未授权");

bool isPhoneNumber(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^[0-9]{11}$"));
  return re.match(s).hasMatch();
}

QString maskedPhone(const QString& phone) { return phone.left(3) + QStringLiteral("****") + phone.right(4); }
}  // namespace

AccountService::AccountService() = default;
AccountService::AccountService(Lifetimes lifetimes) : m_lifetimes(lifetimes) {}

qint64 AccountService::now() { return QDateTime::currentSecsSinceEpoch(); }

void AccountService::registerRoutes(httplib::Server& server, const ServiceContext& context) {
  {
    std::lock_guard lock(m_mutex);
    m_console = context.console ? context.console : [](const QString&) {};
    if (!context.stateDir.isEmpty()) m_statePath = context.stateDir + QStringLiteral("/account.json");
    m_state = readState(m_statePath);
    if (m_state.value("vouchers").toObject().isEmpty()) {
      QJsonObject vouchers;
      for (int i = 0; i < 3; ++i) {
        const QString code = QStringLiteral("QEL-%1-%2").arg(randomHex(2), randomHex(2)).toUpper();
        vouchers.insert(code, QJsonObject{{"roll_tickets", 3}, {"visitor_tickets", 5}, {"used", false}});
      }
      m_state.insert("vouchers", vouchers);
      save();
    }
    printVouchers();
  }
  using namespace httplib;
  server.Post("/api/user/sms-code", [this](const Request& q, Response& s) { sendCode(q, s); });
  server.Post("/api/user/login", [this](const Request& q, Response& s) { login(q, s); });
  server.Post("/api/user/refresh", [this](const Request& q, Response& s) { refresh(q, s); });
  server.Get(R"(/user/([^/]+)/wallet)", [this](const Request& q, Response& s) { wallet(q, s); });
  server.Post(R"(/user/([^/]+)/wallet/voucher/([^/]+))", [this](const Request& q, Response& s) { voucher(q, s); });
}

void AccountService::sendCode(const httplib::Request& req, httplib::Response& res) {
  const auto body = jsonBody(req);
  const QString phone = body ? body->value("phone").toString() : QString();
  if (!isPhoneNumber(phone)) return refuse(res, 400, QStringLiteral("手机号格式不正确"));
  std::lock_guard lock(m_mutex);
  const QString code = randomDigits(6);
  m_codes.insert(phone, QJsonObject{{"code", code}, {"expires", now() + m_lifetimes.codeSeconds}});
  m_console(QStringLiteral("[account] 验证码 %1: %2（%3 秒内有效）").arg(phone, code).arg(m_lifetimes.codeSeconds));
  reply(res, 200, {{"success", true}, {"expires_in", m_lifetimes.codeSeconds}});
}

void AccountService::login(const httplib::Request& req, httplib::Response& res) {
  const auto body = jsonBody(req);
  if (!body) return refuse(res, 400, QStringLiteral("请求格式错误"));
  const QString phone = body->value("phone").toString();
  const QString code = body->value("code").toString();
  if (!isPhoneNumber(phone)) return refuse(res, 400, QStringLiteral("手机号格式不正确"));
  std::lock_guard lock(m_mutex);
  const QJsonObject sent = m_codes.value(phone).toObject();
  if (sent.isEmpty() || sent.value("code").toString() != code || sent.value("expires").toInteger() < now())
    return reply(res, 200, {{"success", false}, {"message", QStringLiteral("验证码错误或已过期")}});
  m_codes.remove(phone);

  const qint64 t = now();
  QJsonObject users = m_state.value("users").toObject();
  QJsonObject user = users.value(phone).toObject();
  const bool isNew = user.isEmpty();
  if (isNew) {
    const qint64 id = std::max<qint64>(m_state.value("next_user_id").toInteger(1000), 1000);
    m_state.insert("next_user_id", id + 1);
    user = {{"id", id},
            {"account", QStringLiteral("u%1").arg(id)},
            {"name", QStringLiteral("用户%1").arg(phone.right(4))},
            {"bound_phone", maskedPhone(phone)},
            {"account_status", QStringLiteral("active")},
            {"created_at", localTimeText(t)}};
    QJsonObject wallets = m_state.value("wallets").toObject();
    wallets.insert(QString::number(id), QJsonObject{{"roll_tickets", 1}, {"visitor_tickets", 0}});
    m_state.insert("wallets", wallets);
  }
  QJsonObject shown = user;
  if (user.contains("last_login")) shown.insert("last_logged_in_at", user.value("last_login"));
  user.insert("last_login", localTimeText(t));
  users.insert(phone, user);
  m_state.insert("users", users);
  shown.remove("last_login");

  QJsonObject data = issueTokens(user.value("id").toInteger(), t);
  data.insert("user", shown);
  data.insert("device_type", body->value("device_type").toString(QStringLiteral("mac")));
  save();
  reply(res, 200, {{"success", true}, {"is_new_user", isNew}, {"data", data}});
}

QJsonObject AccountService::issueTokens(qint64 userId, qint64 t) {
  const QString access = randomHex(32);
  const QString refresh = randomHex(32);
  QJsonObject accessTokens = m_state.value("access").toObject();
  QJsonObject refreshTokens = m_state.value("refresh").toObject();
  accessTokens.insert(tokenHash(access), QJsonObject{{"user", userId}, {"expires", t + m_lifetimes.accessSeconds}});
  refreshTokens.insert(tokenHash(refresh), QJsonObject{{"user", userId},
                                                       {"expires", t + m_lifetimes.refreshSeconds},
                                                       {"access", tokenHash(access)}});
  m_state.insert("access", accessTokens);
  m_state.insert("refresh", refreshTokens);
  return {{"auth_token", access},
          {"refresh_token", refresh},
          {"token_expires_at", localTimeText(t + m_lifetimes.accessSeconds)},
          {"expires_in", m_lifetimes.accessSeconds},
          {"refresh_expires_in", m_lifetimes.refreshSeconds}};
}

void AccountService::refresh(const httplib::Request& req, httplib::Response& res) {
  const auto body = jsonBody(req);
  const QString token = body ? body->value("refresh_token").toString() : QString();
  if (token.isEmpty()) return refuse(res, 400, QStringLiteral("缺少 refresh_token"));
  std::lock_guard lock(m_mutex);
  QJsonObject refreshTokens = m_state.value("refresh").toObject();
  const QJsonObject entry = refreshTokens.value(tokenHash(token)).toObject();
  const qint64 t = now();
  if (entry.isEmpty() || entry.value("expires").toInteger() < t)
    return refuse(res, 401, QStringLiteral("Refresh Token 无效或已过期"));
  // Rotation: the used refresh token and the access token issued with it end here.
  refreshTokens.remove(tokenHash(token));
  m_state.insert("refresh", refreshTokens);
  QJsonObject accessTokens = m_state.value("access").toObject();
  accessTokens.remove(entry.value("access").toString());
  m_state.insert("access", accessTokens);
  QJsonObject issued = issueTokens(entry.value("user").toInteger(), t);
  QJsonObject data{{"access_token", issued.value("auth_token")},
                   {"refresh_token", issued.value("refresh_token")},
                   {"expires_in", issued.value("expires_in")},
                   {"token_expires_at", issued.value("token_expires_at")}};
  save();
  reply(res, 200, {{"success", true}, {"data", data}});
}

qint64 AccountService::authorise(const httplib::Request& req, httplib::Response& res, const QString& account) {
  const QJsonObject entry = m_state.value("access").toObject().value(tokenHash(QString::fromStdString(bearerToken(req)))).toObject();
  if (bearerToken(req).empty() || entry.isEmpty() || entry.value("expires").toInteger() < now()) {
    reply(res, 401, {{"success", false}, {"error", kWalletDefaultError}});
    return -1;
  }
  const qint64 userId = entry.value("user").toInteger();
  const QJsonObject users = m_state.value("users").toObject();
  for (const QJsonValue& u : users) {
    if (u.toObject().value("id").toInteger() != userId) continue;
    if (u.toObject().value("account").toString() == account) return userId;
    break;
  }
  refuse(res, 403, QStringLiteral("无权访问该账号"));
  return -1;
}

void AccountService::wallet(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(m_mutex);
  const qint64 userId = authorise(req, res, QString::fromStdString(req.matches[1]));
  if (userId < 0) return;
  const QJsonObject w = m_state.value("wallets").toObject().value(QString::number(userId)).toObject();
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"roll_tickets", w.value("roll_tickets").toInt()},
                                        {"visitor_tickets", w.value("visitor_tickets").toInt()}}}});
}

void AccountService::voucher(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(m_mutex);
  const qint64 userId = authorise(req, res, QString::fromStdString(req.matches[1]));
  if (userId < 0) return;
  const QString code = QString::fromStdString(req.matches[2]);
  QJsonObject vouchers = m_state.value("vouchers").toObject();
  QJsonObject v = vouchers.value(code).toObject();
  if (v.isEmpty()) return reply(res, 404, {{"success", false}, {"error", QStringLiteral("兑换码不存在")}});
  if (v.value("used").toBool()) return refuse(res, 400, QStringLiteral("兑换码已被使用"));
  v.insert("used", true);
  vouchers.insert(code, v);
  m_state.insert("vouchers", vouchers);
  QJsonObject wallets = m_state.value("wallets").toObject();
  QJsonObject w = wallets.value(QString::number(userId)).toObject();
  const int roll = v.value("roll_tickets").toInt();
  const int visitor = v.value("visitor_tickets").toInt();
  w.insert("roll_tickets", w.value("roll_tickets").toInt() + roll);
  w.insert("visitor_tickets", w.value("visitor_tickets").toInt() + visitor);
  wallets.insert(QString::number(userId), w);
  m_state.insert("wallets", wallets);
  save();
  m_console(QStringLiteral("[account] 兑换码 %1 已兑换").arg(code));
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"card_code", code},
                                        {"roll_tickets", roll},
                                        {"visitor_tickets", visitor},
                                        {"wallet_after", w}}}});
}

QString AccountService::lastCode(const QString& phone) const {
  std::lock_guard lock(m_mutex);
  return m_codes.value(phone).toObject().value("code").toString();
}

void AccountService::addVoucher(const QString& code, int rollTickets, int visitorTickets) {
  std::lock_guard lock(m_mutex);
  QJsonObject vouchers = m_state.value("vouchers").toObject();
  vouchers.insert(code, QJsonObject{{"roll_tickets", rollTickets}, {"visitor_tickets", visitorTickets}, {"used", false}});
  m_state.insert("vouchers", vouchers);
  save();
}

void AccountService::setLifetimes(Lifetimes lifetimes) {
  std::lock_guard lock(m_mutex);
  m_lifetimes = lifetimes;
}

void AccountService::expireAccessTokens() {
  std::lock_guard lock(m_mutex);
  m_state.insert("access", QJsonObject());
}

void AccountService::save() {
  // Expired tokens are dropped whenever the state is written.
  const qint64 t = now();
  for (const char* key : {"access", "refresh"}) {
    QJsonObject tokens = m_state.value(key).toObject();
    for (auto it = tokens.begin(); it != tokens.end();)
      it = it.value().toObject().value("expires").toInteger() < t ? tokens.erase(it) : it + 1;
    m_state.insert(key, tokens);
  }
  if (!writeState(m_statePath, m_state)) m_console(QStringLiteral("[account] ❌ 无法写入状态文件: ") + m_statePath);
}

void AccountService::printVouchers() {
  const QJsonObject vouchers = m_state.value("vouchers").toObject();
  for (auto it = vouchers.begin(); it != vouchers.end(); ++it) {
    const QJsonObject v = it.value().toObject();
    if (v.value("used").toBool()) continue;
    m_console(QStringLiteral("[account] 兑换码 %1: ROLL +%2, Visitor +%3")
                  .arg(it.key())
                  .arg(v.value("roll_tickets").toInt())
                  .arg(v.value("visitor_tickets").toInt()));
  }
}

}  // namespace localservice

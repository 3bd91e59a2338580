/*
 * Serves phone sign-in, token refresh, wallets and vouchers over HTTP from one JSON state held in
 * memory. load must run first, as it sets the console and the state the handlers use. A handler
 * that changes stored data takes m_mutex, edits a copy of m_state and hands it to commit, which
 * writes the file, swaps the copy in and rebuilds m_parties; an early return therefore leaves the
 * state as it was. login trades a code from sendCode for a token pair, refresh trades that pair
 * for a new one, and wallet and voucher pass through authorise first. The codes in m_codes and the
 * counters in m_guard end with the process.
 */
#include "localservice/account/AccountService.h"

#include <httplib.h>

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <limits>

#include "localservice/core/Json.h"

namespace localservice {

namespace {
const QString kWalletDefaultError = QStringLiteral("未授权");
constexpr qint64 kMaxCount = std::numeric_limits<int>::max();  // ids and ticket counts
// Upper bound for a stored expiry. Up to 2^53 a double holds each whole number exactly, and the
// one that indexParties adds stays far inside a qint64.
constexpr qint64 kMaxSeconds = qint64(1) << 53;

// A ticket count as stored (validated at load, so absent is the only other case).
qint64 tickets(const QJsonObject& o, const char* key) { return wholeNumber(o.value(key), 0, kMaxCount).value_or(0); }

// Why `value` is not an object whose members all pass `member`; empty when it is.
QString checkMembers(const QJsonObject& state, const char* key,
                     const std::function<QString(const QString&, const QJsonObject&)>& member) {
  const QJsonValue v = state.value(key);
  // An absent section passes, so a state without any of them, as on a first start, is valid.
  if (v.isUndefined()) return {};
  if (!v.isObject()) return QStringLiteral("\"%1\" is not an object").arg(key);
  const QJsonObject o = v.toObject();
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (!it.value().isObject()) return QStringLiteral("\"%1\".\"%2\" is not an object").arg(key, it.key());
    const QString why = member(it.key(), it.value().toObject());
    // The reason is prefixed with its place, giving for example: "wallets"."1000": "roll_tickets"
    // out of range.
    if (!why.isEmpty()) return QStringLiteral("\"%1\".\"%2\": %3").arg(key, it.key(), why);
  }
  return {};
}

// An absent number is an error only when `required`. One that is present must be a whole number in
// [min, max]; another type is reported as out of range too.
QString checkNumber(const QJsonObject& o, const char* key, qint64 min, qint64 max, bool required) {
  if (!o.contains(key)) return required ? QStringLiteral("no \"%1\"").arg(key) : QString();
  return wholeNumber(o.value(key), min, max) ? QString() : QStringLiteral("\"%1\" out of range").arg(key);
}

bool isPhoneNumber(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^[0-9]{11}$"));
  return re.match(s).hasMatch();
}

// Keeps the first three and last four characters: 12345678901 becomes 123****8901.
QString maskedPhone(const QString& phone) { return phone.left(3) + QStringLiteral("****") + phone.right(4); }
}  // namespace

AccountService::AccountService() = default;
AccountService::AccountService(Lifetimes lifetimes, SignInLimits limits) : m_lifetimes(lifetimes), m_guard(limits) {}

// Wall-clock seconds, because token expiries are stored in the state file and must still mean the
// same after a restart. SignInGuard keeps its own monotonic clock.
qint64 AccountService::now() { return QDateTime::currentSecsSinceEpoch(); }

// Checks the sections in the order of the table below and returns the first reason found. Keys it
// does not know are ignored. The readers further down rely on these ranges, so a new stored number
// needs its check here.
QString AccountService::checkState(const QJsonObject& state) {
  if (state.contains("next_user_id")) {
    if (const QString why = checkNumber(state, "next_user_id", 1, kMaxCount, true); !why.isEmpty()) return why;
  }
  const auto ticketCounts = [](const QString&, const QJsonObject& o) {
    QString why = checkNumber(o, "roll_tickets", 0, kMaxCount, false);
    return why.isEmpty() ? checkNumber(o, "visitor_tickets", 0, kMaxCount, false) : why;
  };
  // Shared by "access" and "refresh": both need a user and an expiry, since a token without an
  // expiry would read as expired at 0.
  const auto token = [](const QString&, const QJsonObject& o) {
    QString why = checkNumber(o, "user", 1, kMaxCount, true);
    return why.isEmpty() ? checkNumber(o, "expires", 0, kMaxSeconds, true) : why;
  };
  const std::pair<const char*, std::function<QString(const QString&, const QJsonObject&)>> members[] = {
      {"users",
       [](const QString&, const QJsonObject& u) {
         const QString why = checkNumber(u, "id", 1, kMaxCount, true);
         if (!why.isEmpty()) return why;
         return u.value("account").isString() ? QString() : QStringLiteral("no \"account\"");
       }},
      {"wallets",
       [&](const QString& id, const QJsonObject& w) {
         bool ok = false;
         const qint64 n = id.toLongLong(&ok);
         if (!ok || n < 1 || n > kMaxCount) return QStringLiteral("not a user id");
         return ticketCounts(id, w);
       }},
      {"vouchers",
       [&](const QString& code, const QJsonObject& v) {
         if (v.contains("used") && !v.value("used").isBool()) return QStringLiteral("\"used\" is not true or false");
         return ticketCounts(code, v);
       }},
      {"access", token},
      {"refresh", token},
  };
  for (const auto& [key, member] : members)
    if (const QString why = checkMembers(state, key, member); !why.isEmpty()) return why;
  return {};
}

bool AccountService::load(const ServiceContext& context, QString* error) {
  std::lock_guard lock(m_mutex);
  // A do-nothing console stands in when the context has none, so the handlers can call m_console
  // without a check; calling an empty std::function would throw.
  m_console = context.console ? context.console : [](const QString&) {};
  if (!context.stateDir.isEmpty()) m_statePath = context.stateDir + QStringLiteral("/account.json");
  if (!loadState(m_statePath, &AccountService::checkState, &m_state, error)) return false;
  // Used vouchers stay in the object, so three new ones are made only when there are no entries at
  // all, not when all have been redeemed.
  if (m_state.value("vouchers").toObject().isEmpty()) {
    QJsonObject vouchers;
    for (int i = 0; i < 3; ++i) {
      const QString code = QStringLiteral("QEL-%1-%2").arg(randomHex(2), randomHex(2)).toUpper();
      vouchers.insert(code, QJsonObject{{"roll_tickets", 3}, {"visitor_tickets", 5}, {"used", false}});
    }
    QJsonObject next = m_state;
    next.insert("vouchers", vouchers);
    // Vouchers printed but never stored would vanish at the next start.
    if (!commit(next, error)) return false;
  }
  // commit has already done this if vouchers were made, but a state loaded with its vouchers has
  // not been through commit, and its tokens would be unknown to m_parties.
  indexParties();
  printVouchers();
  return true;
}

// Builds the whole index anew from m_state, so tokens that were removed or dropped disappear from
// it as well. It must run after each change to "access".
void AccountService::indexParties() {
  PartyIndex::Owners owners;
  const QJsonObject access = m_state.value("access").toObject();
  for (auto it = access.begin(); it != access.end(); ++it) {
    const QJsonObject entry = it.value().toObject();
    // accessUser accepts a token through the second `expires` itself, so the index gets the first
    // second at which the token is over: 1000 is passed on as 1001.
    owners.insert_or_assign(it.key().toStdString(),
                            PartyIndex::Owner{entry.value("user").toInteger(), entry.value("expires").toInteger() + 1});
  }
  m_parties.replace(std::move(owners));
}

// Looks the token up by its hash in m_parties and not in m_state, so m_mutex is not taken here.
// The prefix must match exactly, including case and the single space; without it, or with nothing
// after it, the result is empty.
std::string AccountService::partyOf(const std::string& authorization) const {
  const std::string prefix = "Bearer ";
  if (!authorization.starts_with(prefix) || authorization.size() == prefix.size()) return {};
  return m_parties.partyOf(tokenHash(QString::fromStdString(authorization.substr(prefix.size()))).toStdString(), now());
}

std::vector<BodyLimit> AccountService::bodyLimits() const {
  // Sign-in bodies are a few short texts; wallet and voucher calls send none.
  return {{"/api/user/", 16 * 1024}, {"/user/", 1024}};
}

// The handlers capture `this`, so the service must outlive the server's request handling. The
// groups in the two /user/ patterns become req.matches[1], the account, and req.matches[2], the
// voucher code; changing a pattern shifts what wallet and voucher read.
void AccountService::registerRoutes(httplib::Server& server, const ServiceContext&) {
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
  // Checked before admitCode, which counts the request when it lets it through: a malformed number
  // must not use up the allowance of the client address.
  if (!isPhoneNumber(phone)) return refuse(res, 400, QStringLiteral("手机号格式不正确"));
  std::lock_guard lock(m_mutex);
  if (const auto wait = m_guard.admitCode(phone, req.remote_addr)) return refuseSignIn(res, wait);
  const QString code = randomDigits(6);
  // A new code replaces the phone's earlier one and starts with no tries. The wrong codes counted
  // by m_guard carry on, so asking for a fresh code does not put off a lock.
  m_codes.insert(phone, QJsonObject{{"code", code}, {"expires", now() + m_lifetimes.codeSeconds}, {"tries", 0}});
  m_console(QStringLiteral("[account] 验证码 %1: %2（%3 秒内有效）").arg(phone, code).arg(m_lifetimes.codeSeconds));
  reply(res, 200, {{"success", true}, {"expires_in", m_lifetimes.codeSeconds}});
}

// Works in three stages under one lock: the phone's lock and code are checked, the user and tokens
// are prepared in `next`, and only after commit is the code used up. Holding the mutex throughout
// keeps two requests from both signing in with the same code.
void AccountService::login(const httplib::Request& req, httplib::Response& res) {
  const auto body = jsonBody(req);
  if (!body) return refuse(res, 400, QStringLiteral("请求格式错误"));
  const QString phone = body->value("phone").toString();
  const QString code = body->value("code").toString();
  if (!isPhoneNumber(phone)) return refuse(res, 400, QStringLiteral("手机号格式不正确"));
  // Shown back in the reply and kept by the app with the session.
  if (hasControlCharacters(body->value("device_type").toString()))
    return refuseControlCharacters(res, QStringLiteral("设备类型"));
  std::lock_guard lock(m_mutex);
  // Even the right code waits out a lock: otherwise the lock would not stop guessing.
  if (const auto wait = m_guard.locked(phone)) return refuseSignIn(res, wait);
  QJsonObject sent = m_codes.value(phone).toObject();
  // One answer for a code that was never sent, has expired or does not match, so the reply does
  // not tell which it was.
  const auto wrong = [&] { return reply(res, 200, {{"success", false}, {"message", QStringLiteral("验证码错误或已过期")}}); };
  // A missing or expired code returns before wrongCode is called, so it counts neither as a try
  // nor towards a lock.
  if (sent.isEmpty() || sent.value("expires").toInteger() < now()) return wrong();
  if (sent.value("code").toString() != code) {
    // A code is used up after a few wrong tries, and wrong codes across
    // codes lock the phone, so six digits cannot be walked through.
    const int tries = sent.value("tries").toInt() + 1;
    // Called for each mismatch, including the one that uses the code up, so it stands outside the
    // condition below. With the defaults the fifth wrong try removes the code, and the tenth
    // across codes locks the phone.
    const auto lockedNow = m_guard.wrongCode(phone);
    if (lockedNow || tries >= m_guard.limits().triesPerCode) {
      m_codes.remove(phone);
    } else {
      sent.insert("tries", tries);
      m_codes.insert(phone, sent);
    }
    if (lockedNow) {
      m_console(QStringLiteral("[account] 手机号 %1 验证码错误次数过多，锁定 %2")
                    .arg(phone, SignInGuard::waitText(lockedNow.ms)));
      return refuseSignIn(res, lockedNow);
    }
    return wrong();
  }

  const qint64 t = now();
  QJsonObject next = m_state;
  QJsonObject users = next.value("users").toObject();
  QJsonObject user = users.value(phone).toObject();
  const bool isNew = user.isEmpty();
  if (isNew) {
    // Ids start at 1000, whether the counter is absent or lower. The first user gets id 1000 and
    // account u1000, and 1001 is stored as the next. The last id given out is 2147483646, which
    // leaves a counter that checkState still accepts.
    const qint64 id = std::max<qint64>(wholeNumber(next.value("next_user_id"), 1, kMaxCount).value_or(1000), 1000);
    // The id after this one must still be an int.
    if (id >= kMaxCount)
      return reply(res, 200, {{"success", false}, {"message", QStringLiteral("无法创建新账号")}});
    next.insert("next_user_id", id + 1);
    user = {{"id", id},
            {"account", QStringLiteral("u%1").arg(id)},
            {"name", QStringLiteral("用户%1").arg(phone.right(4))},
            {"bound_phone", maskedPhone(phone)},
            {"account_status", QStringLiteral("active")},
            {"created_at", localTimeText(t)}};
    // The wallet is made in the same copy as the user, so both are stored together or not at all.
    // changeRollTickets refuses a user without one.
    QJsonObject wallets = next.value("wallets").toObject();
    wallets.insert(QString::number(id), QJsonObject{{"roll_tickets", 1}, {"visitor_tickets", 0}});
    next.insert("wallets", wallets);
  }
  // Copied before last_login is updated, so the reply shows the time of the previous sign-in. A
  // new user has none, and last_logged_in_at is then left out.
  QJsonObject shown = user;
  if (user.contains("last_login")) shown.insert("last_logged_in_at", user.value("last_login"));
  user.insert("last_login", localTimeText(t));
  users.insert(phone, user);
  next.insert("users", users);
  shown.remove("last_login");

  // Adds the token hashes to `next`, not to m_state, so they take effect with the commit below and
  // the plain tokens are worth nothing if it fails.
  QJsonObject data = issueTokens(next, user.value("id").toInteger(), t);
  data.insert("user", shown);
  // An absent device_type, or one that is not a string, is answered as "mac".
  data.insert("device_type", body->value("device_type").toString(QStringLiteral("mac")));
  // The code stays good when the sign-in could not be stored: trying again is not a wrong try.
  if (!commit(next)) return refuseUnsaved(res);
  // Only after the commit: the code cannot be used twice, and the phone's wrong codes and locks
  // are cleared.
  m_codes.remove(phone);
  m_guard.signedIn(phone);
  reply(res, 200, {{"success", true}, {"is_new_user", isNew}, {"data", data}});
}

void AccountService::refuseSignIn(httplib::Response& res, const SignInGuard::Wait& wait) {
  // A refusal the app shows as it is: success false with the message, on 200.
  const QString message = wait.kind == SignInGuard::Wait::Kind::locked
                              ? QStringLiteral("验证码错误次数过多，该手机号已暂时锁定，请 %1后再试")
                              : QStringLiteral("验证码发送过于频繁，请 %1后再试");
  // retry_after is rounded up to whole seconds, 60001 ms giving 61, so a client that waits that
  // long does not come back too early.
  reply(res, 200, {{"success", false},
                   {"message", message.arg(SignInGuard::waitText(wait.ms))},
                   {"retry_after", (wait.ms + 999) / 1000}});
}

// Stores the hashes of a new pair in `state` and returns the plain tokens, which exist nowhere
// else; the caller must commit `state` before sending them. The refresh entry also holds the
// access token's hash, which lets refresh end both. Both expiries count from the same `t`.
QJsonObject AccountService::issueTokens(QJsonObject& state, qint64 userId, qint64 t) const {
  const QString access = randomHex(32);
  const QString refresh = randomHex(32);
  QJsonObject accessTokens = state.value("access").toObject();
  QJsonObject refreshTokens = state.value("refresh").toObject();
  accessTokens.insert(tokenHash(access), QJsonObject{{"user", userId}, {"expires", t + m_lifetimes.accessSeconds}});
  refreshTokens.insert(tokenHash(refresh), QJsonObject{{"user", userId},
                                                       {"expires", t + m_lifetimes.refreshSeconds},
                                                       {"access", tokenHash(access)}});
  state.insert("access", accessTokens);
  state.insert("refresh", refreshTokens);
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
  // The old pair is removed and the new one added in the same copy, so one commit makes the
  // exchange whole.
  QJsonObject next = m_state;
  QJsonObject refreshTokens = next.value("refresh").toObject();
  const QJsonObject entry = refreshTokens.value(tokenHash(token)).toObject();
  const qint64 t = now();
  if (entry.isEmpty() || entry.value("expires").toInteger() < t)
    return refuse(res, 401, QStringLiteral("Refresh Token 无效或已过期"));
  // Rotation: the used refresh token and the access token issued with it end here.
  refreshTokens.remove(tokenHash(token));
  next.insert("refresh", refreshTokens);
  QJsonObject accessTokens = next.value("access").toObject();
  // The access token has often expired first, after 7 days against 30 by default, and been dropped
  // by a commit; removing an absent key does nothing.
  accessTokens.remove(entry.value("access").toString());
  next.insert("access", accessTokens);
  QJsonObject issued = issueTokens(next, entry.value("user").toInteger(), t);
  // issueTokens names the access token auth_token, as the login reply does; this reply calls it
  // access_token.
  QJsonObject data{{"access_token", issued.value("auth_token")},
                   {"refresh_token", issued.value("refresh_token")},
                   {"expires_in", issued.value("expires_in")},
                   {"token_expires_at", issued.value("token_expires_at")}};
  // Unsaved, the old pair stays the valid one.
  if (!commit(next)) return refuseUnsaved(res);
  reply(res, 200, {{"success", true}, {"data", data}});
}

// Finds the token by its hash and returns -1 when it is empty, unknown or expired. It is still
// valid in its last second: with expires 1000 it works at 1000 and is refused at 1001. commit
// drops tokens by the same comparison, so the two must change together.
qint64 AccountService::accessUser(const std::string& token) const {
  if (token.empty()) return -1;
  const QJsonObject entry = m_state.value("access").toObject().value(tokenHash(QString::fromStdString(token))).toObject();
  if (entry.isEmpty() || entry.value("expires").toInteger() < now()) return -1;
  return entry.value("user").toInteger();
}

// The locking way in for callers outside. Methods that already hold m_mutex must use accessUser,
// since a std::mutex cannot be locked twice by one thread.
qint64 AccountService::userForAccessToken(const std::string& token) const {
  std::lock_guard lock(m_mutex);
  return accessUser(token);
}

AccountService::TicketChange AccountService::changeRollTickets(qint64 userId, qint64 delta) {
  std::lock_guard lock(m_mutex);
  QJsonObject next = m_state;
  QJsonObject wallets = next.value("wallets").toObject();
  const QString id = QString::number(userId);
  if (!wallets.contains(id)) return TicketChange::refused;
  QJsonObject w = wallets.value(id).toObject();
  const qint64 before = tickets(w, "roll_tickets");
  // Both bounds are compared without adding first, so no `delta` can overflow. With 3 tickets, -3
  // leaves 0 and is allowed, while -4 is refused.
  if (delta < -before || delta > kMaxCount - before) return TicketChange::refused;
  w.insert("roll_tickets", before + delta);
  wallets.insert(id, w);
  next.insert("wallets", wallets);
  return commit(next) ? TicketChange::done : TicketChange::notSaved;
}

// The caller holds m_mutex. On -1 the reply is already written, 401 for the token or 403 for the
// account, so the caller just returns and must not reply again.
qint64 AccountService::authorise(const httplib::Request& req, httplib::Response& res, const QString& account) {
  const qint64 userId = accessUser(bearerToken(req));
  if (userId < 0) {
    reply(res, 401, {{"success", false}, {"error", kWalletDefaultError}});
    return -1;
  }
  const QJsonObject users = m_state.value("users").toObject();
  // Users are keyed by phone, so the id has to be searched for. The account in the path must be
  // that user's own; a valid token for someone else's account ends in the 403.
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
  // A missing wallet reads as an empty object, and tickets then gives 0 for both counts.
  const QJsonObject w = m_state.value("wallets").toObject().value(QString::number(userId)).toObject();
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"roll_tickets", tickets(w, "roll_tickets")},
                                        {"visitor_tickets", tickets(w, "visitor_tickets")}}}});
}

void AccountService::voucher(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(m_mutex);
  const qint64 userId = authorise(req, res, QString::fromStdString(req.matches[1]));
  if (userId < 0) return;
  const QString code = QString::fromStdString(req.matches[2]);
  QJsonObject next = m_state;
  QJsonObject vouchers = next.value("vouchers").toObject();
  // The code must match the stored key exactly, case included; those made by load are upper case.
  QJsonObject v = vouchers.value(code).toObject();
  if (v.isEmpty()) return reply(res, 404, {{"success", false}, {"error", QStringLiteral("兑换码不存在")}});
  if (v.value("used").toBool()) return refuse(res, 400, QStringLiteral("兑换码已被使用"));
  QJsonObject wallets = next.value("wallets").toObject();
  QJsonObject w = wallets.value(QString::number(userId)).toObject();
  const qint64 roll = tickets(v, "roll_tickets");
  const qint64 visitor = tickets(v, "visitor_tickets");
  // Both counts are at most INT_MAX, so the sums cannot overflow a qint64.
  const qint64 rollAfter = tickets(w, "roll_tickets") + roll;
  const qint64 visitorAfter = tickets(w, "visitor_tickets") + visitor;
  // Refused before the voucher is marked, so it can still be redeemed once the wallet has room.
  if (rollAfter > kMaxCount || visitorAfter > kMaxCount)
    return refuse(res, 409, QStringLiteral("钱包余额超出上限，无法兑换"));
  // The used mark and the new counts go into one commit, so neither is stored without the other. A
  // wallet with 1 and 0 tickets that redeems a voucher of 3 and 5 ends with 4 and 5.
  v.insert("used", true);
  vouchers.insert(code, v);
  next.insert("vouchers", vouchers);
  w.insert("roll_tickets", rollAfter);
  w.insert("visitor_tickets", visitorAfter);
  wallets.insert(QString::number(userId), w);
  next.insert("wallets", wallets);
  if (!commit(next)) return refuseUnsaved(res);
  m_console(QStringLiteral("[account] 兑换码 %1 已兑换").arg(code));
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"card_code", code},
                                        {"roll_tickets", roll},
                                        {"visitor_tickets", visitor},
                                        {"wallet_after", w}}}});
}

// The last code sent to the phone, even if it has expired since; empty when none was sent, or once
// a sign-in or too many wrong tries removed it.
QString AccountService::lastCode(const QString& phone) const {
  std::lock_guard lock(m_mutex);
  return m_codes.value(phone).toObject().value("code").toString();
}

bool AccountService::addVoucher(const QString& code, int rollTickets, int visitorTickets) {
  if (rollTickets < 0 || visitorTickets < 0) return false;
  std::lock_guard lock(m_mutex);
  QJsonObject next = m_state;
  QJsonObject vouchers = next.value("vouchers").toObject();
  // An entry with the same code is replaced, counts and used mark included, so a redeemed code
  // becomes redeemable again.
  vouchers.insert(code, QJsonObject{{"roll_tickets", rollTickets}, {"visitor_tickets", visitorTickets}, {"used", false}});
  next.insert("vouchers", vouchers);
  return commit(next);
}

// Applies to codes and tokens issued from now on; those already out keep the expiry stored with
// them.
void AccountService::setLifetimes(Lifetimes lifetimes) {
  std::lock_guard lock(m_mutex);
  m_lifetimes = lifetimes;
}

// Clears the access tokens in memory without a commit, so the file keeps them until the next one,
// and the index has to be rebuilt here. Refresh tokens stay valid.
void AccountService::expireAccessTokens() {
  std::lock_guard lock(m_mutex);
  m_state.insert("access", QJsonObject());
  indexParties();
}

// The caller holds m_mutex and passes a full state, not a set of changes: what `next` lacks is
// gone afterwards. `why` may be null.
bool AccountService::commit(QJsonObject next, QString* why) {
  // Expired tokens are dropped whenever the state is written.
  const qint64 t = now();
  for (const char* key : {"access", "refresh"}) {
    // value() returns a copy, so the pruned object has to be inserted back.
    QJsonObject tokens = next.value(key).toObject();
    for (auto it = tokens.begin(); it != tokens.end();)
      it = it.value().toObject().value("expires").toInteger() < t ? tokens.erase(it) : it + 1;
    next.insert(key, tokens);
  }
  QString error;
  if (!writeState(m_statePath, next, &error)) {
    m_console(QStringLiteral("[account] ❌ 无法写入状态文件，未做更改: ") + error);
    if (why) *why = error;
    return false;
  }
  // Reached only after the write succeeded, and the index follows at once so that partyOf agrees
  // with the new tokens.
  m_state = std::move(next);
  indexParties();
  return true;
}

// Lists the vouchers that can still be redeemed; the caller holds m_mutex.
void AccountService::printVouchers() {
  const QJsonObject vouchers = m_state.value("vouchers").toObject();
  for (auto it = vouchers.begin(); it != vouchers.end(); ++it) {
    const QJsonObject v = it.value().toObject();
    if (v.value("used").toBool()) continue;
    m_console(QStringLiteral("[account] 兑换码 %1: ROLL +%2, Visitor +%3")
                  .arg(it.key())
                  .arg(tickets(v, "roll_tickets"))
                  .arg(tickets(v, "visitor_tickets")));
  }
}

}  // namespace localservice

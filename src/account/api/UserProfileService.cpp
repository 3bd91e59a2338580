/*
 * Answers questions about the signed-in user: the profile comes straight from the session's
 * memory, the wallet and voucher calls go over the network. Both network calls build a path and
 * pass through authenticated(), which has the session check its token, and sendOnce(), which deals
 * with a 401. The Outcome that comes back holds either an error or a status and body, and a static
 * reader turns the latter into a typed result. The session is shared state that may change between
 * these steps, so the token is read again at each one.
 */
#include "account/api/UserProfileService.h"

#include <QJsonObject>

#include "account/LoginManager.h"
#include "account/api/AccountHttp.h"
#include "account/session/ServiceRoot.h"
#include "account/session/TokenStore.h"

using AccountHttp::integer;
using AccountHttp::text;

UserProfileService& UserProfileService::shared() {
  // Allocated once and not deleted, so no destructor runs at exit. The root is read on the first
  // call only; a setting changed later does not reach this instance.
  static UserProfileService* instance = new UserProfileService(ServiceRoot::account(), LoginManager::shared());
  return *instance;
}

UserProfileService::UserProfileService(const QString& root, LoginManager& session, QObject* parent)
    : QObject(parent), baseURL(root), m_session(session) {}

std::optional<QString> UserProfileService::getAuthToken() const {
  // The session's own token wins; the store's copy is only a fallback.
  if (const auto& info = m_session.userInfo.get(); info && info->authToken) return info->authToken;
  // The keyring's copy stands where older clients read the "authToken" default.
  if (!m_session.userInfo.get()) return std::nullopt;
  const auto stored = TokenStore::shared().cached();
  // The cached tokens may belong to another account: with "A" signed in and tokens stored for "B",
  // the result is none rather than B's token.
  if (stored && stored->userId == m_session.userInfo.get()->id) return stored->authToken;
  return std::nullopt;
}

AccountResult<UserProfileInfo> UserProfileService::fetchUserProfile() const {
  const auto& info = m_session.userInfo.get();
  if (!info) return AccountError::of(AccountError::Kind::notLoggedIn);
  // No request is made. A missing account becomes an empty string and a missing isNewUser becomes
  // false, while the optional fields stay empty so callers can tell them apart.
  return UserProfileInfo{info->id,           info->nickname,  info->account.value_or(QString()),
                         info->boundPhone,   info->accountStatus, info->createdAt,
                         info->lastLoggedInAt, info->isNewUser.value_or(false)};
}

void UserProfileService::authenticated(const QString& path, Call call, std::function<void(Outcome)> done) {
  // The token is read inside the callback, after the check, so one renewed by it is the one sent.
  // The check's result is not consulted: the request goes out either way, and a 401 is handled in
  // sendOnce().
  m_session.ensureTokenValid([this, path, call, done](bool) {
    const auto url = AccountHttp::makeUrl(baseURL, path);
    if (!url) return done({0, {}, AccountError::of(AccountError::Kind::invalidURL)});
    QNetworkRequest request = AccountHttp::jsonRequest(*url);
    if (const auto token = getAuthToken()) {
      request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
      request.setRawHeader("X-Device-Type", "mac");
    }
    sendOnce(request, call, false, done);
  });
}

void UserProfileService::sendOnce(QNetworkRequest request, Call call, bool isResend, std::function<void(Outcome)> done) {
  const QByteArray verb = call == Call::wallet ? "GET" : "POST";
  AccountHttp::send(request, verb, {}, this, [this, request, call, isResend, done](const AccountHttp::Reply& r) mutable {
    // A transport failure is reported, not retried, so a voucher POST that may already have
    // arrived is not repeated from here.
    if (!r.transportOk) return done({0, {}, AccountError{AccountError::Kind::transport, 0, r.errorString}});
    // Other statuses, 404 and 500 included, count as answers here; the readers judge them.
    if (r.status != 401) return done({r.status, r.body, std::nullopt});
    // Ends the cycle: 401, refresh, resend, 401 again gives unauthorized. Without this flag a
    // token the service keeps refusing would loop.
    if (isResend) return done({0, {}, AccountError::of(AccountError::Kind::unauthorized)});
    m_session.handle401Error([this, request, call, done](bool refreshed) mutable {
      const auto& info = m_session.userInfo.get();
      // Only the session's token counts here, not getAuthToken()'s fallback, since the store's
      // copy could be the one just refused.
      if (!refreshed || !info || !info->authToken)
        return done({0, {}, AccountError::of(AccountError::Kind::unauthorized)});
      // Replaces the old header value; the rest of the request is resent as it was.
      request.setRawHeader("Authorization", "Bearer " + info->authToken->toUtf8());
      sendOnce(request, call, true, done);
    });
  });
}

namespace {
WalletInfo walletOf(const QJsonObject& o) {
  // A count that cannot be read becomes 0, so a reply with only "roll_tickets": 3 gives {3, 0}.
  return {integer(o, QStringLiteral("roll_tickets")).value_or(0), integer(o, QStringLiteral("visitor_tickets")).value_or(0)};
}

QString refusalText(const QJsonObject& top, const QString& fallback) {
  // Order of preference: "error", then "message", then the caller's fallback.
  return text(top, QStringLiteral("error")).value_or(text(top, QStringLiteral("message")).value_or(fallback));
}
}  // namespace

AccountResult<WalletInfo> UserProfileService::readWalletReply(int status, const QByteArray& body) {
  if (status != 200) return AccountError::http(status);
  const auto parsed = AccountHttp::parse(body);
  if (parsed.parseError) return *parsed.parseError;
  const QString fallback = QStringLiteral("获取钱包信息失败");
  if (!parsed.object) return AccountError::api(fallback);
  const QJsonObject& top = *parsed.object;
  // Only the JSON value true passes; a missing field, 1 or "true" is a refusal.
  if (top.value(QStringLiteral("success")) != QJsonValue(true)) return AccountError::api(refusalText(top, fallback));
  // Success without a data object is an invalid reply, not a wallet of zeros.
  if (!top.value(QStringLiteral("data")).isObject()) return AccountError::of(AccountError::Kind::invalidResponse);
  return walletOf(top.value(QStringLiteral("data")).toObject());
}

AccountResult<VoucherRedeemResult> UserProfileService::readVoucherReply(int status, const QByteArray& body,
                                                                        const QString& code) {
  // Decided before the body is looked at, so a 404 gives this text whatever the service wrote.
  if (status == 404) return AccountError::api(QStringLiteral("兑换码不存在"));
  if (status != 200) {
    const auto parsed = AccountHttp::parse(body);
    // A body that does not parse is passed over here, because the status says more: a 500 with an
    // HTML page gives http(500), one with an "error" text gives that text.
    if (parsed.object) {
      if (const auto e = text(*parsed.object, QStringLiteral("error"))) return AccountError::api(*e);
    }
    return AccountError::http(status);
  }
  const auto parsed = AccountHttp::parse(body);
  if (parsed.parseError) return *parsed.parseError;
  if (!parsed.object) return AccountError::of(AccountError::Kind::invalidResponse);
  const QJsonObject& top = *parsed.object;
  if (top.value(QStringLiteral("success")) != QJsonValue(true))
    return AccountError::api(refusalText(top, QStringLiteral("兑换失败")));
  if (!top.value(QStringLiteral("data")).isObject()) return AccountError::of(AccountError::Kind::invalidResponse);
  const QJsonObject data = top.value(QStringLiteral("data")).toObject();
  VoucherRedeemResult r;
  // Falls back to the code that was asked for, so the result still names a card.
  r.cardCode = text(data, QStringLiteral("card_code")).value_or(code);
  r.rollTickets = integer(data, QStringLiteral("roll_tickets")).value_or(0);
  r.visitorTickets = integer(data, QStringLiteral("visitor_tickets")).value_or(0);
  // Left empty when absent, so an unknown balance is not shown as zero.
  if (data.value(QStringLiteral("wallet_after")).isObject())
    r.walletAfter = walletOf(data.value(QStringLiteral("wallet_after")).toObject());
  return r;
}

void UserProfileService::fetchWallet(const QString& account, std::function<void(AccountResult<WalletInfo>)> done) {
  authenticated(QStringLiteral("/user/") + AccountHttp::pathSegment(account) + QStringLiteral("/wallet"), Call::wallet,
                [done](const Outcome& o) {
                  if (o.error) return done(*o.error);
                  done(readWalletReply(o.status, o.body));
                });
}

void UserProfileService::redeemVoucher(const QString& account, const QString& code,
                                       std::function<void(AccountResult<VoucherRedeemResult>)> done) {
  const QString path = QStringLiteral("/user/") + AccountHttp::pathSegment(account) + QStringLiteral("/wallet/voucher/") +
                       AccountHttp::pathSegment(code);
  // The code is captured by value because the reply arrives after the caller's reference may be
  // gone.
  authenticated(path, Call::voucher, [done, code](const Outcome& o) {
    if (o.error) return done(*o.error);
    done(readVoucherReply(o.status, o.body, code));
  });
}

// The account service's replies as the clients read them: the envelope every
// call shares, wallet and voucher replies, and sign-in and refresh data.
#include <QJsonDocument>
#include <QJsonObject>

#include "FuzzSupport.h"
#include "account/api/AccountHttp.h"
#include "account/api/SMSService.h"
#include "account/api/UserProfileService.h"

// At least one reply for each reader below, refusals included. 2147483647 is the largest signed
// 32-bit number, which puts a ticket count right at that edge.
QList<QByteArray> fuzz::seeds() {
  return {
      R"({"success":true,"expires_in":300})",
      R"({"success":false,"message":"验证码错误或已过期"})",
      R"({"success":true,"is_new_user":true,"data":{"user":{"id":1000,"account":"u1000","name":"n",)"
      R"("bound_phone":"13800138000","created_at":"2025-01-01 00:00:00"},"auth_token":"a1","refresh_token":"r1",)"
      R"("token_expires_at":"2030-01-01 00:00:00","expires_in":604800,"refresh_expires_in":2592000}})",
      R"({"success":true,"data":{"access_token":"a2","refresh_token":"r2","expires_in":604800,)"
      R"("token_expires_at":"2030-01-01 00:00:00"}})",
      R"({"success":true,"data":{"roll_tickets":2147483647,"visitor_tickets":5}})",
      R"({"success":true,"data":{"card_code":"QEL-AB12-CD34","roll_tickets":3,"visitor_tickets":5,)"
      R"("wallet_after":{"roll_tickets":4,"visitor_tickets":5}}})",
      R"({"success":false,"message":"钱包余额超出上限，无法兑换","error":"钱包余额超出上限，无法兑换"})",
  };
}

namespace {
// Only an upper limit: an empty token passes, so an access token that is absent, turned into an
// empty string below, passes too.
bool saneToken(const QString& token) { return token.size() <= AccountHttp::kMaxTokenLength; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

  // The same body is read under each status, because a body that looks like a success must not be
  // taken when the status says otherwise. Each check is an implication: it fails only when the
  // status is not 200 and the reader still accepted.
  for (int status : {200, 400, 404, 409, 500}) {
    const auto envelope = SMSService::readEnvelope(status, body, QStringLiteral("失败"));
    fuzz::check(status == 200 || !envelope.ok(), "an envelope without status 200 was taken");
    if (envelope.ok())
      fuzz::check(envelope.value().value(QStringLiteral("success")) == QJsonValue(true),
                  "an envelope without success was taken");

    const auto wallet = UserProfileService::readWalletReply(status, body);
    fuzz::check(status == 200 || !wallet.ok(), "a wallet without status 200 was taken");

    const auto voucher = UserProfileService::readVoucherReply(status, body, QStringLiteral("CODE"));
    fuzz::check(status == 200 || !voucher.ok(), "a voucher without status 200 was taken");
  }

  // Bytes that are not JSON, or whose top level is not an object, give an empty object here, so
  // the two readers below also run on one with no fields at all.
  const QJsonObject top = QJsonDocument::fromJson(body).object();
  const auto login = SMSService::readLoginReply(top);
  if (login.ok()) {
    const LoginResponse& r = login.value();
    fuzz::check(!r.user.id.isEmpty(), "a sign-in without a user id was taken");
    fuzz::check(saneToken(r.authToken) && saneToken(r.accessToken.value_or(QString())) && saneToken(r.refreshToken),
                "an overlong sign-in token was taken");
  }
  // Reads the same object as the sign-in reader, whatever that one decided, so one input tries
  // both.
  const auto refresh = SMSService::readRefreshReply(top, QStringLiteral("SENT"));
  if (refresh.ok())
    fuzz::check(saneToken(refresh.value().accessToken) && saneToken(refresh.value().refreshToken),
                "an overlong refreshed token was taken");
  return 0;
}

#pragma once
#include <QJsonObject>
#include <QString>
#include <mutex>
#include <string>

#include "localservice/account/SignInGuard.h"
#include "localservice/core/PartyIndex.h"
#include "localservice/core/ServiceFamily.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace localservice {

// The account service: SMS code, sign-in, token refresh, wallet and
// vouchers. Any 11-digit number gets a random 6-digit code printed on the
// console, good for five wrong tries; wrong codes lock the phone for a
// growing time and code requests are limited per phone and per client
// address (SignInLimits). Tokens are random, expire for real and are kept
// only as hashes; refresh tokens rotate. A change is answered as made only
// once the state file holds it. Ids and ticket counts stay
// within int range: a state file outside it is not loaded, and a sum that
// would leave it is refused.
class AccountService : public ServiceFamily {
 public:
  struct Lifetimes {
    qint64 accessSeconds = 7 * 86400;
    qint64 refreshSeconds = 30 * 86400;
    qint64 codeSeconds = 300;
  };

  AccountService();
  explicit AccountService(Lifetimes lifetimes, SignInLimits limits = {});
  QString name() const override { return QStringLiteral("account"); }
  bool load(const ServiceContext& context, QString* error) override;
  void registerRoutes(httplib::Server& server, const ServiceContext& context) override;
  std::vector<BodyLimit> bodyLimits() const override;

  // Why a saved state cannot be used; empty when it can.
  static QString checkState(const QJsonObject& state);

  // The user a valid "Bearer <access token>" belongs to.
  std::string partyOf(const std::string& authorization) const override;

  // For tests and the console.
  QString lastCode(const QString& phone) const;
  // False for negative counts.
  bool addVoucher(const QString& code, int rollTickets, int visitorTickets);
  void setLifetimes(Lifetimes lifetimes);
  void expireAccessTokens();

  // For the other families (rolls): the user behind a valid access token, or -1.
  qint64 userForAccessToken(const std::string& token) const;
  enum class TicketChange { done, refused, notSaved };
  // Adds `delta` (negative: spends) to the user's ROLL-TICKETs. Refused when
  // the user has no wallet or the count would leave [0, INT_MAX]; not saved
  // when the state file cannot be written. Only `done` changed anything.
  TicketChange changeRollTickets(qint64 userId, qint64 delta);

 private:
  void sendCode(const httplib::Request& req, httplib::Response& res);
  void login(const httplib::Request& req, httplib::Response& res);
  void refresh(const httplib::Request& req, httplib::Response& res);
  static void refuseSignIn(httplib::Response& res, const SignInGuard::Wait& wait);
  void wallet(const httplib::Request& req, httplib::Response& res);
  void voucher(const httplib::Request& req, httplib::Response& res);

  // The user id behind a valid access token, or -1 (with a 401/403/404 sent).
  qint64 authorise(const httplib::Request& req, httplib::Response& res, const QString& account);
  qint64 accessUser(const std::string& token) const;  // caller holds m_mutex
  QJsonObject issueTokens(QJsonObject& state, qint64 userId, qint64 now) const;
  // Writes `next` and only then makes it the state: a change that is not on
  // disk is not made at all. False (and a console line) when the write fails.
  bool commit(QJsonObject next, QString* why = nullptr);
  // Tells m_parties the access tokens as they are now; the caller holds m_mutex.
  void indexParties();
  void printVouchers();
  static qint64 now();

  mutable std::mutex m_mutex;
  Lifetimes m_lifetimes;
  QString m_statePath;
  std::function<void(const QString&)> m_console;
  // users {phone: user}, access {hash: {user, expires}}, refresh {hash: {user, expires, access}},
  // wallets {user id: {roll_tickets, visitor_tickets}}, vouchers {code: {...}}, next_user_id
  QJsonObject m_state;
  QJsonObject m_codes;  // phone -> {code, expires, tries}; never stored
  SignInGuard m_guard;
  PartyIndex m_parties;  // the access tokens' users, by the tokens' hashes
};

}  // namespace localservice

#pragma once
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "account/api/AccountError.h"

class LoginManager;

struct WalletInfo {
  qint64 rollTickets = 0;
  qint64 visitorTickets = 0;
  bool operator==(const WalletInfo&) const = default;
};

struct UserProfileInfo {
  QString id;
  QString nickname;
  QString account;
  std::optional<QString> boundPhone;
  std::optional<QString> accountStatus;
  std::optional<QString> createdAt;
  std::optional<QString> lastLoggedInAt;
  bool isNewUser = false;
};

struct VoucherRedeemResult {
  QString cardCode;
  qint64 rollTickets = 0;
  qint64 visitorTickets = 0;
  std::optional<WalletInfo> walletAfter;
};

// What belongs to the signed-in user: the profile (from the session), the
// wallet and voucher redemption (authenticated requests with one resend
// after a refreshed 401).
class UserProfileService : public QObject {
  Q_OBJECT
 public:
  static UserProfileService& shared();  // the account root from the settings
  UserProfileService(const QString& root, LoginManager& session, QObject* parent = nullptr);

  const QString baseURL;

  std::optional<QString> getAuthToken() const;
  void fetchWallet(const QString& account, std::function<void(AccountResult<WalletInfo>)> done);
  AccountResult<UserProfileInfo> fetchUserProfile() const;
  void redeemVoucher(const QString& account, const QString& code,
                     std::function<void(AccountResult<VoucherRedeemResult>)> done);

  // Reading a reply that was not a 401 (or a resent one that was).
  static AccountResult<WalletInfo> readWalletReply(int status, const QByteArray& body);
  static AccountResult<VoucherRedeemResult> readVoucherReply(int status, const QByteArray& body, const QString& code);

 private:
  enum class Call { wallet, voucher };
  struct Outcome {
    int status = 0;
    QByteArray body;
    std::optional<AccountError> error;  // transport or before sending
  };
  // Token check, request, and on 401 one refresh and one resend.
  void authenticated(const QString& path, Call call, std::function<void(Outcome)> done);
  void sendOnce(QNetworkRequest request, Call call, bool isResend, std::function<void(Outcome)> done);

  LoginManager& m_session;
};

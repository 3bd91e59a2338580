#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "account/api/AccountError.h"

// The signed-in user as the sign-in reply gives it.
struct LoginUser {
  QString id;  // the service's integer id in decimal
  QString account;
  QString name;
  std::optional<QString> boundPhone;
  std::optional<QString> accountStatus;
  std::optional<QString> createdAt;
  std::optional<QString> lastLoggedInAt;
};

struct LoginResponse {
  LoginUser user;
  QString authToken;
  std::optional<QString> accessToken;
  QString refreshToken;
  QString tokenExpiresAt;
  std::optional<qint64> expiresIn;
  std::optional<qint64> refreshExpiresIn;
  QString deviceType;
  bool isNewUser = false;
};

// New access token, the refresh token to keep, the new expiry text.
struct RefreshResult {
  QString accessToken;
  QString refreshToken;
  QString tokenExpiresAt;
};

// The account service's user API before a session exists (code, sign-in)
// and to keep one alive (refresh). Stateless apart from its base URL.
class SMSService : public QObject {
  Q_OBJECT
 public:
  static SMSService& shared();  // the account root from the settings
  explicit SMSService(const QString& root, QObject* parent = nullptr);

  // The service's web root + "/api/user"; empty when no service is configured.
  const QString baseURL;
  bool isConfigured() const { return !baseURL.isEmpty(); }

  void sendCode(const QString& phone, const QString& type, std::function<void(AccountResult<qint64>)> done);
  // An empty `deviceId` sends this machine's identifier.
  void login(const QString& phone, const QString& code, const QString& deviceType,
             const std::optional<QString>& deviceId, std::function<void(AccountResult<LoginResponse>)> done);
  void refreshToken(const QString& refreshToken, std::function<void(AccountResult<RefreshResult>)> done);

  // The reply envelope every operation shares: status 200, a JSON object
  // whose "success" is true; otherwise the error to report.
  static AccountResult<QJsonObject> readEnvelope(int status, const QByteArray& body, const QString& defaultFailure);
  // Reading a sign-in reply's "data" (also logs the diagnostic block). A token
  // longer than AccountHttp::kMaxTokenLength makes the reply invalid.
  static AccountResult<LoginResponse> readLoginReply(const QJsonObject& top);
  static AccountResult<RefreshResult> readRefreshReply(const QJsonObject& top, const QString& sentRefreshToken);

 private:
  void post(const QString& path, const QJsonObject& body, const QString& defaultFailure,
            std::function<void(AccountResult<QJsonObject>)> done);
};

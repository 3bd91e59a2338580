#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Observable.h"

class SMSService;
struct LoginResponse;

// The one sign-in state of the process. Creating it starts restoring the
// stored sign-in: the user defaults keep only "isLoggedIn", "loginTime" and
// the token-free user record "userInfo", and the access and refresh tokens
// live in the keyring (TokenStore), which answers when it can (it may first
// ask the user to unlock it). Until then `restoring` is true and the window
// shows that it is signing in; the start-up rules run once the tokens are in.
// Everything runs on the GUI thread; at most one token refresh runs at a time.
class LoginManager : public Observable {
  Q_OBJECT
 public:
  enum class Field { isLoggedIn = 1, loginTime, userInfo, restoring };

  // The signed-in user's record; JSON keys "id", "nickname", "avatar",
  // "email", "account" and snake_case for the rest.
  struct UserInfo {
    QString id;
    QString nickname;
    std::optional<QString> avatar;
    std::optional<QString> email;
    std::optional<QString> account;
    std::optional<QString> authToken;
    std::optional<QString> refreshToken;
    std::optional<QString> tokenExpiresAt;
    std::optional<QString> deviceType;
    std::optional<QString> boundPhone;
    std::optional<QString> accountStatus;
    std::optional<QString> createdAt;
    std::optional<QString> lastLoggedInAt;
    std::optional<bool> isNewUser;

    // "id" and "nickname" must be texts; other keys may be absent or null.
    static std::optional<UserInfo> fromJson(const QJsonObject& obj);
    // The record of a phone-code sign-in reply.
    static UserInfo fromLogin(const LoginResponse& response);
    // Absent fields are left out; `withTokens` false leaves the two tokens out.
    QJsonObject toJson(bool withTokens = true) const;
    bool hasRefreshToken() const { return refreshToken && !refreshToken->isEmpty(); }
  };

  static LoginManager& shared();

  Published<bool> isLoggedIn{this, int(Field::isLoggedIn), false};
  Published<std::optional<QDateTime>> loginTime{this, int(Field::loginTime)};
  Published<std::optional<UserInfo>> userInfo{this, int(Field::userInfo)};
  // The stored sign-in waits for its tokens. A sign-in or sign-out meanwhile
  // ends the wait; the late answer is then dropped.
  Published<bool> restoring{this, int(Field::restoring), false};

  // The start-up check; its rules run once the stored tokens are in.
  void checkLoginStatusOnLaunch();
  void saveLogin(const UserInfo& info);
  void clearOldUserData();
  void logout();
  void saveUserInfo(const UserInfo& info);
  // The stored record, with its tokens once the store answers; `then` runs
  // after it is published (at once when there is no record).
  void loadUserInfo(std::function<void()> then);
  QString loginStatusText() const;

  // Refreshes the tokens, or waits for the refresh already running; `done`
  // runs when it is over. Only a refusal by the service signs the user out;
  // a network failure keeps the session.
  void refreshToken(std::function<void()> done = {});
  // Before an authenticated request: refreshes when the token is close to
  // expiry; answers `isLoggedIn` afterwards.
  void ensureTokenValid(std::function<void(bool)> done);
  // After an HTTP 401: refreshes; true when the caller may send once more.
  void handle401Error(std::function<void(bool)> done);
  bool isRefreshing() const { return m_refreshing; }

  // The refresh client (tests hand in their own).
  void setSMSService(SMSService* service) { m_sms = service; }

 private:
  LoginManager();
  SMSService& sms();
  void finishRefreshing();
  void logTokenReport();
  void storeTokens(const UserInfo& info);
  void applyStartupRules();
  void stopRestoring();

  SMSService* m_sms = nullptr;
  bool m_refreshing = false;
  quint64 m_restore = 0;  // bumped by each start-up check and each sign-in or sign-out
  std::vector<std::function<void()>> m_waitingTasks;
};

#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "platform/Observable.h"

// The one sign-in state of the process. Creating it restores the stored
// sign-in before any view reads it.
class LoginManager : public Observable {
  Q_OBJECT
 public:
  enum class Field { isLoggedIn = 1, loginTime, userInfo };

  // The signed-in user's record; stored as JSON with snake_case keys.
  struct UserInfo {
    QString id;
    QString nickname;
    std::optional<QString> account;
    QJsonObject raw;  // every stored key, so nothing is lost on a rewrite

    static std::optional<UserInfo> fromJson(const QJsonObject& obj);
    QJsonObject toJson() const;
  };

  static LoginManager& shared();

  Published<bool> isLoggedIn{this, int(Field::isLoggedIn), false};
  Published<std::optional<QDateTime>> loginTime{this, int(Field::loginTime)};
  Published<std::optional<UserInfo>> userInfo{this, int(Field::userInfo)};

  QString loginStatusText() const;
  void checkLoginStatusOnLaunch();
  void loadUserInfo();
  void logout();

 private:
  LoginManager();
};

#pragma once
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>

#include "platform/Observable.h"

// The state record of one WeChat web sign-in. No screen creates one; an
// owner fills it while it shows the authorisation page.
class WeChatLoginService : public Observable {
  Q_OBJECT
 public:
  enum class Field { qrCodeURL = 1, qrCodeImage, loginStatus, userInfo };
  struct LoginStatus {
    enum class Kind { waiting, scanning, confirmed, expired, error } kind = Kind::waiting;
    QString message;  // for error
    bool operator==(const LoginStatus&) const = default;
  };
  struct WeChatUserInfo {
    QString openid, nickname;
    qint64 sex = 0;
    QString province, city, country, headimgurl;
    QStringList privilege;
    std::optional<QString> unionid;
    static std::optional<WeChatUserInfo> fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
  };

  using Observable::Observable;

  Published<QString> qrCodeURL{this, int(Field::qrCodeURL)};
  Published<std::optional<QImage>> qrCodeImage{this, int(Field::qrCodeImage)};
  Published<LoginStatus> loginStatus{this, int(Field::loginStatus)};
  Published<std::optional<WeChatUserInfo>> userInfo{this, int(Field::userInfo)};
  QTimer timer;
  QString state;
};

#pragma once
#include <QString>

#include "platform/Observable.h"

class WeChatCloudService;

// The application-wide WeChat sign-in state, kept from start to exit. No
// operation of the application changes it: it stays idle.
class WeChatSDKManager : public Observable {
  Q_OBJECT
 public:
  struct WeChatLoginStatus {
    enum class Kind { idle, waiting, scanning, success, failed } kind = Kind::idle;
    QString message;  // for failed
    bool operator==(const WeChatLoginStatus&) const = default;
  };
  enum class Field { loginStatus = 1 };

  static WeChatSDKManager& shared();

  Published<WeChatLoginStatus> loginStatus{this, int(Field::loginStatus)};
  WeChatCloudService& cloudService;
  // False while the WeChat credentials are not set (the default).
  bool isConfigured() const;

 private:
  WeChatSDKManager();
};

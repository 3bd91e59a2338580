#pragma once
#include "platform/Observable.h"

// Holder of the WeChat sign-in state; the application keeps it for its life.
class WeChatSDKManager : public Observable {
  Q_OBJECT
 public:
  enum class Status { idle };
  enum class Field { status = 1 };

  static WeChatSDKManager& shared();

  Published<Status> status{this, int(Field::status), Status::idle};

 private:
  WeChatSDKManager() = default;
};

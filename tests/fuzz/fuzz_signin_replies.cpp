// The sign-in replies read from outside: the cloud platform's token and
// login-session query replies of the mini-program sign-in, and the web
// sign-in's user record, which must come back unchanged through its own JSON.
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>

#include "FuzzSupport.h"
#include "account/wechat/WeChatCloudService.h"
#include "account/wechat/WeChatLoginService.h"
#include "platform/JsonInteger.h"

QList<QByteArray> fuzz::seeds() {
  return {
      R"({"access_token":"ACCESS","expires_in":7200})",
      R"({"errcode":40013,"errmsg":"invalid appid"})",
      R"({"errcode":0,"errmsg":"ok","pager":{"Offset":0,"Limit":1,"Total":1},"data":[{"scene":"s1","code":"c1",)"
      R"("userInfo":{"openid":"o1","nickname":"小明","headimgurl":"http://127.0.0.1/a.png","sex":1,)"
      R"("province":"P","city":"C","country":"CN"}}]})",
      R"({"errcode":0,"errmsg":"ok","data":[]})",
      R"({"errcode":0,"data":["{\"scene\":\"s1\"}"]})",
      R"({"openid":"o1","nickname":"n","sex":2,"province":"P","city":"C","country":"CN",)"
      R"("headimgurl":"","privilege":["a","b"],"unionid":"u1"})",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

  const auto token = WeChatCloudService::readTokenReply(body);
  if (token.index() == 0)
    fuzz::check(std::abs(std::get<0>(token).second) <= JsonInteger::kExactInDouble, "a token lifetime out of range");

  // The first poll and every tenth log what they found.
  for (qint64 poll : {1, 2, 10}) WeChatCloudService::readQueryReply(body, poll);

  const auto user = WeChatLoginService::WeChatUserInfo::fromJson(QJsonDocument::fromJson(body).object());
  if (user) {
    const auto again = WeChatLoginService::WeChatUserInfo::fromJson(user->toJson());
    fuzz::check(again && again->toJson() == user->toJson(), "a user record changed through its own JSON");
  }
  return 0;
}

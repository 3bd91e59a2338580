#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "account/wechat/WeChatConfig.h"

// Errors of the cloud client; written to the log only, in their plain form.
struct CloudServiceError {
  enum class Kind { networkError, invalidURL, invalidResponse, accessTokenRequired, notConfigured, transport, parse };
  Kind kind;
  QString message;
  QString text() const;  // "networkError(\"...\")"
};

struct MiniProgramUserInfo {
  QString openid, nickname, headimgurl;
  qint64 sex = 0;
  QString province, city, country;
};

struct LoginSessionInfo {
  QString scene;
  QString code;
  MiniProgramUserInfo userInfo;
  std::optional<QDateTime> createTime;
  std::optional<QString> status;
};

template <typename T>
using CloudResult = std::variant<T, CloudServiceError>;

// WeChat's open platform for the mini-program QR sign-in: the platform's
// access token (cached) and the "login_sessions" collection of the cloud
// database.
class WeChatCloudService : public QObject {
  Q_OBJECT
 public:
  static WeChatCloudService& shared();
  explicit WeChatCloudService(WeChatConfig config, QObject* parent = nullptr);

  const WeChatConfig& config() const { return m_config; }
  QString baseURL() const { return m_config.apiOrigin + QStringLiteral("/tcb"); }

  void getAccessToken(std::function<void(CloudResult<QString>)> done);
  // The document of `scene`, none while there is none yet.
  void queryLoginSession(const QString& scene, qint64 pollCount,
                         std::function<void(CloudResult<std::optional<LoginSessionInfo>>)> done);

  // The query text: the scene goes in as a JSON string literal.
  static QString queryText(const QString& scene);
  static CloudResult<std::optional<LoginSessionInfo>> readQueryReply(const QByteArray& body, qint64 pollCount);
  // The platform's token reply: the access token and its lifetime in seconds.
  static CloudResult<std::pair<QString, qint64>> readTokenReply(const QByteArray& body);

 private:
  WeChatConfig m_config;
  std::optional<QString> m_accessToken;
  std::optional<QDateTime> m_tokenExpireTime;
};

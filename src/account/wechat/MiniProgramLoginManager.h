#pragma once
#include <QImage>
#include <QString>
#include <QTimer>
#include <optional>

#include "platform/Observable.h"

class WeChatCloudService;
struct LoginSessionInfo;

// WeChat mini-program QR sign-in for a host that supplies a scene: shows the
// labelled QR code and polls the cloud database every 2 s until the session
// document of that scene appears. No screen of the application hosts it.
class MiniProgramLoginManager : public Observable {
  Q_OBJECT
 public:
  enum class Field { loginStatus = 1, qrCodeImage };
  struct LoginStatus {
    enum class Kind { idle, generating, waiting, scanning, success, failed } kind = Kind::idle;
    QString message;  // for failed
    bool operator==(const LoginStatus&) const = default;
  };

  explicit MiniProgramLoginManager(WeChatCloudService& cloudService, QObject* parent = nullptr);

  Published<LoginStatus> loginStatus{this, int(Field::loginStatus)};
  Published<std::optional<QImage>> qrCodeImage{this, int(Field::qrCodeImage)};
  qint64 pollingCount() const { return m_pollingCount; }
  bool isPolling() const { return m_pollingTimer.isActive(); }
  static constexpr qint64 maxPollingCount = 30;

  void stopPolling();
  void generateQRCode(const QString& scene);
  void startPolling(const QString& scene);
  void pollLoginSession(const QString& scene);
  void handleLoginSuccess(const LoginSessionInfo& session);
  QString buildMiniProgramURL(const QString& scene) const;

  // 2000 ms; tests shorten it.
  void setPollingInterval(int ms) { m_pollingTimer.setInterval(ms); }

 private:
  WeChatCloudService& m_cloudService;
  QTimer m_pollingTimer;
  qint64 m_pollingCount = 0;
  // Bumped by every stop and start: a reply of an earlier round is ignored.
  quint64 m_generation = 0;
  QString m_scene;
};

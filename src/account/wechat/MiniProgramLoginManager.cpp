/*
 * Signs in by QR code: builds a mini program link for a scene, turns it into an image, then asks
 * the cloud service every two seconds for that scene's session. generateQRCode doesn't start the
 * polling, so startPolling must follow with the same scene. A matching session saves the user and
 * posts a notification, while a timeout sets a failed status. m_generation marks the round, so
 * replies to an earlier one are ignored.
 */
#include "account/wechat/MiniProgramLoginManager.h"

#include <QPointer>
#include <QUrl>

#include "account/LoginManager.h"
#include "account/wechat/QRCodeGenerator.h"
#include "account/wechat/WeChatCloudService.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

MiniProgramLoginManager::MiniProgramLoginManager(WeChatCloudService& cloudService, QObject* parent)
    : Observable(parent), m_cloudService(cloudService) {
  m_pollingTimer.setInterval(2000);
  connect(&m_pollingTimer, &QTimer::timeout, this, [this] { pollLoginSession(m_scene); });
}

QString MiniProgramLoginManager::buildMiniProgramURL(const QString& scene) const {
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(scene, "!$&'()*+,;=:@/?"));
  const QString path = QStringLiteral("pages/login/login?scene=") + encoded;
  // One arg call fills both markers in a single pass. The path may hold escapes such as %20, which
  // a later arg call would take for place markers.
  const QString link = QStringLiteral("weixin://dl/business/?appid=%1&path=%2&env_version=release")
                           .arg(m_cloudService.config().appId, path);
  Log::line(QStringLiteral("构建小程序码URL:"));
  Log::line(QStringLiteral("  原始scene: ") + scene);
  Log::line(QStringLiteral("  编码后scene: ") + encoded);
  Log::line(QStringLiteral("  完整path: ") + path);
  Log::line(QStringLiteral("  env_version: release"));
  Log::line(QStringLiteral("  最终URL: ") + link);
  return link;
}

void MiniProgramLoginManager::generateQRCode(const QString& scene) {
  if (!m_cloudService.config().isConfigured()) {
    Log::line(QStringLiteral("⚠️ 小程序扫码登录未配置（AppID、AppSecret、云环境或接口地址为空）"));
    loginStatus = LoginStatus{LoginStatus::Kind::failed, WeChatConfig::notConfiguredText()};
    return;
  }
  const QString link = buildMiniProgramURL(scene);
  qrCodeImage = QRCodeGenerator::generateQRCodeWithLabel(link, QSize(200, 200));
  loginStatus = LoginStatus{LoginStatus::Kind::waiting, {}};
  Log::line(QStringLiteral("=== 小程序扫码登录信息 ==="));
  Log::line(QStringLiteral("Scene: ") + scene);
  Log::line(QStringLiteral("小程序码URL: ") + link);
  Log::line(QStringLiteral("✅ 二维码生成完成，等待扫码..."));
  Log::line(QStringLiteral("=========================="));
}

void MiniProgramLoginManager::startPolling(const QString& scene) {
  if (!m_cloudService.config().isConfigured()) {
    loginStatus = LoginStatus{LoginStatus::Kind::failed, WeChatConfig::notConfiguredText()};
    return;
  }
  // Makes replies still under way stale: one sent under generation 4 is dropped once this has made
  // it 5.
  ++m_generation;
  m_pollingCount = 0;
  m_scene = scene;
  m_pollingTimer.start();
}

void MiniProgramLoginManager::pollLoginSession(const QString& scene) {
  ++m_pollingCount;
  // The tick that reaches the limit sends no query: with a limit of 3, ticks 1 and 2 ask and tick
  // 3 gives up. The stopped timer also shuts out late replies.
  if (m_pollingCount >= maxPollingCount) {
    m_pollingTimer.stop();
    Log::line(QStringLiteral("⏰ 登录超时，请重新扫码"));
    loginStatus = LoginStatus{LoginStatus::Kind::failed, QStringLiteral("登录超时，请重新扫码")};
    return;
  }
  const quint64 generation = m_generation;
  QPointer<MiniProgramLoginManager> self(this);
  m_cloudService.queryLoginSession(scene, m_pollingCount, [self, generation, scene](auto result) {
    // Replies that arrive after a stop, or belong to an earlier round, are dropped.
    if (!self || self->m_generation != generation || !self->m_pollingTimer.isActive()) return;
    if (result.index() == 1) {
      // A failed query doesn't end the round; the next tick asks again, and logging is limited to
      // the first tick to avoid repeats.
      if (self->m_pollingCount == 1) Log::line(QStringLiteral("❌ 检查登录状态失败: ") + std::get<1>(result).text());
      return;
    }
    const auto& session = std::get<0>(result);
    // Only the document of the scene this round is waiting for.
    if (session && session->scene == scene && !session->code.isEmpty()) self->handleLoginSuccess(*session);
  });
}

void MiniProgramLoginManager::handleLoginSuccess(const LoginSessionInfo& session) {
  // Stopping and moving the generation on come first, so another reply for this round can't save
  // the login twice.
  m_pollingTimer.stop();
  ++m_generation;
  loginStatus = LoginStatus{LoginStatus::Kind::success, {}};
  LoginManager::UserInfo info;
  info.id = session.userInfo.openid;
  info.nickname = session.userInfo.nickname;
  info.avatar = session.userInfo.headimgurl;
  LoginManager::shared().saveLogin(info);
  NotificationCenter::defaultCenter().post(QStringLiteral("weChatLoginSuccess"),
                                           QVariant(info.toJson(false).toVariantMap()));
  Log::line(QStringLiteral("🎉 小程序扫码登录成功: ") + info.nickname);
  Log::line(QStringLiteral("📱 用户信息: openid=%1, nickname=%2").arg(info.id, info.nickname));
  Log::line(QStringLiteral("✅ 登录流程完成"));
}

// Returns to idle and removes the code image; the new generation invalidates queries already sent.
void MiniProgramLoginManager::stopPolling() {
  m_pollingTimer.stop();
  ++m_generation;
  m_pollingCount = 0;
  loginStatus = LoginStatus{LoginStatus::Kind::idle, {}};
  qrCodeImage = std::nullopt;
}

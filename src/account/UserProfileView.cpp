/*
 * Builds the profile sheet from a snapshot of the user taken at construction. Neither button
 * changes the sheet itself: one runs the supplied callback, the other posts a notification.
 */
#include "account/UserProfileView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "account/LoginManager.h"
#include "platform/NotificationCenter.h"

UserProfileView::UserProfileView(LoginManager& loginManager, std::function<void()> onLogout, QWidget* parent)
    : QWidget(parent), m_loginManager(loginManager), m_onLogout(std::move(onLogout)) {
  setObjectName(QStringLiteral("userProfileView"));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  const auto& info = m_loginManager.userInfo.get();
  auto* name = new QLabel(info ? info->nickname : QString(), this);
  // Plain text keeps markup in a nickname from being rendered as rich text.
  name->setTextFormat(Qt::PlainText);
  auto* status = new QLabel(m_loginManager.loginStatusText(), this);
  auto* logout = new QPushButton(QStringLiteral("退出登录"), this);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  layout->addWidget(name);
  layout->addWidget(status);
  layout->addWidget(logout);
  layout->addWidget(close);
  connect(logout, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function would throw, so a missing callback makes the button do
    // nothing.
    if (m_onLogout) m_onLogout();
  });
  connect(close, &QPushButton::clicked, this,
          [] { NotificationCenter::defaultCenter().post(QStringLiteral("CloseUserProfile")); });
}

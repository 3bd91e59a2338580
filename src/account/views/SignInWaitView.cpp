/*
 * Builds a plain centred column with a busy indicator, a title and a hint about the keychain
 * prompt; the constructor does it all.
 */
#include "account/views/SignInWaitView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "account/views/AccountStyle.h"
#include "account/views/BusyIndicator.h"

SignInWaitView::SignInWaitView(QWidget* parent) : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("signInWaitView"));
  auto* column = new QVBoxLayout(this);
  // This stretch and the one at the end split the spare height, which keeps the block vertically
  // centred as the window grows.
  column->addStretch();
  column->addWidget(new BusyIndicator(32, blue, this), 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* title = label(QStringLiteral("正在登录…"), QStringLiteral("headline"), this);
  title->setObjectName(QStringLiteral("signInWaitTitle"));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  column->addSpacing(6);
  auto* hint = label(QStringLiteral("正在从钥匙串读取登录信息；如系统请求解锁钥匙串，请输入其密码。"),
                     QStringLiteral("caption"), this, true);
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  column->addWidget(hint);
  column->addStretch();
}

/*
 * Builds a centred sign-in page from a bold title and a status line, with stretches above and
 * below holding both in the vertical middle.
 */
#include "account/LoginView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "account/LoginManager.h"

LoginView::LoginView(LoginManager& loginManager, QWidget* parent) : QWidget(parent), m_loginManager(loginManager) {
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("QEL"), this);
  title->setAlignment(Qt::AlignCenter);
  QFont f = title->font();
  f.setPointSize(28);
  f.setBold(true);
  title->setFont(f);
  // The text is read once, when the view is built.
  auto* status = new QLabel(m_loginManager.loginStatusText(), this);
  status->setAlignment(Qt::AlignCenter);
  status->setObjectName(QStringLiteral("loginStatus"));
  layout->addStretch();
  layout->addWidget(title);
  layout->addWidget(status);
  layout->addStretch();
}

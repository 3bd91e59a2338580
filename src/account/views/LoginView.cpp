/*
 * Runs the sign-in by phone number and SMS code as a small state machine. The two texts, the sent
 * flag, the countdown, the loading flag and the error message are its state; handlers change them
 * and then call refresh, which maps them onto the widgets. A code has to be requested first:
 * success locks the phone field, opens the code field and starts a 60-second countdown. Login then
 * sends both values, and a good answer is stored through the login manager. Service answers arrive
 * in callbacks that do nothing once the view is gone.
 */
#include "account/views/LoginView.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "account/LoginManager.h"
#include "account/api/SMSService.h"
#include "account/session/TokenText.h"
#include "account/views/AccountStyle.h"
#include "account/views/BusyIndicator.h"
#include "platform/Log.h"

namespace {
// A field whose placeholder is drawn at half the field's size, 8 in from its
// leading edge, in the secondary colour at 60 %, while it is empty.
class LoginHintField : public QLineEdit {
 public:
  LoginHintField(const QString& hint, QWidget* parent) : QLineEdit(parent), m_hint(hint) {
    setAccessibleName(hint);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints first, otherwise its background would cover the hint.
    QLineEdit::paintEvent(event);
    if (!text().isEmpty()) return;
    QFont small = font();
    // A font sized in pixels reports no usable point size, so whichever unit is in use gets
    // halved: 15 pt gives a 7.5 pt hint. Pixel sizes stop at 1, since Qt refuses zero.
    if (small.pixelSize() > 0)
      small.setPixelSize(std::max(1, small.pixelSize() / 2));
    else
      small.setPointSizeF(small.pointSizeF() / 2);
    QColor color = palette().color(QPalette::PlaceholderText);
    color.setAlphaF(0.6);
    QPainter p(this);
    p.setFont(small);
    p.setPen(color);
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, m_hint);
  }

 private:
  QString m_hint;
};
}  // namespace

LoginView::LoginView(LoginManager& loginManager, QWidget* parent)
    : LoginView(loginManager, SMSService::shared(), parent) {}

LoginView::LoginView(LoginManager& loginManager, SMSService& smsService, QWidget* parent)
    : QWidget(parent), m_loginManager(loginManager), m_sms(smsService) {
  setObjectName(QStringLiteral("loginView"));
  m_countdownTimer.setInterval(1000);
  connect(&m_countdownTimer, &QTimer::timeout, this, &LoginView::countdownTick);
  // build has to come before refresh, which dereferences the widget pointers that build fills in.
  build();
  refresh();
}

// Goes by code points rather than UTF-16 units, so a digit outside the basic plane is still one
// character. Other characters are dropped without using up the limit: "138-0013 8000" with limit
// 11 gives "13800138000", and full-width digits come out as ASCII.
QString LoginView::filterDigits(const QString& text, int limit) {
  QString out;
  for (const char32_t c : text.toUcs4()) {
    if (out.size() >= limit) break;
    if (QChar::isDigit(c)) out += QChar(u'0' + QChar::digitValue(c));
  }
  return out;
}

void LoginView::build() {
  using namespace AccountStyle;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("loginBox"));
  box->setAttribute(Qt::WA_StyledBackground, true);
  box->setStyleSheet(QStringLiteral("#loginBox { background: palette(alternate-base); border-radius: 12px; }"));
  box->setMaximumSize(400, 600);
  box->setMinimumWidth(360);
  outer->addWidget(box, 0, Qt::AlignCenter);

  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(0);
  column->addStretch();

  const QIcon appIcon = QApplication::windowIcon();
  if (!appIcon.isNull()) {
    auto* icon = new QLabel(box);
    icon->setPixmap(appIcon.pixmap(100, 100));
    icon->setAlignment(Qt::AlignCenter);
    auto* shadow = new QGraphicsDropShadowEffect(icon);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 84));
    icon->setGraphicsEffect(shadow);
    column->addWidget(icon);
    column->addSpacing(10);
  }
  auto* brand = label(QStringLiteral("QEL"), QStringLiteral("title2"), box, false, true);
  brand->setAlignment(Qt::AlignCenter);
  column->addWidget(brand);
  column->addSpacing(5);
  auto* subtitle = label(QStringLiteral("手机验证码登录"), QStringLiteral("headline"), box, true);
  subtitle->setAlignment(Qt::AlignCenter);
  column->addWidget(subtitle);
  column->addSpacing(30);

  auto* form = new QVBoxLayout();
  form->setSpacing(20);
  column->addLayout(form);
  column->addStretch();

  QFont fieldFont = font();
  fieldFont.setPointSizeF(15);
  m_phoneField = new LoginHintField(QStringLiteral("请输入手机号"), box);
  m_phoneField->setObjectName(QStringLiteral("phoneField"));
  m_phoneField->setFont(fieldFont);
  m_phoneField->setMinimumHeight(40);
  form->addWidget(m_phoneField);

  auto* codeRow = new QHBoxLayout();
  codeRow->setSpacing(12);
  m_codeField = new LoginHintField(QStringLiteral("请输入短信验证码"), box);
  m_codeField->setObjectName(QStringLiteral("codeField"));
  m_codeField->setFont(fieldFont);
  m_codeField->setMinimumHeight(40);
  m_sendCodeButton = new QPushButton(box);
  m_sendCodeButton->setObjectName(QStringLiteral("sendCodeButton"));
  m_sendCodeButton->setMinimumWidth(96);
  m_sendCodeButton->setMinimumHeight(40);
  m_sendCodeButton->setCursor(Qt::PointingHandCursor);
  codeRow->addWidget(m_codeField, 1);
  codeRow->addWidget(m_sendCodeButton, 0);
  form->addLayout(codeRow);

  m_errorLabel = label(QString(), QStringLiteral("caption"), box);
  m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
  m_errorLabel->setWordWrap(true);
  m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(css(red)));
  form->addWidget(m_errorLabel);

  m_loginButton = new QPushButton(box);
  m_loginButton->setObjectName(QStringLiteral("loginButton"));
  m_loginButton->setMinimumHeight(40);
  m_loginButton->setCursor(Qt::PointingHandCursor);
  // The button has no text of its own; this layout inside it holds the spinner and the caption
  // side by side. Both let mouse events through, so a click on them still presses the button.
  auto* buttonRow = new QHBoxLayout(m_loginButton);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->setSpacing(8);
  m_spinner = new BusyIndicator(16, Qt::white, m_loginButton);
  auto* loginText = new QLabel(QStringLiteral("登录"), m_loginButton);
  QFont lf = font();
  lf.setWeight(QFont::Medium);
  lf.setPointSizeF(12);
  loginText->setFont(lf);
  loginText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  loginText->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
  buttonRow->addStretch();
  buttonRow->addWidget(m_spinner);
  buttonRow->addWidget(loginText);
  buttonRow->addStretch();
  form->addWidget(m_loginButton);

  if (!m_sms.isConfigured()) {
    auto* notice = label(QStringLiteral("未配置账号服务，无法登录。\n请设置环境变量 QEL_ACCOUNT_SERVICE_URL 或用户默认值 "
                                        "QEL_AccountServiceURL（https:// 地址），然后重新启动。"),
                         QStringLiteral("subheadline"), box, true);
    notice->setObjectName(QStringLiteral("notConfiguredLabel"));
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignCenter);
    form->insertWidget(0, notice);
  }

  connect(m_phoneField, &QLineEdit::textChanged, this, &LoginView::setPhoneNumber);
  connect(m_codeField, &QLineEdit::textChanged, this, &LoginView::setVerificationCode);
  connect(m_sendCodeButton, &QPushButton::clicked, this, &LoginView::sendVerificationCode);
  connect(m_loginButton, &QPushButton::clicked, this, &LoginView::login);
  // Return does not pass through the button, so its enabled state is checked here; that covers the
  // sent flag, both lengths and a request in progress.
  connect(m_codeField, &QLineEdit::returnPressed, this, [this] {
    if (m_loginButton->isEnabled()) login();
  });
}

void LoginView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The phone field is disabled once a code was sent or while a request runs; focus is then left
  // where it is.
  if (m_phoneField->isEnabled()) m_phoneField->setFocus();
}

bool LoginView::canSendCode() const { return m_phoneNumber.size() == 11 && m_countdown == 0; }

// Lengths are enough here because the setters have already reduced both strings to ASCII digits,
// cut at 11 and 6.
bool LoginView::canLogin() const {
  return m_isCodeSent && m_phoneNumber.size() == 11 && m_verificationCode.size() == 6;
}

// setText fires textChanged and so re-enters this method, now with text the filter leaves as it
// is, and the comparison ends the recursion. Typing "138a" stores 138 and rewrites the field; the
// nested call finds both equal and stops.
void LoginView::setPhoneNumber(const QString& text) {
  const QString filtered = filterPhoneNumber(text);
  m_phoneNumber = filtered;
  if (m_phoneField->text() != filtered) m_phoneField->setText(filtered);
  m_errorMessage.reset();
  refresh();
}

// Works like setPhoneNumber with a limit of six. Both clear the error, so an old failure message
// goes away with the next edit.
void LoginView::setVerificationCode(const QString& text) {
  const QString filtered = filterVerificationCode(text);
  m_verificationCode = filtered;
  if (m_codeField->text() != filtered) m_codeField->setText(filtered);
  m_errorMessage.reset();
  refresh();
}

void LoginView::refresh() {
  using namespace AccountStyle;
  const bool configured = m_sms.isConfigured();
  // The sent flag opens one field and closes the other, so at most one is editable and the number
  // stays fixed after its code was sent.
  m_phoneField->setEnabled(configured && !m_isCodeSent && !m_isLoading);
  m_codeField->setEnabled(configured && m_isCodeSent && !m_isLoading);

  // The colours ignore the loading flag, so an active button keeps its look during a request
  // although it cannot be clicked. The login button likewise stays blue behind its white spinner.
  const bool sendActive = configured && canSendCode();
  m_sendCodeButton->setText(m_countdown >= 1 ? QStringLiteral("%1秒").arg(m_countdown)
                            : m_isCodeSent   ? QStringLiteral("重发")
                                             : QStringLiteral("获取验证码"));
  m_sendCodeButton->setEnabled(sendActive && !m_isLoading);
  m_sendCodeButton->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; padding: 8px 10px; }")
          .arg(sendActive ? css(blue) : QStringLiteral("palette(placeholder-text)"),
               sendActive ? css(blue, 0.1) : css(QColor(128, 128, 128), 0.1)));

  const bool loginActive = configured && canLogin();
  m_loginButton->setEnabled(loginActive && !m_isLoading);
  m_loginButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 6px; }")
                                   .arg(loginActive ? css(blue) : css(QColor(142, 142, 147))));
  m_spinner->setVisible(m_isLoading);

  m_errorLabel->setVisible(m_errorMessage.has_value());
  m_errorLabel->setText(m_errorMessage.value_or(QString()));
}

void LoginView::sendVerificationCode() {
  if (m_phoneNumber.size() != 11) {
    m_errorMessage = QStringLiteral("请输入正确的手机号");
    return refresh();
  }
  // The flag goes up and the fields lock before the call, so that the answer's handler has the
  // last word on the state however soon it comes. The QPointer turns null when the view is
  // destroyed, and a late answer is then dropped.
  m_isLoading = true;
  m_errorMessage.reset();
  refresh();
  QPointer<LoginView> self(this);
  m_sms.sendCode(m_phoneNumber, QStringLiteral("login"), [self](AccountResult<qint64> r) {
    if (!self) return;
    if (r.ok()) self->handleCodeSent();
    else self->handleSendCodeError(r.error());
  });
}

// refresh comes before setFocus because it enables the code field, and a disabled widget cannot
// take focus. A resend passes through here too and gets a new 60 seconds.
void LoginView::handleCodeSent() {
  m_isCodeSent = true;
  m_countdown = 60;
  m_isLoading = false;
  startCountdown();
  refresh();
  m_codeField->setFocus();
}

// The countdown is not touched, so the user can retry at once, and after a failed resend the
// earlier code can still be entered. A service error shows its own text, or a default when that is
// empty; other errors get a prefix naming the step that failed.
void LoginView::handleSendCodeError(const AccountError& error) {
  m_isLoading = false;
  if (error.isServiceError()) {
    const QString d = error.description();
    m_errorMessage = d.isEmpty() ? QStringLiteral("发送验证码失败") : d;
  } else {
    m_errorMessage = QStringLiteral("发送验证码失败：") + error.description();
  }
  refresh();
}

// Restarting gives the new count a full first second, even when the timer is still running from an
// earlier one.
void LoginView::startCountdown() {
  m_countdownTimer.stop();
  m_countdownTimer.start();
}

// Goes from 60 to 0 in 60 ticks. At 0 canSendCode can hold again, and one more tick stops the
// timer.
void LoginView::countdownTick() {
  if (m_countdown >= 1) --m_countdown;
  else m_countdownTimer.stop();
  refresh();
}

// Checks the lengths itself because it is public and can be called without the button. Loading
// flag and QPointer work as in sendVerificationCode.
void LoginView::login() {
  if (m_phoneNumber.size() != 11 || m_verificationCode.size() != 6) {
    m_errorMessage = QStringLiteral("请输入完整的手机号和验证码");
    return refresh();
  }
  m_isLoading = true;
  m_errorMessage.reset();
  refresh();
  QPointer<LoginView> self(this);
  m_sms.login(m_phoneNumber, m_verificationCode, QStringLiteral("mac"), std::nullopt,
              [self](AccountResult<LoginResponse> r) {
                if (!self) return;
                if (r.ok()) self->handleLoginSuccess(r.value());
                else self->handleLoginError(r.error());
              });
}

void LoginView::handleLoginSuccess(const LoginResponse& r) {
  const LoginManager::UserInfo info = LoginManager::UserInfo::fromLogin(r);

  const auto lifetime = [](const QString& name, const std::optional<qint64>& n) {
    // Days are whole, by integer division: 604800 seconds shows 7 and 90000 shows 1.
    return n ? QStringLiteral("   - %1: ✅ %2秒 (%3天)").arg(name).arg(*n).arg(*n / 86400)
             : QStringLiteral("   - %1: ⚠️ 未返回").arg(name);
  };
  Log::line(QStringLiteral("🔑 [LOGIN] 登录响应Token信息:"));
  // The tokens are logged through summary, as presence and length. A missing or empty access token
  // is marked as not returned, with a warning sign instead of the cross.
  Log::line(QStringLiteral("   - authToken: ") + TokenText::summary(r.authToken));
  Log::line(r.accessToken && !r.accessToken->isEmpty()
                ? QStringLiteral("   - accessToken: ") + TokenText::summary(r.accessToken)
                : QStringLiteral("   - accessToken: ⚠️ 未返回"));
  Log::line(QStringLiteral("   - refreshToken: ") + TokenText::summary(r.refreshToken));
  Log::line(QStringLiteral("   - tokenExpiresAt: ") +
            (r.tokenExpiresAt.isEmpty() ? QStringLiteral("❌ 为空") : QStringLiteral("✅ ") + r.tokenExpiresAt));
  Log::line(lifetime(QStringLiteral("expiresIn"), r.expiresIn));
  Log::line(lifetime(QStringLiteral("refreshExpiresIn"), r.refreshExpiresIn));
  Log::line(QStringLiteral("   - deviceType: ") + r.deviceType);

  m_loginManager.saveLogin(info);
  m_isLoading = false;
  refresh();
  Log::line(QStringLiteral("✅ 登录成功: ") + r.user.name);
  // Both values go into one arg call, so a "%2" inside the account text is not taken for a
  // placeholder.
  Log::line(QStringLiteral("📋 Profile 信息已保存: account=%1, status=%2")
                .arg(r.user.account, r.user.accountStatus.value_or(QStringLiteral("nil"))));
  if (r.isNewUser) Log::line(QStringLiteral("🎉 欢迎新用户！"));
}

// The sent flag and the countdown stay as they are, so the user can correct the code and try again
// without requesting another.
void LoginView::handleLoginError(const AccountError& error) {
  m_isLoading = false;
  if (error.isServiceError()) {
    const QString d = error.description();
    m_errorMessage = d.isEmpty() ? QStringLiteral("登录失败") : d;
  } else {
    m_errorMessage = QStringLiteral("登录失败：") + error.description();
  }
  refresh();
}

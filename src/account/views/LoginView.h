#pragma once
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

class LoginManager;
class SMSService;
class QLabel;
class QLineEdit;
class QPushButton;
class BusyIndicator;
struct LoginResponse;
struct AccountError;

// The sign-in screen: an 11-digit phone number and a six-digit SMS code. It
// never switches screens itself: a successful sign-in goes to the session
// manager, whose published flag makes the root show the main window.
class LoginView : public QWidget {
  Q_OBJECT
 public:
  explicit LoginView(LoginManager& loginManager, QWidget* parent = nullptr);
  LoginView(LoginManager& loginManager, SMSService& smsService, QWidget* parent = nullptr);

  // Only decimal digits of any script, as ASCII, at most `limit` of them.
  static QString filterDigits(const QString& text, int limit);
  static QString filterPhoneNumber(const QString& text) { return filterDigits(text, 11); }
  static QString filterVerificationCode(const QString& text) { return filterDigits(text, 6); }

  const QString& phoneNumber() const { return m_phoneNumber; }
  const QString& verificationCode() const { return m_verificationCode; }
  bool isCodeSent() const { return m_isCodeSent; }
  int countdown() const { return m_countdown; }
  bool isLoading() const { return m_isLoading; }
  const std::optional<QString>& errorMessage() const { return m_errorMessage; }
  bool canSendCode() const;
  bool canLogin() const;

  void sendVerificationCode();
  void login();
  void countdownTick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void setPhoneNumber(const QString& text);
  void setVerificationCode(const QString& text);
  void handleCodeSent();
  void handleSendCodeError(const AccountError& error);
  void handleLoginSuccess(const LoginResponse& response);
  void handleLoginError(const AccountError& error);
  void startCountdown();
  void refresh();

  LoginManager& m_loginManager;
  SMSService& m_sms;
  QString m_phoneNumber;
  QString m_verificationCode;
  bool m_isCodeSent = false;
  int m_countdown = 0;
  bool m_isLoading = false;
  std::optional<QString> m_errorMessage;
  QTimer m_countdownTimer;

  QLineEdit* m_phoneField = nullptr;
  QLineEdit* m_codeField = nullptr;
  QPushButton* m_sendCodeButton = nullptr;
  QPushButton* m_loginButton = nullptr;
  BusyIndicator* m_spinner = nullptr;
  QLabel* m_errorLabel = nullptr;
};

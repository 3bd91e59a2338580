#pragma once
#include <QWidget>
#include <functional>

class LoginManager;

// The profile sheet shown over the main window.
class UserProfileView : public QWidget {
  Q_OBJECT
 public:
  UserProfileView(LoginManager& loginManager, std::function<void()> onLogout, QWidget* parent = nullptr);

 private:
  LoginManager& m_loginManager;
  std::function<void()> m_onLogout;
};

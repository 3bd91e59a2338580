/*
 * Declares a widget that borrows its login manager by reference, without owning it.
 */
#pragma once
#include <QWidget>

class LoginManager;

// The sign-in screen.
class LoginView : public QWidget {
  Q_OBJECT
 public:
  explicit LoginView(LoginManager& loginManager, QWidget* parent = nullptr);

 private:
  LoginManager& m_loginManager;
};

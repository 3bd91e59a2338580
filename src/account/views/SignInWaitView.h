#pragma once
#include <QWidget>

// What the window shows while the stored sign-in waits for its tokens (the
// keyring may be asking for its unlock password meanwhile).
class SignInWaitView : public QWidget {
  Q_OBJECT
 public:
  explicit SignInWaitView(QWidget* parent = nullptr);
};

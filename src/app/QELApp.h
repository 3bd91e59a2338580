#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "lifecycle/SingleInstance.h"

class LoginManager;
class WeChatSDKManager;
class AppModeMemoryManager;
class QWidget;
class QStackedWidget;

// The application: start-up steps, the root view that follows the sign-in
// flag, and the opening of ".kelvra" bundles.
class QELApp : public QObject {
  Q_OBJECT
 public:
  // Process entry: creates the Qt application and runs the main loop.
  static int run(int argc, char** argv);

  // Pickers whose caller names no folder open in the local work folder.
  static void pointPickersAtTheWorkFolder();

  QELApp();  // the start-up steps; needs a QApplication
  ~QELApp() override;

  void openBundlesFromCommandLineLater();
  // The arguments as the bytes the process got: Qt's decoded ones lose a
  // path that is not UTF-8, which is then told, never opened as another.
  void openBundlesFromCommandLine(const QList<QByteArray>& arguments);
  void openBundle(const QUrl& url);
  void showInvalidBundleAlert(const QString& message = {});
  void logInactive();
  // A later start of QEL brings this window forward and opens what it was given.
  void followLaterStarts(SingleInstance& instance);

  QWidget* rootWindow() const;

 private:
  void updateRootView();
  // Another copy is finishing its quit: its end is awaited, then the claim is
  // made again (`outcome`, `why`); false when the person gave the start up.
  static bool awaitTheQuittingCopy(SingleInstance& instance, SingleInstance::Outcome* outcome, QString* why);

  LoginManager* m_loginManager = nullptr;
  WeChatSDKManager* m_sdkManager = nullptr;
  AppModeMemoryManager* m_modeMemoryManager = nullptr;
  QStackedWidget* m_root = nullptr;
  enum class Screen { signingIn, login, content };
  Screen m_screen = Screen::login;
  QWidget* m_current = nullptr;  // the screen shown
  bool m_alertShowing = false;
  QStringList m_pendingAlerts;  // their messages
};

#include "app/QELApp.h"

#include <QApplication>
#include <QStackedWidget>

QELApp::QELApp() {}
QELApp::~QELApp() = default;
void QELApp::openBundlesFromCommandLineLater() {}
void QELApp::openBundlesFromCommandLine() {}
void QELApp::openBundle(const QUrl&) {}
void QELApp::showInvalidBundleAlert() {}
void QELApp::logInactive() {}
QWidget* QELApp::rootWindow() const { return m_root; }
void QELApp::updateRootView() {}

int QELApp::run(int argc, char** argv) {
  QApplication app(argc, argv);
  QELApp qel;
  return app.exec();
}

#include "app/QELApp.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStackedWidget>
#include <memory>

#include "ui/NoticeBox.h"
#include "ui/ModalAlert.h"
#include "ui/WidgetPrompter.h"
#include "ui/FolderPicker.h"
#include "settings/LocalWorkSettingsManager.h"
#include "account/LoginManager.h"
#include "account/views/LoginView.h"
#include "account/views/SignInWaitView.h"
#include "account/WeChatSDKManager.h"
#include "app/ContentView.h"
#include "lifecycle/AppShutdown.h"
#include "lifecycle/AppStartup.h"
#include "lifecycle/SingleInstance.h"
#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "browse/common/AppModeMemoryManager.h"
#include "flow/FlowViewMemoryManager.h"
#include "platform/Dispatch.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"
#include "repertoire/RepertoireDisk.h"

namespace {
const QString kInvalidTitle = QStringLiteral("无法打开文件");
const QString kInvalidText = QStringLiteral("该文件不是有效的 .kelvra bundle 文件。");

QList<QByteArray>& qelAppCommandLineBytes() {
  static QList<QByteArray> arguments;
  return arguments;
}
const QString kFlowRepertoireLogKey = QLatin1String(SettingsKeys::featureLogPrefix) + QStringLiteral("flow-repertoire");
}  // namespace

QELApp::QELApp() {
  // 1. Environment.
  qputenv("OS_ACTIVITY_MODE", "disable");
  qputenv("OS_ACTIVITY_DT_MODE", "NO");
  // 2. Launch flag read by the flow browser.
  FlowViewMemoryManager::shared().markAppLaunch();
  // 3. "flow-repertoire" starts off on a fresh installation; a stored choice stays.
  auto& defaults = FeatureLogManager::shared().userDefaults();
  if (!defaults.contains(kFlowRepertoireLogKey)) defaults.set(kFlowRepertoireLogKey, false);
  // 4./5. Start-up line.
  const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
  FeatureLogManager::shared().log(QStringLiteral("APP-STARTUP"),
                                  QStringLiteral("🚀 应用启动，登录状态检测中... [TIMESTAMP-") + stamp + QLatin1Char(']'));
  AppStartup::openFavourites();
  // What killed writes left in the settings and data folders goes, off this thread.
  AppStartup::removeStaleTemporariesInBackground();
  AppStartup::followOurMoves();
  pointPickersAtTheWorkFolder();
  // 6. Long-lived state objects (the sign-in manager starts restoring the stored sign-in).
  m_loginManager = &LoginManager::shared();
  m_sdkManager = &WeChatSDKManager::shared();
  m_modeMemoryManager = &AppModeMemoryManager::shared();
  // 7.
  openBundlesFromCommandLineLater();

  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) logInactive();
  });

  m_root = new QStackedWidget();
  m_root->setWindowTitle(QStringLiteral("QEL"));
  m_root->resize(1400, 900);
  // Settings or favourites that could not be kept are told in the window,
  // also what went wrong before it existed (the sign-in is saved earlier).
  NoticeBox::followPending(PendingNotices::shared(), m_root);
  connect(m_loginManager, &Observable::changed, this, [this](int field) {
    if (field == int(LoginManager::Field::isLoggedIn) || field == int(LoginManager::Field::restoring)) updateRootView();
  });
  updateRootView();
}

QELApp::~QELApp() { delete m_root; }

QWidget* QELApp::rootWindow() const { return m_root; }

void QELApp::updateRootView() {
  // Each screen is built when it is shown and dropped when it is left. The
  // stored sign-in is waited for on a screen of its own, never in a loop.
  const Screen wanted = m_loginManager->restoring ? Screen::signingIn
                        : m_loginManager->isLoggedIn ? Screen::content
                                                     : Screen::login;
  if (m_current && m_screen == wanted) return;
  QWidget* next = nullptr;
  if (wanted == Screen::content) {
    auto* content = new ContentView(*m_loginManager);
    content->setOpenUrlHandler([this](const QUrl& url) { openBundle(url); });
    next = content;
  } else if (wanted == Screen::login) {
    next = new LoginView(*m_loginManager);
  } else {
    next = new SignInWaitView();
  }
  m_root->addWidget(next);
  m_root->setCurrentWidget(next);
  if (m_current) {
    m_root->removeWidget(m_current);
    m_current->deleteLater();
  }
  m_current = next;
  m_screen = wanted;
}

void QELApp::openBundlesFromCommandLineLater() {
  Dispatch::mainAfter(500, this, [this] { openBundlesFromCommandLine(qelAppCommandLineBytes()); });
}

void QELApp::openBundlesFromCommandLine(const QList<QByteArray>& arguments) {
  for (const QByteArray& raw : arguments) {
    if (!raw.endsWith(".kelvra")) continue;
    const std::optional<QString> decoded = FolderPaths::fromBytes(raw);
    const QString arg = decoded.value_or(QString::fromLocal8Bit(raw));
    if (!decoded) {
      Log::line(QStringLiteral("QELApp - .kelvra bundle 的路径不是有效的 UTF-8: ") + arg);
      showInvalidBundleAlert(QStringLiteral("“%1”的路径不是有效的 UTF-8，无法打开。\n在文件管理器中给它或它所在的文件夹重命名后即可打开。")
                                 .arg(arg));
      continue;
    }
    openBundle(QUrl::fromLocalFile(QFileInfo(arg).absoluteFilePath()));
  }
}

void QELApp::openBundle(const QUrl& url) {
  const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
  const auto invalid = [this, path] {
    Log::line(QStringLiteral("QELApp - 无效的 .kelvra bundle: ") + path);
    Dispatch::mainAsync([this] { showInvalidBundleAlert(); });
  };
  if (!url.isLocalFile()) return invalid();
  // The bundle may lie on a slow or vanished disk: it is read on a worker.
  RepertoireDisk::readForOpening(path, this, [this, url, path, invalid](const RepertoireDisk::OpenedBundle& bundle) {
    if (!bundle.isBundle) return invalid();
    const auto& metadata = bundle.metadata;
    if (!metadata) {
      Log::line(QStringLiteral("QELApp - 无法读取 bundle 元数据"));
      Dispatch::mainAsync([this] { showInvalidBundleAlert(); });
      return;
    }
    FeatureLogManager::shared().log(QStringLiteral("BUNDLE-OPEN"), QStringLiteral("打开 .kelvra bundle: ") +
                                                                       QFileInfo(path).fileName() +
                                                                       QStringLiteral(", 版本: ") + metadata->version);
    const auto& manifest = bundle.manifest;
    if (!manifest) {
      Log::line(QStringLiteral("QELApp - 无法读取 bundle 清单"));
      return;
    }
    QVariantMap info;
    info.insert(QStringLiteral("version"), metadata->version);
    info.insert(QStringLiteral("createdDate"), metadata->createdDate);
    info.insert(QStringLiteral("modifiedDate"), metadata->modifiedDate);
    info.insert(QStringLiteral("bundleType"), metadata->bundleType);
    if (metadata->description) info.insert(QStringLiteral("description"), *metadata->description);
    info.insert(QStringLiteral("fileCount"), int(manifest->files.size()));
    info.insert(QStringLiteral("folderCount"), int(manifest->folders.size()));
    NotificationCenter::defaultCenter().post(QStringLiteral("OpenKelvraBundle"), url, info);
  });
}

void QELApp::showInvalidBundleAlert(const QString& message) {
  const QString text = message.isEmpty() ? kInvalidText : message;
  // One alert at a time: a second failure waits until the first is dismissed.
  if (m_alertShowing) {
    m_pendingAlerts << text;
    return;
  }
  m_alertShowing = true;
  ModalAlert box;
  box.style = ModalAlert::Style::warning;
  box.title = kInvalidTitle;
  box.message = text;
  box.run(m_root);
  m_alertShowing = false;
  if (!m_pendingAlerts.isEmpty()) {
    const QString next = m_pendingAlerts.takeFirst();
    Dispatch::mainAsync([this, next] { showInvalidBundleAlert(next); });
  }
}

void QELApp::followLaterStarts(SingleInstance& instance) {
  connect(&instance, &SingleInstance::anotherStart, this, [this](const QList<QByteArray>& arguments) {
    Log::line(QStringLiteral("QELApp - 再次启动：显示正在运行的窗口"));
    m_root->setWindowState((m_root->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_root->show();
    m_root->raise();
    m_root->activateWindow();
    openBundlesFromCommandLine(arguments);
  });
}

void QELApp::logInactive() {
  FeatureLogManager::shared().log(QStringLiteral("APP-STARTUP"), QStringLiteral("应用变为非活动状态，保存模式状态"));
}

void QELApp::pointPickersAtTheWorkFolder() {
  FolderPicker::setFallbackStartFolder([] { return LocalWorkSettingsManager::shared().localWorkFolderPath.get(); });
}

bool QELApp::awaitTheQuittingCopy(SingleInstance& instance, SingleInstance::Outcome* outcome, QString* why) {
  // Its window has gone but it still writes the stores: this start waits for
  // it to end, saying so, and the person may give it up.
  auto waiting = std::make_shared<bool>(true);
  bool cancelled = false;
  const QPointer<QDialog> box =
      ModalAlert{ModalAlert::Style::informational, QStringLiteral("QEL 正在退出，完成后将自动启动"), QString(),
                 {QStringLiteral("取消")}}
          .open(nullptr, Qt::NonModal, [waiting, &cancelled](int) {
            if (!*waiting) return;
            cancelled = true;
            QCoreApplication::exit(1);
          });
  const QMetaObject::Connection turn =
      connect(&instance, &SingleInstance::mayClaimAgain, qApp, [] { QCoreApplication::exit(0); });
  do {
    instance.awaitTurn();
    QApplication::exec();
    if (cancelled) break;
    *outcome = instance.claim(qelAppCommandLineBytes(), why);
  } while (*outcome == SingleInstance::Outcome::afterQuit);
  disconnect(turn);
  *waiting = false;
  // Closed outside the loop: the last window closing there would quit the next one.
  if (box) box->close();
  return !cancelled;
}

int QELApp::run(int argc, char** argv) {
  AppStartup::tuneAllocator();  // before any thread
  QApplication app(argc, argv);
  // What Qt left of the arguments, as bytes.
  for (int i = 1; i < argc; ++i) qelAppCommandLineBytes() << QByteArray(argv[i]);
  QApplication::setApplicationName(QStringLiteral("QEL"));
  QApplication::setApplicationDisplayName(QStringLiteral("QEL"));
  // A second start brings the running window forward instead of writing the
  // same settings, labels and favourites beside it.
  SingleInstance instance;
  QString unanswered;
  SingleInstance::Outcome outcome = instance.claim(qelAppCommandLineBytes(), &unanswered);
  if (outcome == SingleInstance::Outcome::afterQuit && !awaitTheQuittingCopy(instance, &outcome, &unanswered)) return 0;
  switch (outcome) {
    case SingleInstance::Outcome::running: break;
    case SingleInstance::Outcome::handedOver: return 0;
    case SingleInstance::Outcome::afterQuit:
    case SingleInstance::Outcome::unanswered:
      ModalAlert{ModalAlert::Style::warning, QStringLiteral("无法启动"), unanswered, {QStringLiteral("确定")}}.run(nullptr);
      return 1;
  }
  AppStartup::openSettings();
  // The interface is Chinese whatever the system's language, and so are
  // Qt's own dialogs and buttons.
  AppStartup::installQtTranslationsInBackground();
  WidgetPrompter::installShared();
  AppStartup::quitOnTerminationSignals();
  int code = 0;
  {
    QELApp qel;
    qel.followLaterStarts(instance);
    qel.rootWindow()->show();
    code = QApplication::exec();
    // From here no later start is taken: each waits for this process to end.
    instance.quitting();
  }
  // The windows are gone and start nothing more.
  AppShutdown::finish();
  return code;
}

/*
 * Runs the local services inside the test program and gives tests the helpers to drive the client
 * against them. The account server starts before the first test, and its address reaches the
 * client through an environment variable; the roll server starts on the first call for it and
 * shares the same account service. Lines the services print collect in one list, from which signIn
 * reads the code it needs to log in. Servers, console and client settings are shared by the tests,
 * so reset has to run between them.
 */
#include "AccountFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QWidget>

#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/api/AccountHttp.h"
#include "account/api/SMSService.h"
#include "account/session/AccountClock.h"
#include "account/session/TokenStore.h"
#include "localservice/objectstore/ObjectStore.h"
#include "localservice/roll/RollService.h"
#include "platform/UserDefaults.h"

namespace AccountFixture {

namespace {
// Guards g_console: the servers run in the background and add lines while a test may be reading
// them.
QMutex g_mutex;
QStringList g_console;
localservice::LocalServer* g_server = nullptr;
localservice::AccountService* g_account = nullptr;
localservice::LocalServer* g_rollServer = nullptr;
QString g_rollStateDir;
// The client's limits as the program starts, before any test changes them.
qint64 g_defaultReplyBytes = 0;
int g_defaultDeadlineMs = 0;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Tokens of the tests never reach a real keyring.
    qputenv("QEL_TOKEN_STORE", "file");
    // Read before a test can change them, so that reset has the starting values to put back.
    g_defaultReplyBytes = AccountHttp::maxReplyBytes();
    g_defaultDeadlineMs = AccountHttp::callDeadlineMs();
    localservice::ServiceContext context{QString(), [](const QString& line) {
                                           QMutexLocker lock(&g_mutex);
                                           g_console << line;
                                         }};
    g_server = new localservice::LocalServer(context);
    ASSERT_TRUE(g_server->addFamily(
        std::make_unique<localservice::AccountService>(localservice::AccountService::Lifetimes{}, unlimitedSignIn())));
    // A borrowed pointer: the service itself was moved into the server.
    g_account = g_server->family<localservice::AccountService>();
    // Port 0 lets the system pick a free port, so the root address is known only after this call
    // and is published last.
    ASSERT_GT(g_server->bind(0), 0);
    g_server->serveInBackground();
    qputenv("QEL_ACCOUNT_SERVICE_URL", g_server->rootUrl().toUtf8());
  }
  void TearDown() override {
    // The roll service was built with g_account, which the account server holds, so its server
    // stops first.
    if (g_rollServer) g_rollServer->stop();
    g_server->stop();
  }
};
// Registered during static initialisation; GoogleTest takes ownership of the object and calls
// SetUp before the first test.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Environment);
}  // namespace

localservice::SignInLimits unlimitedSignIn() {
  localservice::SignInLimits limits;
  limits.wrongCodesPerLock = 0;
  limits.codeIntervalMs = 0;
  limits.codesPerPhone = 0;
  limits.codesPerAddress = 0;
  return limits;
}

localservice::LocalServer& server() { return *g_server; }
localservice::AccountService& account() { return *g_account; }

localservice::LocalServer& rollServer() {
  if (!g_rollServer) {
    g_rollStateDir = TestSupport::makeTempDir(QStringLiteral("rollservice"));
    g_rollServer = new localservice::LocalServer(localservice::ServiceContext{g_rollStateDir, [](const QString& line) {
                                                   QMutexLocker lock(&g_mutex);
                                                   g_console << line;
                                                 }});
    QString why;
    // The store is added first because the roll service takes a pointer to it.
    EXPECT_TRUE(g_rollServer->addFamily(std::make_unique<localservice::ObjectStore>(), &why)) << why.toStdString();
    auto* store = g_rollServer->family<localservice::ObjectStore>();
    EXPECT_TRUE(g_rollServer->addFamily(std::make_unique<localservice::RollService>(g_account, store), &why))
        << why.toStdString();
    EXPECT_GT(g_rollServer->bind(0), 0);
    g_rollServer->serveInBackground();
  }
  return *g_rollServer;
}

QString rollStateDir() {
  // The folder's path is empty until the roll server has been started.
  rollServer();
  return g_rollStateDir;
}

QStringList console() {
  QMutexLocker lock(&g_mutex);
  // Returns a copy made under the lock, so callers can go through the lines while the servers
  // print more.
  return g_console;
}

QString lastPrintedCode(const QString& phone) {
  static const QRegularExpression re(QStringLiteral("验证码 (\\d{11}): (\\d{6})"));
  QString code;
  for (const QString& line : console()) {
    const auto m = re.match(line);
    // No early exit: the last matching line wins, so after two sends to one phone the newer code
    // is returned.
    if (m.hasMatch() && m.captured(1) == phone) code = m.captured(2);
  }
  return code;
}

// The order matters: running work is waited out before the state it could touch is cleared.
void reset() {
  AccountHttp::setTransferTimeoutMs(60000);
  AccountHttp::setMaxReplyBytes(g_defaultReplyBytes);
  AccountHttp::setCallDeadlineMs(g_defaultDeadlineMs);
  auto& lm = LoginManager::shared();
  // Lets a running token refresh end first, so that it does not overlap the logout and the
  // clearing below.
  TestSupport::waitUntil([&] { return !lm.isRefreshing(); }, 5000);
  lm.logout();
  auto& d = UserDefaults::standard();
  for (const QString& k : d.keys()) d.remove(k);
  // Token store work still on its way could write the file again after its removal.
  EXPECT_TRUE(tokenStoreSettled());
  QFile::remove(TokenStore::fallbackFilePath());
  g_server->clearFaults();
  // A request an earlier case delayed and gave up on is still to be recorded.
  TestSupport::waitUntil([] { return g_server->delayedRequests() == 0 && (!g_rollServer || g_rollServer->delayedRequests() == 0); }, 20000);
  // Cleared only after the wait above; a late request would otherwise be counted in the next test.
  g_server->clearRequests();
  if (g_rollServer) {
    g_rollServer->clearFaults();
    g_rollServer->clearRequests();
  }
  g_account->setLifetimes({});
}

QString signIn(const QString& phone) {
  auto& sms = SMSService::shared();
  bool sent = false;
  sms.sendCode(phone, QStringLiteral("login"), [&](AccountResult<qint64> r) { sent = r.ok(); });
  // A refused send also leaves `sent` false, so it shows up as a time-out here. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return sent; }, 60000));
  std::optional<AccountResult<LoginResponse>> result;
  sms.login(phone, lastPrintedCode(phone), QStringLiteral("mac"), std::nullopt,
            [&](AccountResult<LoginResponse> r) { result = r; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }, 60000));
  // A failed login returns an empty name and stores no session.
  if (!result || !result->ok()) return {};
  const LoginResponse& r = result->value();
  LoginManager::shared().saveLogin(LoginManager::UserInfo::fromLogin(r));
  return r.user.account;
}

std::vector<localservice::RecordedRequest> requestsTo(const std::string& path) {
  std::vector<localservice::RecordedRequest> out;
  for (const auto& r : g_server->requests())
    if (r.path == path) out.push_back(r);
  return out;
}

QString writtenFilesText() {
  QString all;
  for (const char* sub : {"/config", "/data", "/cache", "/home"}) {
    QDirIterator it(TestSupport::sandboxRoot() + sub, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.endsWith(QLatin1String("account-tokens.json"))) continue;  // the keyring's stand-in
      QFile f(path);
      if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
  }
  return all;
}

std::optional<TokenStore::Tokens> storedTokens() {
  // Shared with the callback, which may still run after a time-out has ended this function. The
  // outer optional says whether the store has answered, the inner one whether it holds tokens.
  auto got = std::make_shared<std::optional<std::optional<TokenStore::Tokens>>>();
  TokenStore::shared().load([got](const std::optional<TokenStore::Tokens>& t) { *got = t; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return got->has_value(); }, 60000));
  // No answer and no tokens both come back as nullopt; only the failed expectation above tells
  // them apart.
  return got->value_or(std::nullopt);
}

bool tokenStoreSettled() {
  return TestSupport::waitUntil([] { return TokenStore::shared().settled(); }, 60000);
}

void shoot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("QEL_SHOT_DIR");
  if (dir.isEmpty()) return;
  // Widgets just put in a shown layout show once the queue has run.
  QCoreApplication::processEvents();
  widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void keepShot(const QImage& image, const QString& name) {
  const QString dir = qEnvironmentVariable("QEL_SHOT_DIR");
  if (!dir.isEmpty()) image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace AccountFixture

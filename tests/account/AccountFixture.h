#pragma once
#include <QImage>
#include <QString>
#include <memory>
#include <QStringList>
#include <optional>

#include "AllowBlocking.h"
#include "account/session/TokenStore.h"

#include "localservice/account/AccountService.h"
#include "localservice/core/LocalServer.h"

class QWidget;

// The local service as the account tests' fake: one server for the whole
// test program (the clients read their root once), reset before each test.
namespace AccountFixture {
localservice::LocalServer& server();
localservice::AccountService& account();
// The roll service and the object store on a server of their own, with a
// state folder the tests can read, taking the account family's sign-ins.
// Started on first use, so the other tests keep the account server alone.
localservice::LocalServer& rollServer();
QString rollStateDir();
// Sign-in limits that never stop a test signing the same phones in again and
// again (the shared server's); tests of the limits pass their own.
localservice::SignInLimits unlimitedSignIn();
// Lines the service printed (codes, vouchers).
QStringList console();
QString lastPrintedCode(const QString& phone);
// Signed out, defaults and token file empty, no faults, no recorded requests,
// the client's time-out, reply cap and call deadline as they were at start.
void reset();
// Signs `phone` in through the real endpoints (send code, read it, log in)
// and stores the session; returns the account name.
QString signIn(const QString& phone = QStringLiteral("13800138000"));
// Every recorded request whose decoded path is `path`.
std::vector<localservice::RecordedRequest> requestsTo(const std::string& path);
// The whole text of the files the app wrote (defaults, data folder).
QString writtenFilesText();
// What the token store holds, once it has answered.
std::optional<TokenStore::Tokens> storedTokens();
// Waits until nothing asked of the token store is on its way.
bool tokenStoreSettled();
// Pictures for a person to look at, written only when QEL_SHOT_DIR names a folder.
void shoot(QWidget* widget, const QString& name);
void keepShot(const QImage& image, const QString& name);

// An account service of the test's own, on a state folder of the test's
// (empty: nothing kept), stopped with its owner.
struct OwnServer {
  explicit OwnServer(const QString& stateDir, localservice::Limits limits = {},
                     localservice::SignInLimits signIn = unlimitedSignIn())
      : server(std::make_unique<localservice::LocalServer>(
            localservice::ServiceContext{stateDir, [](const QString&) {}}, limits)),
        signInLimits(signIn) {}
  ~OwnServer() { server->stop(); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  bool start(QString* error = nullptr) {
    // The test's own service keeps its state on disk as it starts.
    const ScopedAllowBlockingForTesting starting;
    if (!server->addFamily(
            std::make_unique<localservice::AccountService>(localservice::AccountService::Lifetimes{}, signInLimits),
            error))
      return false;
    account = server->family<localservice::AccountService>();
    if (server->bind(0) <= 0) return false;
    server->serveInBackground();
    return true;
  }
  int port() const { return server->port(); }
  std::unique_ptr<localservice::LocalServer> server;
  localservice::SignInLimits signInLimits;
  localservice::AccountService* account = nullptr;
};
}  // namespace AccountFixture

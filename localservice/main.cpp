// qel-localservice: the account, roll and object-storage services (and later
// the weather service) on 127.0.0.1 for trying qel on one machine.
//
//   qel-localservice [--port N] [--port-file FILE] [--state-dir DIR]
//
// Port 0 (the default) picks a free port; it is printed and, with
// --port-file, written to FILE once the server accepts connections. One
// service at a time runs on a state folder; a second one refuses to start.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

#include "localservice/account/AccountService.h"
#include "localservice/core/LocalServer.h"
#include "localservice/objectstore/ObjectStore.h"
#include "localservice/roll/RollService.h"
#include "platform/AtomicWrite.h"
#include "platform/FileLock.h"

namespace {
localservice::LocalServer* g_server = nullptr;

void onSignal(int) {
  if (g_server) g_server->stop();
}

void printLine(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void printError(const QString& line) {
  std::fputs(line.toUtf8().constData(), stderr);
  std::fputc('\n', stderr);
}

// Plain digits up to 65535; 0 asks for any free port.
std::optional<int> portOf(const QString& text) {
  if (text.isEmpty() || text.size() > 5) return std::nullopt;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  const int port = text.toInt();
  return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("qel-localservice"));
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."), QStringLiteral("N"),
                    QStringLiteral("0")});
  parser.addOption({QStringLiteral("port-file"), QStringLiteral("Write the port to this file."), QStringLiteral("FILE")});
  const QString defaultState =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/QEL/localservice");
  parser.addOption({QStringLiteral("state-dir"), QStringLiteral("Where the services keep their state."),
                    QStringLiteral("DIR"), defaultState});
  parser.process(app);
  const auto port = portOf(parser.value(QStringLiteral("port")));
  if (!port) {
    printError(QStringLiteral("qel-localservice: not starting: the port must be a number from 0 to 65535, not \"%1\"")
                   .arg(parser.value(QStringLiteral("port"))));
    return 1;
  }
  // Every connection holds a descriptor, those waiting to be refused too: at
  // the usual soft limit a flood would leave others unaccepted.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  const QString stateDir = parser.value(QStringLiteral("state-dir"));
  localservice::ServiceContext context{stateDir, printLine};
  localservice::LocalServer server(context);
  QString error;
  // The port first: a second service that cannot have it makes and prints nothing.
  if (server.bind(*port, &error) < 0) {
    printError(QStringLiteral("qel-localservice: not starting: ") + error);
    return 1;
  }
  // The state folder next: a second service on it would mix two runs' users
  // and money. Held until the process ends; the system lets it go however
  // it ends.
  if (stateDir.isEmpty() || !QDir().mkpath(stateDir)) {
    printError(QStringLiteral("qel-localservice: not starting: cannot create the state folder ") + stateDir);
    return 1;
  }
  const FileLock stateLock(QDir(stateDir).filePath(QStringLiteral("qel-localservice")), FileLock::Wait::tryOnly);
  if (!stateLock.held()) {
    printError(QStringLiteral("qel-localservice: not starting: ") +
               (stateLock.busy() ? QStringLiteral("the state folder %1 is in use by another qel-localservice").arg(stateDir)
                                 : QStringLiteral("cannot lock the state folder %1: %2")
                                       .arg(stateDir, QString::fromLocal8Bit(std::strerror(stateLock.error())))));
    return 1;
  }
  // The roll service checks the account's tokens and wallet and hands out
  // the object store's credentials, so both come first.
  const bool added =
      server.addFamily(std::make_unique<localservice::AccountService>(), &error) &&
      server.addFamily(std::make_unique<localservice::ObjectStore>(), &error) &&
      server.addFamily(std::make_unique<localservice::RollService>(server.family<localservice::AccountService>(),
                                                                   server.family<localservice::ObjectStore>()),
                       &error);
  if (!added) {
    printError(QStringLiteral("qel-localservice: not starting: ") + error);
    return 1;
  }

  if (parser.isSet(QStringLiteral("port-file"))) {
    if (!AtomicWrite::write(parser.value(QStringLiteral("port-file")), QByteArray::number(server.port()) + '\n',
                            &error)) {
      printError(QStringLiteral("qel-localservice: cannot write the port file: ") + error);
      return 1;
    }
  }
  printLine(QStringLiteral("qel-localservice: listening on %1").arg(server.rootUrl()));
  g_server = &server;
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  return server.serve() ? 0 : 1;
}

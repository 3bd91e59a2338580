// qel-localservice: the account, roll and object-storage services (and later
// the weather service) on 127.0.0.1 for trying qel on one machine.
//
//   qel-localservice [--port N] [--port-file FILE] [--state-dir DIR]
//
// Port 0 (the default) picks a free port; it is printed and, with
// --port-file, written to FILE once the server accepts connections.
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

#include "localservice/account/AccountService.h"
#include "localservice/core/LocalServer.h"
#include "localservice/objectstore/ObjectStore.h"
#include "localservice/roll/RollService.h"
#include "platform/AtomicWrite.h"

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

  localservice::ServiceContext context{parser.value(QStringLiteral("state-dir")), printLine};
  localservice::LocalServer server(context);
  QString error;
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

  if (server.bind(parser.value(QStringLiteral("port")).toInt(), &error) < 0) {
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

#include "lifecycle/SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "platform/Blocking.h"
#include "platform/FileLock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

constexpr QByteArrayView kTaken = "taken\n";
// How long a later start tries to reach a running one that holds the lock:
// it listens right after taking it, so only a stuck copy takes this long.
constexpr int kReachMs = 10000;

void instanceLog(const QString& text) { Log::line(QStringLiteral("SingleInstance - ") + text); }

// Arguments naming a file are made absolute where they were given: the
// running copy has another working folder. Bytes stay bytes (a name that is
// not UTF-8 is handed on as it is).
QList<QByteArray> absoluteArguments(const QList<QByteArray>& arguments) {
  const QByteArray here = QFile::encodeName(QDir::currentPath());
  QList<QByteArray> out;
  for (const QByteArray& a : arguments)
    out << (a.isEmpty() || a.startsWith('/') || a.startsWith('-') ? a : here + '/' + a);
  return out;
}

// The peer is this user (the folder is the user's own; this says it again).
bool sameUser(const QLocalSocket& socket) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == ::getuid();
}

}  // namespace

QString SingleInstance::runtimeFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(const QString& folder, const QString& storesKey, QObject* parent) : QObject(parent) {
  const QString key = storesKey.isEmpty() ? UserDefaults::standardPath() : storesKey;
  const QByteArray id = QCryptographicHash::hash(QFile::encodeName(key), QCryptographicHash::Sha256).toHex().left(16);
  m_socketPath = folder + QStringLiteral("/qel-") + QString::fromLatin1(id) + QStringLiteral(".sock");
}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();  // its socket goes before the lock that owns it
}

SingleInstance::Outcome SingleInstance::claim(const QList<QByteArray>& arguments, QString* why) {
  // Launch's own wait, before the first window: the lock, and at most a few
  // seconds for a running copy to take the arguments.
  const Blocking::StartupScope startup;
  QDir().mkpath(QFileInfo(m_socketPath).path());
  QElapsedTimer clock;
  clock.start();
  do {
    m_lock = std::make_unique<FileLock>(m_socketPath, FileLock::Wait::tryOnly);
    if (m_lock->held() || !m_lock->busy()) {
      // Ours, or no lock can be made here (a read-only runtime folder): this
      // copy runs; the stores' own locks still keep their writers apart.
      if (!m_lock->held()) instanceLog(QStringLiteral("无法在 %1 建立单实例锁，继续启动").arg(QFileInfo(m_socketPath).path()));
      listen();
      return Outcome::running;
    }
    // Another copy runs: hand it the arguments.
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (socket.waitForConnected(1000)) {
      QByteArray message;
      QDataStream out(&message, QIODevice::WriteOnly);
      out << absoluteArguments(arguments);
      socket.write(message);
      socket.flush();
      while (socket.bytesAvailable() < kTaken.size() && socket.waitForReadyRead(int(std::max<qint64>(100, kReachMs - clock.elapsed())))) {
      }
      if (socket.readAll().startsWith(kTaken)) {
        instanceLog(QStringLiteral("QEL 已在运行，已交给正在运行的窗口"));
        return Outcome::handedOver;
      }
    }
    QThread::msleep(50);  // it is starting: its socket comes right after its lock
  } while (clock.elapsed() < kReachMs);
  if (why) *why = QStringLiteral("QEL 已在运行，但没有应答。请关闭它后再启动。");
  instanceLog(QStringLiteral("QEL 已在运行，但没有应答"));
  return Outcome::unanswered;
}

void SingleInstance::listen() {
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  // Whatever is at the name was left by a copy that no longer holds the lock.
  QLocalServer::removeServer(m_socketPath);
  if (!m_server->listen(m_socketPath)) {
    instanceLog(QStringLiteral("无法监听 %1: %2").arg(m_socketPath, m_server->errorString()));
    return;
  }
  connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!sameUser(*socket)) {
      socket->abort();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      QDataStream in(socket);
      in.startTransaction();
      QList<QByteArray> arguments;
      in >> arguments;
      if (!in.commitTransaction()) return;  // the rest is on its way
      socket->write(kTaken.data(), kTaken.size());
      socket->flush();
      emit anotherStart(arguments);
    });
  }
}

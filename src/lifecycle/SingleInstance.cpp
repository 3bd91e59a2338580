#include "lifecycle/SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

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
#include <QTimer>

#include "platform/Blocking.h"
#include "platform/FileLock.h"
#include "platform/Log.h"
#include "platform/QuitGate.h"
#include "platform/UserDefaults.h"

namespace {

// The hand-over, one line each way: the running copy has the arguments;
// the start still waits for them to be opened; they are.
constexpr QByteArrayView kReady = "ready\n";
constexpr QByteArrayView kGo = "go\n";
constexpr QByteArrayView kTaken = "taken\n";
// Or the running copy is quitting: the start waits for its end.
constexpr QByteArrayView kQuitting = "quitting\n";
// How long a later start tries to reach a running one that holds the lock:
// it listens right after taking it, so only a stuck copy takes this long.
constexpr int kReachMs = 10000;
// A quitting copy whose socket cannot be reached (let go already, its lock
// about to be): the next look.
constexpr int kLookAgainMs = 100;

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

// `path` with every link resolved, also where it or its folders do not exist
// yet (a first start): the deepest one that exists is resolved and the rest
// kept as given. A home reached through a link names the same stores.
QString resolvedPath(const QString& path) {
  QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QStringList rest;
  for (;;) {
    const QString real = QFileInfo(at).canonicalFilePath();
    if (!real.isEmpty()) {
      if (rest.isEmpty()) return real;
      return (real.endsWith(QLatin1Char('/')) ? real : real + QLatin1Char('/')) + rest.join(QLatin1Char('/'));
    }
    const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return path;
    rest.prepend(at.mid(slash + 1));
    at = at.left(slash);
  }
}

}  // namespace

QString SingleInstance::runtimeFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(const QString& folder, const QString& storesKey, QObject* parent)
    : QObject(parent), m_folder(folder), m_storesKey(storesKey.isEmpty() ? UserDefaults::standardPath() : storesKey) {}

SingleInstance::~SingleInstance() {
  // It goes as the process quits, after the windows: the socket's and the
  // lock's files are removed on the disk then, the quit's own wait.
  const Blocking::QuitScope quitting;
  m_watch.reset();
  if (m_server) m_server->close();  // its socket goes before the lock that owns it
  m_server.reset();
  if (m_quitting) QFile::remove(m_quittingPath);
  m_lock.reset();
}

SingleInstance::Outcome SingleInstance::claim(const QList<QByteArray>& arguments, QString* why) {
  // Launch's own wait, before the first window: the lock, and at most a few
  // seconds for a running copy to take the arguments.
  const Blocking::StartupScope startup;
  if (m_socketPath.isEmpty()) {
    // Named by the stores as the disk resolves them, not as they were spelt.
    const QByteArray id = QCryptographicHash::hash(QFile::encodeName(resolvedPath(m_storesKey)),
                                                   QCryptographicHash::Sha256)
                              .toHex()
                              .left(16);
    const QString base = m_folder + QStringLiteral("/qel-") + QString::fromLatin1(id);
    m_socketPath = base + QStringLiteral(".sock");
    m_quittingPath = base + QStringLiteral(".quitting");
  }
  QDir().mkpath(QFileInfo(m_socketPath).path());
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    m_lock = std::make_unique<FileLock>(m_socketPath, FileLock::Wait::tryOnly);
    if (m_lock->held() || !m_lock->busy()) {
      // Ours, or no lock can be made here (a read-only runtime folder): this
      // copy runs; the stores' own locks still keep their writers apart.
      if (!m_lock->held()) instanceLog(QStringLiteral("无法在 %1 建立单实例锁，继续启动").arg(QFileInfo(m_socketPath).path()));
      else QFile::remove(m_quittingPath);  // a killed quit's
      listen();
      return Outcome::running;
    }
    m_lock.reset();
    // Another copy holds the lock: it is quitting, or it runs and takes the arguments.
    if (othersQuitting()) {
      instanceLog(QStringLiteral("QEL 正在退出，完成后将自动启动"));
      return Outcome::afterQuit;
    }
    if (clock.elapsed() >= kReachMs) break;
    switch (handOver(arguments, clock)) {
      case HandOver::taken:
        instanceLog(QStringLiteral("QEL 已在运行，已交给正在运行的窗口"));
        return Outcome::handedOver;
      case HandOver::committed:
        // Confirmed and then not answered: a copy stopped meanwhile opens
        // them when it goes on, which this start cannot take back.
        instanceLog(QStringLiteral("QEL 已在运行，已交给正在运行的窗口（未等到它的确认）"));
        return Outcome::handedOver;
      case HandOver::quitting:
        instanceLog(QStringLiteral("QEL 正在退出，完成后将自动启动"));
        return Outcome::afterQuit;
      case HandOver::lost:
        continue;  // looked at again at once: a copy quitting, or gone
      case HandOver::unanswered:
        break;
    }
    QThread::msleep(50);  // it is starting: its socket comes right after its lock
  }
  if (why) *why = QStringLiteral("QEL 已在运行，但没有应答。请关闭它后再启动。");
  instanceLog(QStringLiteral("QEL 已在运行，但没有应答"));
  return Outcome::unanswered;
}

bool SingleInstance::othersQuitting() const { return QFileInfo::exists(m_quittingPath); }

SingleInstance::HandOver SingleInstance::handOver(const QList<QByteArray>& arguments, const QElapsedTimer& clock) {
  QLocalSocket socket;
  socket.connectToServer(m_socketPath);
  if (!socket.waitForConnected(1000)) return HandOver::unanswered;
  QByteArray message;
  QDataStream out(&message, QIODevice::WriteOnly);
  out << absoluteArguments(arguments);
  socket.write(message);
  socket.flush();
  enum class Reply { ready, taken, quitting, gone, late };
  const auto await = [&](bool heedMark, bool bounded) {
    for (;;) {
      if (socket.canReadLine()) {
        const QByteArray line = socket.readLine();
        return line == kReady ? Reply::ready : line == kTaken ? Reply::taken : line == kQuitting ? Reply::quitting : Reply::gone;
      }
      if (socket.state() != QLocalSocket::ConnectedState) return Reply::gone;
      if (heedMark && othersQuitting()) return Reply::quitting;
      if (bounded && clock.elapsed() >= kReachMs) return Reply::late;
      socket.waitForReadyRead(100);
    }
  };
  switch (await(true, true)) {
    case Reply::ready: break;
    case Reply::quitting: return HandOver::quitting;
    case Reply::late: return HandOver::unanswered;  // closed here, before the start says it failed
    case Reply::taken:
    case Reply::gone: return HandOver::lost;
  }
  socket.write(kGo.data(), kGo.size());
  socket.flush();
  // From here the arguments are the running copy's: it opens them when it
  // reads this, unless it quits first and says so, or closes.
  Reply reply = await(false, true);
  // Quitting, it says so as its loop ends: no need for the bound then.
  if (reply == Reply::late && othersQuitting()) reply = await(false, false);
  switch (reply) {
    case Reply::taken: return HandOver::taken;
    case Reply::late: return HandOver::committed;
    case Reply::ready:
    case Reply::quitting:
    case Reply::gone: return HandOver::lost;
  }
  return HandOver::lost;
}

void SingleInstance::awaitTurn() {
  // The quitting copy's socket goes with its process: a connection to it,
  // taken or not, ends then.
  m_watch = std::make_unique<QLocalSocket>();
  m_watchReached = false;
  connect(m_watch.get(), &QLocalSocket::connected, this, [this] { m_watchReached = true; });
  connect(m_watch.get(), &QLocalSocket::disconnected, this, &SingleInstance::watchEnded);
  connect(m_watch.get(), &QLocalSocket::errorOccurred, this, &SingleInstance::watchEnded);
  m_watch->connectToServer(m_socketPath);
}

void SingleInstance::watchEnded() {
  if (!m_watch) return;
  m_watch.release()->deleteLater();  // its own signal is running
  // Not reached at all: it let its socket go and is about to let go of its
  // lock, or it never listened.
  QTimer::singleShot(m_watchReached ? 0 : kLookAgainMs, this, &SingleInstance::mayClaimAgain);
}

void SingleInstance::quitting() {
  if (m_quitting || !m_lock || !m_lock->held()) return;
  // The loop has ended: this is the quit's own wait.
  const Blocking::QuitScope quit;
  m_quitting = true;
  QFile mark(m_quittingPath);
  if (!mark.open(QIODevice::WriteOnly)) instanceLog(QStringLiteral("无法写入 %1: %2").arg(m_quittingPath, mark.errorString()));
  mark.close();
  instanceLog(QStringLiteral("窗口已关闭，正在完成退出"));
  if (!m_server) return;
  // Starts that came meanwhile are answered by the socket's end, and those
  // not yet confirmed end now: each then waits for this process to let go.
  disconnect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
  for (QLocalSocket* socket : m_server->findChildren<QLocalSocket*>()) socket->abort();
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
    auto arguments = std::make_shared<std::optional<QList<QByteArray>>>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, arguments] {
      if (m_quitting || QuitGate::shared().holding()) {
        // A quit held for work still landing: opened now, they would be lost with it.
        socket->write(kQuitting.data(), kQuitting.size());
        socket->flush();
        socket->disconnect(this);
        return;
      }
      if (!*arguments) {
        QDataStream in(socket);
        in.startTransaction();
        QList<QByteArray> received;
        in >> received;
        if (!in.commitTransaction()) return;  // the rest is on its way
        *arguments = std::move(received);
        socket->write(kReady.data(), kReady.size());
        socket->flush();
      }
      if (!socket->canReadLine()) return;
      // Only a start still waiting confirms: one that gave up closed instead.
      if (socket->readLine() != kGo) {
        socket->abort();
        return;
      }
      const QList<QByteArray> taken = **arguments;
      socket->write(kTaken.data(), kTaken.size());
      socket->flush();
      socket->disconnect(this);
      emit anotherStart(taken);
    });
  }
}

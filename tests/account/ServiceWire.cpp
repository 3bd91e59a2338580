/*
 * Talks to the local service from outside, over loopback sockets and through a child process. The
 * one-shot helpers and Connection take their sockets from connectTo, so they share its receive
 * timeout; Connection also carries surplus bytes from one answer to the next in `pending`.
 * ServiceProcess needs a successful start() first: that call learns the port signIn() posts to and
 * creates the process whose /proc entries are measured. signIn() joins both sides, requesting a
 * code over HTTP and picking it out of the output that printedLine() collects.
 */
#include "ServiceWire.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <chrono>
#include <httplib.h>
#include <string_view>

#include "TestSupport.h"

namespace ServiceWire {

int connectTo(int port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // The source port stays 0, so the kernel picks a free one and several connections can share one
  // `from` address.
  if (fd >= 0 && from && (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
                          ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)) {
    ::close(fd);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(quint16(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // The limit holds for each recv, not for a whole answer: a peer that keeps sending a little
  // within every 20 seconds is still read.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test program.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

std::string roundTrip(int port, const std::string& request, const char* from) {
  const int fd = connectTo(port, from);
  if (fd < 0) return {};
  // The result is ignored on purpose of reading on: a server may refuse a request and close before
  // taking all of it, and its answer can still be there to read.
  sendAll(fd, request);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  ::close(fd);
  return answer;
}

// The three characters after the nine of "HTTP/1.1 " are the code, so "HTTP/1.1 503 ..." gives
// 503; an empty or cut-off answer gives 0.
int statusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string bodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

bool saysClose(const std::string& answer) {
  // The 2 keeps the line break that ends the last header, so a match there counts too. With no
  // blank line found, npos + 2 wraps to 1 and the one character left cannot match.
  return answer.substr(0, answer.find("\r\n\r\n") + 2).find("\r\nConnection: close\r\n") != std::string::npos;
}

Connection::Connection(int port, const char* from) : fd(connectTo(port, from)) {}

Connection::~Connection() {
  if (fd >= 0) ::close(fd);
}

// One send call, with no retry: a partial write counts as failure, unlike in sendAll.
bool Connection::send(const std::string& bytes) const {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

std::string Connection::answer() {
  for (;;) {
    const size_t headEnd = pending.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const size_t at = pending.find("Content-Length: ");
      // A length found beyond this head belongs to a later pipelined answer, and npos is never
      // below headEnd; both mean no body. With headEnd at 80 and a length of 5, the answer is 89
      // bytes, and what follows stays in `pending`.
      const size_t length = at < headEnd ? std::stoul(pending.substr(at + 16)) : 0;
      if (pending.size() >= headEnd + 4 + length) {
        std::string out = pending.substr(0, headEnd + 4 + length);
        pending.erase(0, out.size());
        return out;
      }
    }
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    pending.append(buf, size_t(n));
  }
}

// Call this after the expected answers have been read: a byte received here is not added to
// `pending`, and leftovers there make the result false. `ms` must be above 0, since a zero timeout
// means waiting without limit. 1500 becomes 1 s and 500000 µs.
bool Connection::closedWithin(int ms) const {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  timeval back{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
  // Unread bytes on the server's side turn its close into a reset.
  return (n == 0 || (n < 0 && errno == ECONNRESET)) && pending.empty();
}

bool Connection::heardWithin(int ms) const {
  if (!pending.empty()) return true;
  pollfd p{fd, POLLIN, 0};
  // poll takes nothing from the socket, so answer() can still read what came.
  return ::poll(&p, 1, ms) > 0;
}

ServiceProcess::ServiceProcess(const QStringList& extraArguments)
    : m_dir(TestSupport::makeTempDir(QStringLiteral("ls"))), m_arguments(extraArguments) {}

ServiceProcess::~ServiceProcess() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.terminate();
    if (!m_process.waitForFinished(20000)) m_process.kill();
    m_process.waitForFinished(20000);
  }
}

bool ServiceProcess::start() {
  const QString portFile = m_dir + QStringLiteral("/port");
  m_process.start(QStringLiteral(QEL_LOCALSERVICE_BINARY),
                  QStringList{"--port-file", portFile, "--state-dir", m_dir} + m_arguments);
  if (!m_process.waitForStarted(20000)) return false;
  // A guard only: the port file appears once the server accepts connections.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (m_port <= 0 && std::chrono::steady_clock::now() < until) {
    QFile f(portFile);
    // A file that exists but is still empty converts to 0, which keeps the loop going.
    if (f.open(QIODevice::ReadOnly)) m_port = f.readAll().trimmed().toInt();
    // Without an event loop only a wait notices that the program ended.
    if (m_port <= 0 && m_process.waitForFinished(20)) return false;
  }
  return m_port > 0;
}

// `field` includes its colon: for "VmRSS:", a line "VmRSS:    5120 kB" is cut to "5120 kB" and
// gives 5120. An unreadable file or an absent field gives -1.
qint64 ServiceProcess::statusKb(const char* field) const {
  QFile f(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

qint64 ServiceProcess::peakKb() const { return statusKb("VmHWM:"); }
qint64 ServiceProcess::residentKb() const { return statusKb("VmRSS:"); }

int ServiceProcess::openSockets() const {
  const std::string fds = "/proc/" + std::to_string(m_process.processId()) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return -1;
  int sockets = 0;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64] = {};
    const std::string path = fds + "/" + entry->d_name;
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // Socket descriptors link to names like "socket:[12345]". readlink adds no terminator, hence
    // the view with an explicit length; a truncated target does no harm, as the prefix alone
    // decides.
    sockets += n > 0 && std::string_view(target, size_t(n)).starts_with("socket:");
  }
  ::closedir(dir);
  return sockets;
}

QString ServiceProcess::printedLine(const QString& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Output is kept across calls, so a line that arrived during an earlier search can still be
    // found.
    m_printed += QString::fromUtf8(m_process.readAllStandardOutput());
    for (const QString& line : m_printed.split(QLatin1Char('\n')))
      if (line.contains(text)) return line;
    if (std::chrono::steady_clock::now() > until || m_process.state() == QProcess::NotRunning) return {};
    m_process.waitForReadyRead(1000);
  }
}

ServiceProcess::User ServiceProcess::signIn(const QString& phone) {
  httplib::Client c("127.0.0.1", m_port);
  c.set_read_timeout(20);
  const auto post = [&](const char* path, const QJsonObject& body) {
    const auto r = c.Post(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    // A failed request becomes an empty object, so the chained lookups below end in empty strings.
    return r && r->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
  };
  if (!post("/api/user/sms-code", {{"phone", phone}, {"type", "login"}}).value("success").toBool()) return {};
  // "[account] 验证码 <phone>: <code>（...）"
  static const QRegularExpression code(QStringLiteral(": ([0-9]{6})"));
  const QString line = printedLine(QStringLiteral("验证码 %1:").arg(phone));
  const QString sent = code.match(line).captured(1);
  const QJsonObject data =
      post("/api/user/login", {{"phone", phone}, {"code", sent}, {"device_type", "mac"}}).value("data").toObject();
  return {data.value("user").toObject().value("account").toString().toStdString(),
          data.value("auth_token").toString().toStdString()};
}

}  // namespace ServiceWire

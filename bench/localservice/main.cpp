// The local service's fair shares as another user meets them, against the
// service program itself (any build of qel-localservice, run with its
// defaults: 256 MiB of room for bodies, a 10 s request deadline, 5 s pauses).
// N parties, accounts each at a loopback address of its own, hold uploads of
// the largest objects (32 MiB) that stall:
//   holding  two each, each opened again as soon as the service lets it go;
//   step     two each, all opened again together once all were let go;
//   greedy   eight each, of 32, 16, 8 ... 1/4 MiB, so that each party holds
//            as much as the service lets it have, their bodies sent as fast
//            as the service reads them until a byte short, each opened again
//            as it is let go.
// Beside them another user at 127.0.0.1 asks, round after round, for its
// wallet, then stores a 100 KB upload and a 10 MiB picture, each told
// "100 Continue" first.
//
//   bench_localservice --service PATH [--parties 8,30,100] [--loads holding,step,greedy] [--seconds 25]
//
// One row per parties and load: the other user's rounds, its slowest and
// median wallet, upload and picture (ms), how many of each failed (wallet /
// upload / picture), how many of the parties' uploads were told to come back
// (503), and the service's peak resident size.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kLargest = 32 * 1024 * 1024;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connection to the service from `from`; blocking, reads time out after 30 s.
int connectFrom(int port, const std::string& from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}

int statusOf(const std::string& answer) {
  return answer.size() >= 12 && answer.starts_with("HTTP/1.") ? std::atoi(answer.c_str() + 9) : 0;
}

// One answer read from a blocking connection: a bare "100 Continue", or a
// whole answer (by its length, or to the close).
std::string readAnswer(int fd) {
  std::string got;
  char buf[16384];
  for (;;) {
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (statusOf(got) == 100) return got.substr(0, end + 4);
      std::size_t length = std::string::npos;
      for (const char* name : {"Content-Length: ", "content-length: "})
        if (const std::size_t at = got.find(name); at != std::string::npos && at < end)
          length = std::strtoull(got.c_str() + at + std::strlen(name), nullptr, 10);
      if (length != std::string::npos && got.size() >= end + 4 + length) return got.substr(0, end + 4 + length);
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, std::size_t(n));
  }
}

std::string bodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A request of the API from `from`, JSON in and out; the status and the reply.
int apiCall(int port, const std::string& from, const std::string& method, const std::string& path,
            const std::string& token, const QJsonObject& body, QJsonObject* reply) {
  const int fd = connectFrom(port, from);
  if (fd < 0) return 0;
  const std::string text = method == "GET" ? std::string() : QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  if (method != "GET") request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  request += "\r\n" + text;
  const bool sent = sendAll(fd, request.data(), request.size());
  const std::string answer = sent ? readAnswer(fd) : std::string();
  ::close(fd);
  if (reply) *reply = QJsonDocument::fromJson(QByteArray::fromStdString(bodyOf(answer))).object();
  return statusOf(answer);
}

QString hmacHex(const QByteArray& message, const QByteArray& key) {
  return QString::fromLatin1(QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1).toHex());
}

struct Account {
  std::string from;
  std::string token;
  std::string account;
  std::string roll;
  QString secretId, secretKey, securityToken;
};

// The head of a signed PUT of `key` as the app's uploader signs it (host
// and token signed), with its length; `expect` asks for "100 Continue".
std::string signedPut(int port, const Account& a, const std::string& key, std::size_t length, bool expect) {
  const qint64 start = QDateTime::currentSecsSinceEpoch();
  const QString keyTime = QStringLiteral("%1;%2").arg(start).arg(start + 3600);
  const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
  const QString signKey = hmacHex(keyTime.toUtf8(), a.secretKey.toUtf8());
  const QString pairs = "host=" + QString::fromLatin1(QUrl::toPercentEncoding(host)) + "&x-cos-security-token=" +
                        QString::fromLatin1(QUrl::toPercentEncoding(a.securityToken));
  const QString path = QString::fromLatin1(QUrl::toPercentEncoding("/" + QString::fromStdString(key), "/"));
  const QString format = "put\n" + path + "\n\n" + pairs + "\n";
  const QString toSign = "sha1\n" + keyTime + "\n" +
                         QString::fromLatin1(QCryptographicHash::hash(format.toUtf8(), QCryptographicHash::Sha1).toHex()) + "\n";
  const QString authorization = "q-sign-algorithm=sha1&q-ak=" + a.secretId + "&q-sign-time=" + keyTime +
                                "&q-key-time=" + keyTime + "&q-header-list=host;x-cos-security-token" +
                                "&q-url-param-list=&q-signature=" + hmacHex(toSign.toUtf8(), signKey.toUtf8());
  return "PUT /" + key + " HTTP/1.1\r\nHost: " + host.toStdString() + "\r\nAuthorization: " + authorization.toStdString() +
         "\r\nx-cos-security-token: " + a.securityToken.toStdString() + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + (expect ? "Expect: 100-continue\r\n" : "") + "Connection: close\r\n\r\n";
}

// qel-localservice on a state folder of its own, for one row.
class Service {
 public:
  explicit Service(const QString& program) {
    m_process.start(program, {"--port-file", m_dir.path() + "/port", "--state-dir", m_dir.path() + "/state"});
    m_process.waitForStarted(20000);
    const auto guard = Clock::now() + std::chrono::seconds(60);
    while (m_port <= 0 && Clock::now() < guard && m_process.state() != QProcess::NotRunning) {
      QFile f(m_dir.path() + "/port");
      if (f.open(QIODevice::ReadOnly)) m_port = f.readAll().trimmed().toInt();
      if (m_port <= 0) m_process.waitForFinished(20);
    }
  }
  ~Service() {
    m_process.terminate();
    if (!m_process.waitForFinished(30000)) m_process.kill();
    m_process.waitForFinished(30000);
  }
  int port() const { return m_port; }
  // The sign-in code the program printed for `phone`.
  QString codeFor(const QString& phone) {
    static const QRegularExpression code(QStringLiteral(": ([0-9]{6})"));
    const auto guard = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < guard) {
      m_printed += QString::fromUtf8(m_process.readAllStandardOutput());
      for (const QString& line : m_printed.split('\n'))
        if (line.contains(QStringLiteral("验证码 %1:").arg(phone))) return code.match(line).captured(1);
      m_process.waitForReadyRead(200);
    }
    return {};
  }
  // The peak resident size (VmHWM) in MiB.
  double peakMiB() const {
    QFile f(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
  }
  // Signs a new account in from `from`, with a roll and its upload credentials.
  bool signIn(const std::string& from, const QString& phone, Account* a) {
    a->from = from;
    if (apiCall(m_port, from, "POST", "/api/user/sms-code", {}, {{"phone", phone}, {"type", "login"}}, nullptr) != 200)
      return false;
    QJsonObject reply;
    if (apiCall(m_port, from, "POST", "/api/user/login", {},
                {{"phone", phone}, {"code", codeFor(phone)}, {"device_type", "mac"}}, &reply) != 200)
      return false;
    const QJsonObject data = reply.value("data").toObject();
    a->token = data.value("auth_token").toString().toStdString();
    a->account = data.value("user").toObject().value("account").toString().toStdString();
    if (apiCall(m_port, from, "POST", "/api/brimtessa/rolls/create", a->token, {{"title", "BENCH"}}, &reply) != 200)
      return false;
    a->roll = reply.value("data").toObject().value("roll_id").toString().toStdString();
    if (apiCall(m_port, from, "GET", "/api/brimtessa/rolls/" + a->roll + "/sts-token", a->token, {}, &reply) != 200)
      return false;
    const QJsonObject sts = reply.value("data").toObject();
    a->secretId = sts.value("secret_id").toString();
    a->secretKey = sts.value("secret_key").toString();
    a->securityToken = sts.value("token").toString();
    return true;
  }

 private:
  QTemporaryDir m_dir;
  QProcess m_process;
  QString m_printed;
  int m_port = 0;
};

enum class Load { holding, step, greedy };

// The parties' stalled uploads, on a thread of their own.
class Parties {
 public:
  Parties(int port, const std::vector<Account>& accounts, Load load) : m_port(port), m_load(load) {
    const int each = load == Load::greedy ? 8 : 2;
    for (const Account& a : accounts)
      for (int j = 0; j < each; ++j) {
        const std::size_t length = load == Load::greedy ? kLargest >> j : kLargest;
        m_uploads.push_back({a.from, length,
                             signedPut(port, a, "brimtessa/" + a.roll + "/STALL" + std::to_string(j) + ".jpg", length, false),
                             -1, 0, {}});
      }
    m_thread = std::thread([this] { run(); });
  }
  ~Parties() {
    m_stop = true;
    m_thread.join();
  }
  int toldToComeBack() const { return m_toldBack; }
  int letGo() const { return m_letGo; }

 private:
  struct Upload {
    std::string from;
    std::size_t length;  // declared
    std::string head;
    int fd = -1;
    std::size_t sent = 0;  // of the body
    std::string answer;
  };
  void open(Upload& u) {
    u.fd = connectFrom(m_port, u.from);
    u.sent = 0;
    u.answer.clear();
    if (u.fd < 0) return;
    ::fcntl(u.fd, F_SETFL, ::fcntl(u.fd, F_GETFL) | O_NONBLOCK);
    const std::string start = u.head + (m_load == Load::greedy ? "" : "0123456789");
    ::send(u.fd, start.data(), start.size(), MSG_NOSIGNAL);
  }
  void run() {
    const std::string chunk(1024 * 1024, 'g');
    for (Upload& u : m_uploads) open(u);
    std::vector<pollfd> watched(m_uploads.size());
    while (!m_stop) {
      for (std::size_t i = 0; i < m_uploads.size(); ++i) {
        const Upload& u = m_uploads[i];
        const bool sending = m_load == Load::greedy && u.sent + 1 < u.length;
        watched[i] = {u.fd, short(u.fd < 0 ? 0 : POLLIN | (sending ? POLLOUT : 0)), 0};
      }
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      bool someEnded = false;
      for (std::size_t i = 0; i < m_uploads.size(); ++i) {
        Upload& u = m_uploads[i];
        if (u.fd < 0) continue;
        if (watched[i].revents & POLLOUT) {
          const ssize_t n = ::send(u.fd, chunk.data(), std::min(chunk.size(), u.length - 1 - u.sent), MSG_NOSIGNAL);
          if (n > 0) u.sent += std::size_t(n);
        }
        if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(u.fd, buf, sizeof buf, 0)) > 0) u.answer.append(buf, std::size_t(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          m_toldBack += statusOf(u.answer) == 503;
          ++m_letGo;
          ::close(u.fd);
          u.fd = -1;
          someEnded = true;
          if (m_load != Load::step) open(u);
        }
      }
      // In step: all opened again together once all were let go.
      if (someEnded && m_load == Load::step &&
          std::all_of(m_uploads.begin(), m_uploads.end(), [](const Upload& u) { return u.fd < 0; }))
        for (Upload& u : m_uploads) open(u);
    }
    for (Upload& u : m_uploads)
      if (u.fd >= 0) ::close(u.fd);
  }

  const int m_port;
  const Load m_load;
  std::vector<Upload> m_uploads;
  std::atomic<bool> m_stop = false;
  std::atomic<int> m_toldBack = 0;
  std::atomic<int> m_letGo = 0;
  std::thread m_thread;
};

// A PUT told "100 Continue" and sent whole: its status and how long it took.
int timedPut(int port, const Account& a, const std::string& key, std::size_t bytes, const std::string& body,
             long long* ms) {
  const auto start = Clock::now();
  const int fd = connectFrom(port, a.from);
  int status = 0;
  if (fd >= 0) {
    const std::string head = signedPut(port, a, key, bytes, true);
    if (sendAll(fd, head.data(), head.size())) {
      std::string answer = readAnswer(fd);
      if (statusOf(answer) == 100 && sendAll(fd, body.data(), bytes)) answer = readAnswer(fd);
      status = statusOf(answer);
    }
    ::close(fd);
  }
  *ms = msSince(start);
  return status;
}

struct Times {
  std::vector<long long> ms;
  long long slowest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  long long median() const {
    if (ms.empty()) return 0;
    std::vector<long long> s = ms;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

const char* nameOf(Load load) {
  return load == Load::holding ? "holding" : load == Load::step ? "step" : "greedy";
}

bool row(const QString& program, int parties, Load load, int seconds) {
  Service service(program);
  if (service.port() <= 0) {
    std::fprintf(stderr, "the service did not start: %s\n", qPrintable(program));
    return false;
  }
  std::vector<Account> accounts(static_cast<std::size_t>(parties));
  for (int i = 0; i < parties; ++i) {
    const std::string from = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    if (!service.signIn(from, QStringLiteral("139%1").arg(10000000 + i), &accounts[std::size_t(i)])) {
      std::fprintf(stderr, "party %d could not sign in\n", i);
      return false;
    }
  }
  Account other;
  if (!service.signIn("127.0.0.1", QStringLiteral("13800000000"), &other)) {
    std::fprintf(stderr, "the other user could not sign in\n");
    return false;
  }
  const std::string upload(100 * 1024, 'u');
  const std::string picture(10 * 1024 * 1024, 'p');
  Times wallet, uploads, pictures;
  int walletFailed = 0, uploadFailed = 0, pictureFailed = 0, rounds = 0, toldBack = 0;
  {
    Parties beside(service.port(), accounts, load);
    // The parties take what they can before the first round.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      auto start = Clock::now();
      walletFailed +=
          apiCall(service.port(), other.from, "GET", "/user/" + other.account + "/wallet", other.token, {}, nullptr) != 200;
      wallet.ms.push_back(msSince(start));
      long long ms = 0;
      uploadFailed += timedPut(service.port(), other, "brimtessa/" + other.roll + "/UPLOAD.jpg", upload.size(), upload, &ms) != 200;
      uploads.ms.push_back(ms);
      pictureFailed +=
          timedPut(service.port(), other, "brimtessa/" + other.roll + "/PICTURE.jpg", picture.size(), picture, &ms) != 200;
      pictures.ms.push_back(ms);
      ++rounds;
    }
    toldBack = beside.toldToComeBack();
  }
  std::printf("| %d | %s | %d | %lld (%lld) | %lld (%lld) | %lld (%lld) | %d / %d / %d | %d | %.0f |\n", parties,
              nameOf(load), rounds, wallet.slowest(), wallet.median(), uploads.slowest(), uploads.median(),
              pictures.slowest(), pictures.median(), walletFailed, uploadFailed, pictureFailed, toldBack,
              service.peakMiB());
  std::fflush(stdout);
  return true;
}

QString option(const QStringList& args, const QString& name, const QString& fallback) {
  const qsizetype i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString program = option(args, "--service", {});
  if (program.isEmpty()) {
    std::fprintf(stderr, "usage: %s --service PATH [--parties 8,30,100] [--loads holding,step,greedy] [--seconds 25]\n",
                 argv[0]);
    return 2;
  }
  // Both ends of every connection are counted against this process's descriptors.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const int seconds = option(args, "--seconds", "25").toInt();
  std::printf("| parties | load | rounds | wallet ms, slowest (median) | 100 KB upload | 10 MiB picture | "
              "failed: wallet / upload / picture | parties' uploads told 503 | service peak RSS MiB |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const QString& parties : option(args, "--parties", "8,30,100").split(','))
    for (const QString& load : option(args, "--loads", "holding,step,greedy").split(',')) {
      const Load l = load == "step" ? Load::step : load == "greedy" ? Load::greedy : Load::holding;
      if (!row(program, parties.toInt(), l, seconds)) return 1;
    }
  return 0;
}

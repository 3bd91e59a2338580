#pragma once
// The local roll service and object store over the wire, for the tests that
// drive them: the three families on a state folder of the test's, signed-in
// users, rolls and their upload credentials, signed object requests, clients
// that upload or read slowly, and a slow disk.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <poll.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AccountFixture.h"
#include "AllowBlocking.h"
#include "ServiceWire.h"
#include "localservice/account/AccountService.h"
#include "localservice/core/LocalServer.h"
#include "localservice/objectstore/ObjectStore.h"
#include "localservice/roll/RollService.h"

namespace RollWire {

using localservice::AccountService;
using localservice::LocalServer;
using localservice::ObjectStore;
using localservice::RollService;

// The three families on a state folder of the test's.
struct Service {
  explicit Service(const QString& stateDir, localservice::Limits limits = {})
      : printed(std::make_shared<Printed>()),
        server(std::make_unique<LocalServer>(
            localservice::ServiceContext{stateDir, [printed = printed](const QString& line) { printed->add(line); }},
            limits)) {}
  ~Service() { server->stop(); }
  bool start(QString* error = nullptr) {
    auto family = std::make_unique<AccountService>(AccountService::Lifetimes{}, AccountFixture::unlimitedSignIn());
    if (!server->addFamily(std::move(family), error) ||
        !server->addFamily(std::make_unique<ObjectStore>(), error))
      return false;
    account = server->family<AccountService>();
    store = server->family<ObjectStore>();
    if (!server->addFamily(std::make_unique<RollService>(account, store), error)) return false;
    if (server->bind(0) <= 0) return false;
    server->serveInBackground();
    return true;
  }
  int port() const { return server->port(); }
  // What it printed (its log), oldest first.
  QStringList console() const { return printed->lines(); }

  struct Printed {
    void add(const QString& line) {
      std::lock_guard lock(mutex);
      all << line;
    }
    QStringList lines() const {
      std::lock_guard lock(mutex);
      return all;
    }
    mutable std::mutex mutex;
    QStringList all;
  };
  std::shared_ptr<Printed> printed;  // before the server, which prints to it
  std::unique_ptr<LocalServer> server;
  AccountService* account = nullptr;
  ObjectStore* store = nullptr;
};

struct Reply {
  int status = 0;
  QJsonObject json;
  std::string body;
  std::string contentType;
  QJsonObject data() const { return json.value("data").toObject(); }
};

Reply call(int port, const std::string& method, const std::string& path, const std::string& token = {},
           const QJsonObject* body = nullptr);

Reply post(int port, const std::string& path, const std::string& token, const QJsonObject& body);

struct User {
  std::string account;
  std::string token;
};

User signIn(Service& s, const QString& phone);

qint64 rollTickets(Service& s, const User& u);

void giveTickets(Service& s, const User& u, int count);

std::string createRoll(Service& s, const User& u, const QString& title = QStringLiteral("ROLL-1"));

std::string picId(int i);

QJsonObject picBody(const std::string& rollId, const std::string& id, int order);

std::string rollPath(const std::string& rollId, const std::string& suffix = {});

// The bucket signature written out again, independent of the store's code,
// so that a fault on either side shows.
QString hmacHex(const QByteArray& message, const QByteArray& key);

struct Signed {
  QString signKey;
  QString signature;
  QString authorization;
};

// `pathAsIs`: the path signed as the key is, unencoded, as the storage's own
// client library signs it.
Signed signRequest(const QString& method, const QString& key, std::vector<std::pair<QString, QString>> headers,
                   const QString& secretId, const QString& secretKey, qint64 start, bool pathAsIs = false);

struct Sts {
  QString secretId, secretKey, token;
};

Sts stsFor(Service& s, const User& u, const std::string& rollId);

struct ObjectRequest {
  std::string method = "PUT";
  std::string key;
  std::string body;
  std::string contentType = "image/jpeg";
  std::string host;            // sent; empty: 127.0.0.1:<port>
  std::string signedHost;      // signed; empty: the one sent
  std::string sentToken;       // empty: the credentials' token
  qint64 start = 0;            // 0: now
  bool tamper = false;         // one character of the signature changed
};

httplib::Result sendObject(int port, const Sts& sts, ObjectRequest r);

// Puts a small object under each picture's key, then registers the picture,
// as a client does; the status of the registration.
int uploadAndRegister(int port, const Sts& sts, const std::string& token, const std::string& rollId,
                      const QJsonObject& body);

// Sends `request` as it is (paths a client library might tidy) and reads the
// status of the answer, waiting at most `waitSeconds` for each part of it;
// `endSending` closes the sending side once the request is out.
int rawStatus(int port, const std::string& request, int waitSeconds = 20, bool endSending = false);

// The head of a signed object request as sent: host and token signed, the
// signature over `signedKey` (empty: the key as sent) with `secretKey`
// (empty: the credentials' own).
std::string objectHead(int port, const Sts& sts, const std::string& method, const std::string& key,
                       const QString& signedKey = {}, const QString& secretKey = {});

// An HTTP date (IMF-fixdate), as Qt reads the same date with a numeric zone.
QDateTime httpDate(const std::string& text);

// A header of an answer's head (case does not matter); empty when it has none.
std::string headerIn(const std::string& answer, const std::string& name);

// A client of a large object that reads it slowly, or never: a small receive
// buffer, from `from`, its request sent; the socket does not block.
int slowReader(int port, const char* from, const std::string& request);

long long msSince(std::chrono::steady_clock::time_point start);

// A signed PUT of `bytes` told "100 Continue" and sent, on a connection of
// its own: the status, and how long until the service let it start and
// until it answered (-1 when it did not).
struct TimedUpload {
  int status = 0;
  long long startedMs = -1;
  long long answeredMs = -1;
};

TimedUpload timedUpload(int port, const Sts& sts, const std::string& key, size_t bytes);

// Uploads that declare the largest object, send ten bytes and stall, each
// opened again as soon as the service lets it go, until the owner goes.
class StalledUploads {
 public:
  struct Upload {
    std::string from;  // the client address; empty: 127.0.0.1
    std::string head;  // a signed PUT's head, its length and the blank line
  };
  StalledUploads(int port, std::vector<Upload> uploads) : m_port(port), m_uploads(std::move(uploads)) {
    for (const Upload& u : m_uploads) m_fds.push_back(open(u));
    m_thread = std::thread([this] { reopen(); });
  }
  ~StalledUploads() {
    m_done = true;
    m_thread.join();
    for (int fd : m_fds) ::close(fd);
  }
  // Whether every upload has been let go (and opened again) at least once.
  bool everyOneLetGo() const { return m_letGo == int(m_uploads.size()); }
  // How many the service told to come back: the budget was contested.
  int refused() const { return m_refused; }

 private:
  int open(const Upload& u) const {
    const int fd = ServiceWire::connectTo(m_port, u.from.empty() ? nullptr : u.from.c_str());
    if (fd >= 0) ServiceWire::sendAll(fd, u.head + "0123456789");
    return fd;
  }
  void reopen() {
    std::vector<bool> letGo(m_fds.size(), false);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!m_done && std::chrono::steady_clock::now() < guard) {
      std::vector<pollfd> watched;
      for (int fd : m_fds) watched.push_back({fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
      for (size_t i = 0; i < watched.size(); ++i) {
        if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::recv(m_fds[i], buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
        ::close(m_fds[i]);
        m_refused += ServiceWire::statusOf(answer) == 503;
        if (!letGo[i]) ++m_letGo;
        letGo[i] = true;
        m_fds[i] = open(m_uploads[i]);
      }
    }
  }
  const int m_port;
  const std::vector<Upload> m_uploads;
  std::vector<int> m_fds;
  std::atomic<bool> m_done = false;
  std::atomic<int> m_letGo = 0;
  std::atomic<int> m_refused = 0;
  std::thread m_thread;
};

// A file system whose writes each take `writeDelayMs`, whose closes
// `flushDelayMs` (as one that syncs on close) and whose reads `readDelayMs`,
// passed through to a folder beside it and mounted in `dir` by the tests'
// own FUSE program.
class SlowDisk {
 public:
  SlowDisk(const QString& dir, int writeDelayMs, int flushDelayMs = 0)
      : SlowDisk(dir + "/backing", dir + "/slow", writeDelayMs, flushDelayMs, 0) {}
  // The files of `backing`, seen at `mount` (a folder, made when missing).
  SlowDisk(const QString& backing, const QString& mount, int writeDelayMs, int flushDelayMs, int readDelayMs)
      : m_mount(mount) {
#ifndef QEL_SLOWFS_BINARY
    Q_UNUSED(backing);
    Q_UNUSED(writeDelayMs);
    Q_UNUSED(flushDelayMs);
    Q_UNUSED(readDelayMs);
    m_why = "the FUSE program was not built: libfuse3 was not found";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      m_why = "FUSE cannot be used here: /dev/fuse is missing or closed to this user";
      return;
    }
    QDir().mkpath(backing);
    QDir().mkpath(m_mount);
    m_process.start(QStringLiteral(QEL_SLOWFS_BINARY), {backing, m_mount, QString::number(writeDelayMs),
                                                        QString::number(flushDelayMs), QString::number(readDelayMs)});
    if (!m_process.waitForStarted(20000)) {
      m_why = "the FUSE program did not start: " + m_process.errorString().toStdString();
      return;
    }
    // Mounted once the folder is of the FUSE kind (a guard only).
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < guard && m_process.state() != QProcess::NotRunning) {
      struct statfs st {};
      if (::statfs(QFile::encodeName(m_mount).constData(), &st) == 0 && st.f_type == kFuseMagic) {
        m_mounted = true;
        return;
      }
      m_process.waitForFinished(20);
    }
    m_why = "FUSE cannot mount here: " + QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed().toStdString();
#endif
  }
  ~SlowDisk() {
    if (m_process.state() != QProcess::NotRunning) {
      m_process.terminate();  // it unmounts as it ends
      if (!m_process.waitForFinished(20000)) m_process.kill();
      m_process.waitForFinished(20000);
    }
    if (m_mounted) ::umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH);
  }
  SlowDisk(const SlowDisk&) = delete;
  SlowDisk& operator=(const SlowDisk&) = delete;
  bool mounted() const { return m_mounted; }
  QString mountPoint() const { return m_mount; }
  const std::string& whyNot() const { return m_why; }

 private:
  static constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
  QString m_mount;
  QProcess m_process;
  bool m_mounted = false;
  std::string m_why;
};

class RollServiceTest : public ::testing::Test {
 protected:
  // Its tests call the engine and the service directly.
  const ScopedAllowBlockingForTesting callsTheEngine;

  // The service again on the same state, as after a stop and a start.
  void restart() {
    service.reset();
    service = std::make_unique<Service>(dir.path());
    ASSERT_TRUE(service->start());
    port = service->port();
  }
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    service = std::make_unique<Service>(dir.path());
    ASSERT_TRUE(service->start());
    port = service->port();
    alice = signIn(*service, "13900000001");
    ASSERT_FALSE(alice.token.empty());
  }
  // A roll of Alice's and one of another user's, Bob's, with their upload credentials.
  struct TwoRolls {
    std::string alice;
    Sts aliceSts;
    User bob;
    std::string bobs;
    Sts bobSts;
    std::string bobKey() const { return "brimtessa/" + bobs + "/" + picId(1) + ".jpg"; }
  };
  TwoRolls twoRolls() {
    TwoRolls r;
    r.alice = createRoll(*service, alice);
    r.aliceSts = stsFor(*service, alice, r.alice);
    r.bob = signIn(*service, "13900000002");
    r.bobs = createRoll(*service, r.bob);
    r.bobSts = stsFor(*service, r.bob, r.bobs);
    return r;
  }
  QTemporaryDir dir;
  std::unique_ptr<Service> service;
  int port = 0;
  User alice;
};


}  // namespace RollWire

// The service program's bounds where a client could get past them: framing a
// reader could take two ways, heads of any size, uploads and object GETs of
// any number of clients, and a port another service already holds. Memory
// is read from the program's own process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "AccountFixture.h"
#include "ServiceWire.h"
#include "localservice/objectstore/ObjectStore.h"

using localservice::AccountService;
using localservice::LocalServer;
using localservice::ObjectStore;
using namespace ServiceWire;

namespace {

using Clock = std::chrono::steady_clock;

// What the service may grow by under each load below; holding the bodies,
// heads or objects sent would take hundreds of megabytes to gigabytes.
constexpr qint64 kBudgetKb = 64 * 1024;
// AddressSanitizer keeps freed memory aside for a while: the service's peak
// then says nothing of what it holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
constexpr const char* kPeakSaysNothing = "AddressSanitizer keeps freed memory aside: the service's peak says nothing";
constexpr size_t kObjectBytes = 32 * 1024 * 1024;

// The account service in this process, with deadlines so long that a
// request the server waits on shows as no answer rather than a cut.
localservice::Limits patientLimits() {
  localservice::Limits limits;
  limits.requestDeadlineMs = 120000;
  limits.readTimeoutMs = 120000;
  return limits;
}

// Waits for `done`, with a generous guard.
template <typename F>
bool pollUntil(F done, int guardSeconds = 120) {
  const auto until = Clock::now() + std::chrono::seconds(guardSeconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs `client(i)` on `count` threads at once and waits for them all.
template <typename F>
void inParallel(int count, F client) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(client, i);
  for (std::thread& t : threads) t.join();
}

// Sends a head and then up to `bodyBytes` of body, stopping when the server
// closes; the answer read afterwards.
std::string sendUntilClosed(int port, const std::string& head, size_t bodyBytes) {
  const int fd = connectTo(port);
  if (fd < 0) return {};
  static const std::string chunk(256 * 1024, 'x');
  if (sendAll(fd, head))
    for (size_t sent = 0; sent < bodyBytes;) {
      const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), bodyBytes - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  ::close(fd);
  return answer;
}

char objectByte(size_t i) { return char((i * 2654435761u) >> 13); }

// An object of kObjectBytes stored through the endpoints, as the app stores a
// picture, and how to sign requests for it.
struct StoredObject {
  std::string key;
  QString secretId, secretKey, token;
  QByteArray md5;

  std::string signedHeaders(const char* method, const std::string& host) const {
    const QString keyTime = QStringLiteral("%1;%2").arg(QDateTime::currentSecsSinceEpoch() - 60).arg(
        QDateTime::currentSecsSinceEpoch() + 3600);
    const QString signature = ObjectStore::signature(
        QString::fromLatin1(method), "/" + QString::fromStdString(key), {},
        {{"host", QString::fromStdString(host)}, {"x-cos-security-token", token}}, secretKey, keyTime, keyTime);
    const QString auth = "q-sign-algorithm=sha1&q-ak=" + secretId + "&q-sign-time=" + keyTime + "&q-key-time=" +
                         keyTime + "&q-header-list=host;x-cos-security-token&q-url-param-list=&q-signature=" + signature;
    return "Host: " + host + "\r\nAuthorization: " + auth.toStdString() + "\r\nx-cos-security-token: " +
           token.toStdString() + "\r\n";
  }
  std::string get(int port) const {
    return "GET /" + key + " HTTP/1.1\r\n" + signedHeaders("GET", "127.0.0.1:" + std::to_string(port)) + "\r\n";
  }
};

// A new account's roll and upload credentials, the key a first picture's.
std::optional<StoredObject> uploadCredentials(ServiceProcess& service, const QString& phone) {
  const ServiceProcess::User user = service.signIn(phone);
  if (user.token.empty()) {
    ADD_FAILURE() << "no sign-in";
    return std::nullopt;
  }
  httplib::Client c("127.0.0.1", service.port());
  c.set_read_timeout(60);
  c.set_write_timeout(60);
  const httplib::Headers bearer{{"Authorization", "Bearer " + user.token}};
  const auto data = [](const httplib::Result& r) {
    return r && r->status == 200
               ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value("data").toObject()
               : QJsonObject();
  };
  const std::string rollId =
      data(c.Post("/api/brimtessa/rolls/create", bearer, R"({"title":"ROLL"})", "application/json"))
          .value("roll_id")
          .toString()
          .toStdString();
  if (rollId.empty()) {
    ADD_FAILURE() << "no roll";
    return std::nullopt;
  }
  const QJsonObject sts = data(c.Get("/api/brimtessa/rolls/" + rollId + "/sts-token", bearer));
  return StoredObject{"brimtessa/" + rollId + "/PIC0000000000000001.jpg", sts.value("secret_id").toString(),
                      sts.value("secret_key").toString(), sts.value("token").toString(), {}};
}

std::optional<StoredObject> storeObject(ServiceProcess& service) {
  std::optional<StoredObject> credentials = uploadCredentials(service, QStringLiteral("13500000001"));
  if (!credentials) return std::nullopt;
  StoredObject object = *credentials;
  httplib::Client c("127.0.0.1", service.port());
  c.set_read_timeout(60);
  c.set_write_timeout(60);
  std::string bytes(kObjectBytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = objectByte(i);
  object.md5 = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5);
  // The signed headers as the raw request has them, for the client library.
  httplib::Headers headers;
  const std::string host = "127.0.0.1:" + std::to_string(service.port());
  for (const QByteArray& line : QByteArray::fromStdString(object.signedHeaders("PUT", host)).split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) headers.emplace(line.left(colon).toStdString(), line.mid(colon + 2).trimmed().toStdString());
  }
  const auto put = c.Put("/" + object.key, headers, bytes, "image/jpeg");
  if (!put || put->status != 200) {
    ADD_FAILURE() << "the object was not stored: "
                  << (put ? std::to_string(put->status) + " " + put->body : httplib::to_string(put.error()));
    return std::nullopt;
  }
  return object;
}

}  // namespace

// Lengths a reader could take two ways, or read past the limits (the library
// takes the first of two lengths and reads "+N" as N), are refused from the
// head: the body is never read and nothing after it is taken as a request.
TEST(LocalServiceLimits, FramingAReaderCouldTakeTwoWaysIsRefusedBeforeTheBody) {
  AccountFixture::OwnServer own(QString(), patientLimits());
  ASSERT_TRUE(own.start());
  // The hidden request would send a sign-in code to another phone.
  const std::string front = R"({"phone":"13700000001","type":"login"})";
  const std::string hiddenBody = R"({"phone":"13700000999","type":"login"})";
  const std::string hidden =
      "POST /api/user/sms-code HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(hiddenBody.size()) + "\r\n\r\n" + hiddenBody;
  const std::string one = std::to_string(front.size()), both = std::to_string(front.size() + hidden.size());
  const std::string huge = "33554432";
  struct Case {
    const char* what;
    std::string framing;
  } cases[] = {
      {"two lengths", "Content-Length: " + one + "\r\nContent-Length: " + both + "\r\n"},
      {"two lengths, the longer first", "Content-Length: " + both + "\r\nContent-Length: " + one + "\r\n"},
      {"the same length twice", "Content-Length: " + one + "\r\ncontent-length: " + one + "\r\n"},
      {"a length beside a transfer coding", "Content-Length: " + one + "\r\nTransfer-Encoding: chunked\r\n"},
      {"a length with a space before its colon", "Content-Length : " + both + "\r\n"},
      {"a signed length", "Content-Length: +" + huge + "\r\n"},
      {"a negative length", "Content-Length: -1\r\n"},
      {"a percent-encoded sign", "Content-Length: %2B" + huge + "\r\n"},
      {"a percent-encoded space", "Content-Length: %20" + huge + "\r\n"},
      {"a hexadecimal length", "Content-Length: 0x2000000\r\n"},
      {"an empty length", "Content-Length:\r\n"},
      {"two numbers", "Content-Length: " + huge + " 1\r\n"},
      {"a list of lengths", "Content-Length: " + huge + ", " + huge + "\r\n"},
      {"a length past any number", "Content-Length: 99999999999999999999999\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Connection c(own.port());
    ASSERT_TRUE(c.send("POST /api/user/sms-code HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                       k.framing + "\r\n" + front + hidden));
    const std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), 400) << answer;
    EXPECT_TRUE(saysClose(answer)) << answer;
    EXPECT_TRUE(c.closedWithin(2000)) << "answered again: " << c.pending;
  }
  EXPECT_TRUE(own.account->lastCode("13700000001").isEmpty());
  EXPECT_TRUE(own.account->lastCode("13700000999").isEmpty());
  // A plain length still works.
  Connection plain(own.port());
  ASSERT_TRUE(plain.send("POST /api/user/sms-code HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         "Content-Length: " + one + "\r\n\r\n" + front));
  EXPECT_EQ(statusOf(plain.answer()), 200);
  EXPECT_FALSE(own.account->lastCode("13700000001").isEmpty());
}

// A head is cut at its cap as its bytes arrive, whether it is one long line,
// many lines, or never ends; one within the cap is served.
TEST(LocalServiceLimits, HeadsAreCappedAsTheyArrive) {
  AccountFixture::OwnServer own(QString(), patientLimits());
  ASSERT_TRUE(own.start());
  own.server->script({"GET", "/within", 200, "{}", 0, -1});
  std::string lines;
  for (int i = 0; lines.size() < 40 * 1024; ++i) lines += "X-Pad-" + std::to_string(i) + ": " + std::string(200, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string head;  // never ended: the answer cannot wait for the end
  } cases[] = {
      {"many header lines", "GET /within HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines},
      {"one long header line", "GET /within HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(40 * 1024, 'a')},
      {"a long request line", "GET /within/" + std::string(40 * 1024, 'a')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Connection c(own.port());
    ASSERT_TRUE(c.send(k.head));
    const std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), 431) << answer.substr(0, 200);
    EXPECT_TRUE(saysClose(answer)) << answer.substr(0, 200);
    EXPECT_TRUE(c.closedWithin(2000));
  }
  std::string within = "GET /within HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; within.size() < 28 * 1024; ++i) within += "X-Pad-" + std::to_string(i) + ": " + std::string(200, 'a') + "\r\n";
  Connection c(own.port());
  ASSERT_TRUE(c.send(within + "\r\n"));
  EXPECT_EQ(statusOf(c.answer()), 200);
}

// Uploads refused from their headers are never held, however many arrive at
// once: the service's peak memory stays far below the bodies sent to it.
TEST(LocalServiceLimits, ParallelRefusedUploadsAreNotHeldInMemory) {
  ServiceProcess service;
  ASSERT_TRUE(service.start());
  const qint64 before = service.peakKb();
  ASSERT_GT(before, 0);
  std::atomic<int> refused = 0;
  inParallel(16, [&](int i) {
    const std::string answer = sendUntilClosed(
        service.port(),
        "PUT /brimtessa/R1/big-" + std::to_string(i) + ".jpg HTTP/1.1\r\nHost: 127.0.0.1:" +
            std::to_string(service.port()) + "\r\nContent-Length: " + std::to_string(kObjectBytes) + "\r\n\r\n",
        kObjectBytes);
    // Refused as unsigned, or, when many arrive at once, as over the budget.
    refused += statusOf(answer) == 403 || statusOf(answer) == 503;
  });
  const qint64 after = service.peakKb();
  EXPECT_EQ(refused, 16);
  EXPECT_LT(after - before, kBudgetKb) << before << " kB before, " << after << " kB at the peak";
}

// "+N" is no length: before the library could read N bytes past every limit,
// the request is refused from its head.
TEST(LocalServiceLimits, ParallelSignedLengthsAreNotHeldInMemory) {
  ServiceProcess service;
  ASSERT_TRUE(service.start());
  const qint64 before = service.peakKb();
  ASSERT_GT(before, 0);
  std::atomic<int> refused = 0;
  inParallel(64, [&](int) {
    const std::string answer = sendUntilClosed(
        service.port(),
        "POST /api/user/sms-code HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: +" + std::to_string(kObjectBytes) + "\r\n\r\n",
        kObjectBytes);
    refused += statusOf(answer) == 400;
  });
  const qint64 after = service.peakKb();
  EXPECT_EQ(refused, 64);
  EXPECT_LT(after - before, kBudgetKb) << before << " kB before, " << after << " kB at the peak";
  EXPECT_LT(service.residentKb() - before, kBudgetKb);
}

TEST(LocalServiceLimits, LargeHeadBlocksAreNotHeldInMemory) {
  ServiceProcess service;
  ASSERT_TRUE(service.start());
  const qint64 before = service.peakKb();
  ASSERT_GT(before, 0);
  // 8 MB of header lines, each short enough for the library's own line limit.
  std::string head = "GET /api/brimtessa/rolls HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; head.size() < 8 * 1024 * 1024; ++i) head += "X-Pad-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
  head += "\r\n";
  EXPECT_EQ(statusOf(sendUntilClosed(service.port(), head, 0)), 431);
  std::atomic<int> refused = 0;
  inParallel(8, [&](int) { refused += statusOf(sendUntilClosed(service.port(), head, 0)) == 431; });
  EXPECT_EQ(refused, 8);
  const qint64 after = service.peakKb();
  EXPECT_LT(after - before, kBudgetKb) << before << " kB before, " << after << " kB at the peak";
  EXPECT_LT(service.residentKb() - before, kBudgetKb);
}

// An object GET is sent from the file as the client takes it: sixteen
// clients fetching a 32 MiB object at once get every byte, and the service
// holds only a part of each at a time in its own memory.
TEST(LocalServiceLimits, ParallelObjectGetsAreSentFromTheFile) {
  ServiceProcess service;
  ASSERT_TRUE(service.start());
  const auto object = storeObject(service);
  ASSERT_TRUE(object);
  const qint64 before = service.peakKb();
  std::atomic<int> whole = 0;
  inParallel(16, [&](int) {
    httplib::Client c("127.0.0.1", service.port());
    c.set_read_timeout(60);
    httplib::Headers headers;
    for (const QByteArray& line :
         QByteArray::fromStdString(object->signedHeaders("GET", "127.0.0.1:" + std::to_string(service.port()))).split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) headers.emplace(line.left(colon).toStdString(), line.mid(colon + 2).trimmed().toStdString());
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    size_t received = 0;
    const auto res = c.Get("/" + object->key, headers, [&](const char* data, size_t size) {
      md5.addData(QByteArrayView(data, qsizetype(size)));
      received += size;
      return true;
    });
    whole += res && res->status == 200 && received == kObjectBytes && md5.result() == object->md5;
  });
  const qint64 after = service.peakKb();
  EXPECT_EQ(whole, 16);
  // A range of it, as a resumed download asks.
  Connection c(service.port());
  const std::string get = object->get(service.port());
  ASSERT_TRUE(c.send(get.substr(0, get.size() - 2) + "Range: bytes=20000000-20000009\r\n\r\n"));
  const std::string part = c.answer();
  EXPECT_EQ(statusOf(part), 206) << part.substr(0, 300);
  std::string expected;
  for (size_t i = 20000000; i < 20000010; ++i) expected += objectByte(i);
  EXPECT_EQ(bodyOf(part), expected);
  if (!kUnderAddressSanitizer) {
    EXPECT_LT(after - before, kBudgetKb) << before << " kB before, " << after << " kB at the peak";
  }
}

// Four accounts each send four uploads of the largest objects as fast as
// the service takes them, to a byte short, until it takes no more: the room
// for bodies (256 MiB) is taken and its bytes went to the temporary folder,
// the rest wait unread, and the service's peak memory grows by less than
// 64 MiB (the budget plus 64 MiB would be 320).
TEST(LocalServiceLimits, UploadsFillingTheRoomForBodiesAreNotHeldInMemory) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << kPeakSaysNothing;
  ServiceProcess service;
  ASSERT_TRUE(service.start());
  const std::string host = "127.0.0.1:" + std::to_string(service.port());
  struct Upload {
    int fd = -1;
    size_t sent = 0;
  };
  std::vector<Upload> uploads;
  for (int a = 0; a < 4; ++a) {
    const std::optional<StoredObject> account = uploadCredentials(service, QStringLiteral("1350000002%1").arg(a));
    ASSERT_TRUE(account);
    const std::string from = "127.0.0." + std::to_string(40 + a);
    for (int j = 0; j < 4; ++j) {
      StoredObject upload = *account;
      upload.key.replace(upload.key.size() - 5, 1, std::to_string(j + 1));
      const int fd = connectTo(service.port(), from.c_str());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(sendAll(fd, "PUT /" + upload.key + " HTTP/1.1\r\n" + upload.signedHeaders("PUT", host) +
                                  "Content-Length: " + std::to_string(kObjectBytes) + "\r\n\r\n"));
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      uploads.push_back({fd, 0});
    }
  }
  const qint64 before = service.peakKb();
  static const std::string chunk(1024 * 1024, 'b');
  size_t total = 0;
  // Until no upload has taken a byte for half a second (a guard besides).
  auto lastTaken = Clock::now();
  const auto guard = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() - lastTaken < std::chrono::milliseconds(500) && Clock::now() < guard) {
    std::vector<pollfd> watched;
    for (const Upload& u : uploads) watched.push_back({u.fd, short(u.sent + 1 < kObjectBytes ? POLLOUT : 0), 0});
    if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
    for (size_t i = 0; i < uploads.size(); ++i) {
      if (!(watched[i].revents & POLLOUT)) continue;
      const ssize_t n = ::send(uploads[i].fd, chunk.data(), std::min(chunk.size(), kObjectBytes - 1 - uploads[i].sent),
                               MSG_NOSIGNAL);
      if (n <= 0) continue;
      uploads[i].sent += size_t(n);
      total += size_t(n);
      lastTaken = Clock::now();
    }
  }
  const qint64 after = service.peakKb();
  for (const Upload& u : uploads) ::close(u.fd);
  std::printf("uploads took %zu MiB of the room for bodies; the service's peak grew from %lld to %lld kB\n",
              total >> 20, before, after);
  EXPECT_GE(total, localservice::Limits{}.bodiesInFlightBytes - 16 * 1024 * 1024);
  EXPECT_LT(after - before, kBudgetKb) << before << " kB before, " << after << " kB at the peak";
}

// Clients that ask for an object again and again and never read hold none of
// it in the service, while connected or once gone.
TEST(LocalServiceLimits, ObjectGetsThatAreNeverReadAreNotHeldInMemory) {
  ServiceProcess service;
  ASSERT_TRUE(service.start());
  const int listening = service.openSockets();
  const auto object = storeObject(service);
  ASSERT_TRUE(object);
  const qint64 before = service.peakKb();
  const std::string three = object->get(service.port()) + object->get(service.port()) + object->get(service.port());
  std::vector<int> clients;
  for (int i = 0; i < 64; ++i) {
    const int fd = connectTo(service.port());
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
    ASSERT_TRUE(sendAll(fd, three));
  }
  // Every client has an answer on its way: the service is as far as it gets.
  EXPECT_TRUE(pollUntil([&] {
    return std::all_of(clients.begin(), clients.end(), [](int fd) {
      int queued = 0;
      return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
    });
  }));
  const qint64 connected = service.peakKb();
  for (int fd : clients) ::close(fd);
  EXPECT_TRUE(pollUntil([&] { return service.openSockets() <= listening; }));
  const qint64 after = service.peakKb();
  EXPECT_LT(connected - before, kBudgetKb) << before << " kB before, " << connected << " kB while connected";
  EXPECT_LT(after - before, kBudgetKb) << before << " kB before, " << after << " kB at the peak";
  EXPECT_LT(service.residentKb() - before, kBudgetKb);
}

// A port is plain digits up to 65535 (0: any free one); anything else stops
// the program before it listens anywhere.
TEST(LocalServiceLimits, APortThatIsNoPortStopsTheProgram) {
  for (const char* port : {"82746", "65536", "99999999999", "-1", "+80", " 80", "80x", "abc", ""}) {
    SCOPED_TRACE(port);
    ServiceProcess service({QStringLiteral("--port=") + QLatin1String(port)});
    if (service.start()) {
      ADD_FAILURE() << "listening on " << service.port();
      continue;
    }
    ASSERT_TRUE(service.process().state() == QProcess::NotRunning || service.process().waitForFinished(60000));
    EXPECT_EQ(service.process().exitCode(), 1);
    const QString error = QString::fromUtf8(service.process().readAllStandardError());
    EXPECT_TRUE(error.contains(QStringLiteral("the port must be a number from 0 to 65535"))) << error.toStdString();
  }
}

// Every connection holds a descriptor: the program takes all it may have, so
// a flood does not leave others waiting to be accepted.
TEST(LocalServiceLimits, TheProgramRaisesItsDescriptorLimit) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max <= 1024) GTEST_SKIP() << "no room above the usual limit";
  ServiceProcess service;
  service.process().setChildProcessModifier([] {
    rlimit low{};
    ::getrlimit(RLIMIT_NOFILE, &low);
    low.rlim_cur = 1024;
    ::setrlimit(RLIMIT_NOFILE, &low);
  });
  ASSERT_TRUE(service.start());
  rlimit seen{};
  ASSERT_EQ(::prlimit(pid_t(service.process().processId()), RLIMIT_NOFILE, nullptr, &seen), 0);
  EXPECT_EQ(seen.rlim_cur, seen.rlim_max);
}

// A second service on a port that is taken says so and ends; the first keeps
// every request.
TEST(LocalServiceLimits, ASecondServiceOnAPortInUseRefusesToStart) {
  ServiceProcess first;
  ASSERT_TRUE(first.start());
  ServiceProcess second({"--port", QString::number(first.port())});
  EXPECT_FALSE(second.start());
  ASSERT_TRUE(second.process().state() == QProcess::NotRunning || second.process().waitForFinished(60000));
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 1);
  const QString error = QString::fromUtf8(second.process().readAllStandardError());
  EXPECT_TRUE(error.contains(QStringLiteral("port %1 on 127.0.0.1 is already in use").arg(first.port())))
      << error.toStdString();
  // It took the port before anything else: no vouchers made, printed or stored.
  const QString printed = QString::fromUtf8(second.process().readAllStandardOutput());
  EXPECT_FALSE(printed.contains(QStringLiteral("兑换码"))) << printed.toStdString();
  EXPECT_EQ(QDir(second.stateDir()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{});
  // Every code request reaches the first.
  for (int i = 0; i < 10; ++i) {
    const QString phone = QStringLiteral("1350000010%1").arg(i);
    httplib::Client c("127.0.0.1", first.port());
    c.set_read_timeout(20);
    const auto r = c.Post("/api/user/sms-code", QStringLiteral(R"({"phone":"%1","type":"login"})").arg(phone).toStdString(),
                          "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(first.printedLine(QStringLiteral("验证码 %1:").arg(phone)).isEmpty());
  }
}

// Two services on one state folder would make two users of one id and
// spend one voucher twice: the second says the folder is in use and ends,
// having changed nothing in it; the first keeps serving from it.
TEST(LocalServiceLimits, ASecondServiceOnAStateFolderInUseRefusesToStart) {
  ServiceProcess first;
  ASSERT_TRUE(first.start());
  const QString voucher = first.printedLine(QStringLiteral("兑换码 QEL-"));
  ASSERT_FALSE(voucher.isEmpty());
  const auto stateFiles = [&] {
    QStringList files;
    for (const QFileInfo& f : QDir(first.stateDir()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
      files << f.fileName() + " " + QString::number(f.size()) + " " + f.lastModified().toString(Qt::ISODateWithMs);
    return files;
  };
  const QStringList before = stateFiles();

  ServiceProcess second({"--state-dir", first.stateDir()});
  EXPECT_FALSE(second.start());
  ASSERT_TRUE(second.process().state() == QProcess::NotRunning || second.process().waitForFinished(60000));
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_NE(second.process().exitCode(), 0);
  const QString error = QString::fromUtf8(second.process().readAllStandardError());
  EXPECT_TRUE(error.contains(QStringLiteral("not starting: the state folder %1 is in use by another qel-localservice")
                                 .arg(first.stateDir())))
      << error.toStdString();
  EXPECT_FALSE(QString::fromUtf8(second.process().readAllStandardOutput()).contains(QStringLiteral("兑换码")));
  EXPECT_EQ(stateFiles(), before);

  // The first still signs in and spends its own vouchers.
  const ServiceProcess::User user = first.signIn(QStringLiteral("13500000201"));
  ASSERT_FALSE(user.token.empty());
  const QString code = voucher.section(QLatin1Char(' '), 2, 2).chopped(1);  // "[account] 兑换码 CODE: ..."
  httplib::Client c("127.0.0.1", first.port());
  c.set_read_timeout(20);
  const auto redeemed = c.Post("/user/" + user.account + "/wallet/voucher/" + code.toStdString(),
                               httplib::Headers{{"Authorization", "Bearer " + user.token}}, "", "application/json");
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->status, 200) << redeemed->body;
}

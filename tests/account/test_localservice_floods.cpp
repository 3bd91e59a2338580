// Floods from any local address: idle connections spread over several
// loopback addresses, and requests whose head came whole and whose body
// never comes. A normal request beside them is answered at once, while they
// all still wait: none of them holds a worker. The service's deadlines are
// two minutes here, so a flood that held the workers would hold the request
// that long.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "AccountFixture.h"
#include "ServiceWire.h"

namespace floods {

using Clock = std::chrono::steady_clock;

localservice::Limits patient() {
  localservice::Limits limits;
  limits.requestDeadlineMs = 120000;
  limits.readTimeoutMs = 120000;
  return limits;
}

// Both ends of every connection live in this process: the descriptor limit
// is raised for the test and put back after it.
struct Descriptors {
  rlimit before{};
  bool raised = false;
  explicit Descriptors(rlim_t wanted) {
    if (::getrlimit(RLIMIT_NOFILE, &before) != 0) return;
    if (before.rlim_cur >= wanted) {
      raised = true;
      return;
    }
    if (before.rlim_max < wanted) return;
    rlimit more = before;
    more.rlim_cur = wanted;
    raised = ::setrlimit(RLIMIT_NOFILE, &more) == 0;
  }
  ~Descriptors() { ::setrlimit(RLIMIT_NOFILE, &before); }
};

struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
};

const char* const kAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

// A request sent whole from 127.0.0.1 and its answer, with how long it took;
// empty when none came within the guard.
struct Answer {
  std::string text;
  std::chrono::milliseconds took{};
};
Answer normalRequest(int port) {
  Answer out;
  const int fd = ServiceWire::connectTo(port);
  if (fd < 0) return out;
  const auto started = Clock::now();
  ServiceWire::sendAll(fd, "GET /beside-the-flood HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // A guard only: a flood that held the workers holds this for two minutes.
  pollfd ready{fd, POLLIN, 0};
  char buf[4096];
  if (::poll(&ready, 1, 30000) > 0)
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.text.append(buf, size_t(n));
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  ::close(fd);
  return out;
}

// Whether the server has answered or closed any of them: they must all still wait.
int ended(const std::vector<int>& fds) {
  int n = 0;
  for (int fd : fds) {
    char c;
    const ssize_t got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    n += got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
  return n;
}

}  // namespace floods

using namespace floods;

// Each of four addresses stays within its own cap for the connections that
// may wait at length, and together they are as many as there are workers;
// the rest wait for a second to be refused. Nothing of it takes a worker.
TEST(LocalServiceFloods, IdleConnectionsFromFourAddressesHoldNoWorker) {
  constexpr int kIdle = 4000;
  Descriptors descriptors(2 * kIdle + 512);
  if (!descriptors.raised) GTEST_SKIP() << "the descriptor limit is " << descriptors.before.rlim_max;
  AccountFixture::OwnServer own(QString(), patient());
  ASSERT_TRUE(own.start());
  own.server->script({"GET", "/beside-the-flood", 200, R"({"ok":true})", 0, -1});
  Sockets idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = ServiceWire::connectTo(own.port(), kAddresses[i % 4]);
    ASSERT_GE(fd, 0) << i;
    idle.fds.push_back(fd);
  }
  const Answer answer = normalRequest(own.port());
  EXPECT_EQ(ServiceWire::statusOf(answer.text), 200) << answer.text;
  EXPECT_EQ(ServiceWire::bodyOf(answer.text), R"({"ok":true})");
  RecordProperty("answered_ms", int(answer.took.count()));
  // The first of each address are still waiting: within their caps they may
  // wait two minutes, and nothing let them go to answer the request.
  const std::vector<int> first(idle.fds.begin(), idle.fds.begin() + 16 * 4);
  EXPECT_EQ(ended(first), 0);
}

// Heads that came whole, bodies that never come: from the address every
// local client shares and from four others.
TEST(LocalServiceFloods, StalledBodiesHoldNoWorker) {
  constexpr int kStalled = 1000;
  Descriptors descriptors(2 * kStalled + 512);
  if (!descriptors.raised) GTEST_SKIP() << "the descriptor limit is " << descriptors.before.rlim_max;
  AccountFixture::OwnServer own(QString(), patient());
  ASSERT_TRUE(own.start());
  own.server->script({"GET", "/beside-the-flood", 200, R"({"ok":true})", 0, -1});
  const std::string head =
      "POST /api/user/sms-code HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n";
  Sockets stalled;
  for (int i = 0; i < kStalled; ++i) {
    const int fd = ServiceWire::connectTo(own.port(), i % 5 ? kAddresses[i % 5 - 1] : nullptr);
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(ServiceWire::sendAll(fd, head + "{\"pho"));
    stalled.fds.push_back(fd);
  }
  const Answer answer = normalRequest(own.port());
  EXPECT_EQ(ServiceWire::statusOf(answer.text), 200) << answer.text;
  EXPECT_EQ(ServiceWire::bodyOf(answer.text), R"({"ok":true})");
  RecordProperty("answered_ms", int(answer.took.count()));
  // None of them was answered for it, nor their code sent.
  const std::vector<int> first(stalled.fds.begin(), stalled.fds.begin() + 16 * 5);
  EXPECT_EQ(ended(first), 0);
  EXPECT_TRUE(own.account->lastCode("13800138000").isEmpty());
}

// The bounds on all addresses together: beyond the connections held at
// once a new one is refused as it is accepted, and beyond those that may
// wait at length one is given only the grace to send its request.
TEST(LocalServiceFloods, ConnectionsOfAllAddressesAreBoundedToo) {
  localservice::Limits limits = patient();
  limits.connections = 4;
  limits.openConnections = 8;
  AccountFixture::OwnServer own(QString(), limits);
  ASSERT_TRUE(own.start());
  own.server->script({"GET", "/beside-the-flood", 200, R"({"ok":true})", 0, -1});
  // Each from an address of its own, far within its address's cap.
  Sockets idle;
  for (int i = 0; i < 8; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    const int fd = ServiceWire::connectTo(own.port(), from.c_str());
    ASSERT_GE(fd, 0) << i;
    idle.fds.push_back(fd);
  }
  // The ninth is told at once, before it sends anything.
  const int ninth = ServiceWire::connectTo(own.port(), "127.0.1.9");
  ASSERT_GE(ninth, 0);
  std::string refused;
  char buf[4096];
  for (ssize_t n; (n = ::recv(ninth, buf, sizeof buf, 0)) > 0;) refused.append(buf, size_t(n));
  ::close(ninth);
  EXPECT_EQ(ServiceWire::statusOf(refused), 429) << refused;
  // Of the eight, the four beyond the first are refused once their grace is
  // over (each read waits for it), the first four wait on.
  for (size_t i = 4; i < idle.fds.size(); ++i) {
    std::string answer;
    for (ssize_t n; (n = ::recv(idle.fds[i], buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
    EXPECT_EQ(ServiceWire::statusOf(answer), 429) << i << ": " << answer;
  }
  EXPECT_EQ(ended({idle.fds.begin(), idle.fds.begin() + 4}), 0);
  // With their places free, a request is served beside the four.
  EXPECT_EQ(ServiceWire::statusOf(normalRequest(own.port()).text), 200);
}

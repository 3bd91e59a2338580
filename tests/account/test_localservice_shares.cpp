// How the local service shares what it holds between its clients, over real
// sockets: slow and stalled clients hold no worker, room for bodies goes by a
// fair queue (a newcomer within its share starts at once, a holder beyond its
// own may be cut, one that cannot start in time is told to come back), small
// account and roll requests never wait for uploads' room, and a slow disk
// under the temporary folder holds up only the bodies going to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EnvOverride.h"
#include "RollWire.h"
#include "ServiceWire.h"

// GCC 12 warns for designated initializers that leave members at their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace RollWire;

// Signed uploads that declare a megabyte, send ten bytes and stall, from four
// addresses (as many as there are workers), each opened again as soon as the
// service lets it go: the bodies wait without a worker, so a signed-in
// request beside them is answered at once, and each stalled upload is told
// its time ran out (408) when its pause is over.
TEST_F(RollServiceTest, StalledSignedUploadsFromFourAddressesHoldNoWorker) {
  using Clock = std::chrono::steady_clock;
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const char* const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  constexpr int kStalled = 64;
  const auto openStalled = [&](int i) {
    const int fd = ServiceWire::connectTo(port, from[i % 4]);
    const std::string key = "brimtessa/" + rollId + "/" + picId(i + 1) + ".jpg";
    if (fd >= 0) ServiceWire::sendAll(fd, objectHead(port, sts, "PUT", key) + "Content-Length: 1048576\r\n\r\n0123456789");
    return fd;
  };
  std::vector<int> fds(kStalled);
  for (int i = 0; i < kStalled; ++i) ASSERT_GE(fds[size_t(i)] = openStalled(i), 0) << i;

  // Answers are read, and the connections opened again, as they end.
  std::atomic<bool> done = false;
  std::atomic<int> reopened = 0;
  std::vector<int> firstAnswers;  // the status each first connection ended with
  std::string sample;             // and the whole of one of them
  std::atomic<int> firstAnswered = 0;
  std::thread reopener([&] {
    std::vector<bool> answered(kStalled, false);
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!done && Clock::now() < until) {
      std::vector<pollfd> watched;
      for (int fd : fds) watched.push_back({fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      for (size_t i = 0; i < watched.size(); ++i) {
        if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fds[i], buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
        ::close(fds[i]);
        if (!answered[i]) {
          firstAnswers.push_back(ServiceWire::statusOf(answer));
          if (sample.empty()) sample = answer;
          ++firstAnswered;
        }
        answered[i] = true;
        fds[i] = openStalled(int(i));
        ++reopened;
      }
    }
  });
  // Signed-in requests until every stalled upload has been let go and opened
  // again once: a flood that held the workers holds them for its whole pause.
  long long slowestMs = 0;
  int asked = 0;
  const auto guard = Clock::now() + std::chrono::seconds(60);
  do {
    const auto started = Clock::now();
    const Reply r = call(port, "GET", "/api/brimtessa/rolls", alice.token);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_EQ(r.status, 200) << r.body;
    slowestMs = std::max<long long>(slowestMs, took);
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (firstAnswered < kStalled && Clock::now() < guard);
  done = true;
  reopener.join();
  for (int fd : fds) ::close(fd);
  RecordProperty("signed_in_slowest_ms", int(slowestMs));
  std::printf("signed-in requests beside %d stalled uploads: %d asked, the slowest answered in %lld ms\n", kStalled,
              asked, slowestMs);
  EXPECT_LT(slowestMs, 1000);
  EXPECT_GE(reopened, kStalled);
  ASSERT_EQ(firstAnswers.size(), size_t(kStalled));
  for (int status : firstAnswers) EXPECT_EQ(status, 408);
  // In the storage's form, as every refusal under its keys.
  EXPECT_EQ(headerIn(sample, "Content-Type"), "application/xml") << sample;
  EXPECT_NE(ServiceWire::bodyOf(sample).find("<Code>RequestTimeout</Code>"), std::string::npos) << sample;
  EXPECT_FALSE(service->store->hasObject(QString::fromStdString("brimtessa/" + rollId + "/" + picId(1) + ".jpg")));
}

// Three hundred clients from one address ask for a 32 MiB object through
// small receive buffers; half read it at about 50 KB/s, half never. The
// answers go out from the waiting room as they read, so none holds a worker,
// and another user's signed-in request and upload from another address are
// answered within a second.
TEST_F(RollServiceTest, SlowReadersOfLargeObjectsHoldNoWorker) {
  const TwoRolls rolls = twoRolls();
  const Sts& sts = rolls.aliceSts;
  const std::string key = "brimtessa/" + rolls.alice + "/" + picId(1) + ".jpg";
  const auto stored = sendObject(port, sts, {.key = key, .body = std::string(ObjectStore::kMaxObjectBytes, 'o')});
  ASSERT_TRUE(stored) << httplib::to_string(stored.error());
  ASSERT_EQ(stored->status, 200) << stored->body;

  constexpr int kClients = 300;
  std::vector<int> fds;
  const std::string get = objectHead(port, sts, "GET", key) + "\r\n";
  for (int i = 0; i < kClients; ++i) {
    const int fd = slowReader(port, "127.0.0.2", get);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  // The even ones are read, a kilobyte every 20 ms.
  std::atomic<bool> done = false;
  std::atomic<long long> read = 0;
  std::atomic<int> readersAnswered = 0;
  std::thread reader([&] {
    std::vector<bool> answered(fds.size(), false);
    char buf[1024];
    while (!done) {
      for (size_t i = 0; i < fds.size(); i += 2)
        if (const ssize_t n = ::recv(fds[i], buf, sizeof buf, 0); n > 0) {
          read += n;
          if (!answered[i]) ++readersAnswered;
          answered[i] = true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Every one of them has its answer coming: the flood is whole.
  const auto flooded = std::chrono::steady_clock::now();
  const auto answering = [&] {
    int n = readersAnswered;
    char c;
    for (size_t i = 1; i < fds.size(); i += 2) n += ::recv(fds[i], &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    return n;
  };
  while (answering() < kClients && msSince(flooded) < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int answered = answering();

  const auto start = std::chrono::steady_clock::now();
  const Reply wallet = call(port, "GET", "/user/" + rolls.bob.account + "/wallet", rolls.bob.token);
  const long long walletMs = msSince(start);
  const TimedUpload upload = timedUpload(port, rolls.bobSts, rolls.bobKey(), 100 * 1024);
  done = true;
  reader.join();
  for (int fd : fds) ::close(fd);
  RecordProperty("wallet_ms", int(walletMs));
  RecordProperty("upload_ms", int(upload.answeredMs));
  std::printf("beside %d slow readers of a 32 MiB object (%d answering, %lld bytes read): wallet in %lld ms, "
              "a 100 KB upload in %lld ms\n",
              kClients, answered, read.load(), walletMs, upload.answeredMs);
  EXPECT_EQ(answered, kClients);
  EXPECT_EQ(wallet.status, 200) << wallet.body;
  EXPECT_LT(walletMs, 1000);
  EXPECT_EQ(upload.status, 200);
  EXPECT_LT(upload.answeredMs, 1000);
}

// One user's uploads that declare 32 MiB and stall take the room there is,
// and one more waits for room, unanswered, rather than being turned away.
// Another user's upload still starts at once: the room is cut from the first
// user's latest upload, which is told to come back (503, Retry-After); once
// the other upload is done, the one that waited gets its room.
TEST_F(RollServiceTest, StalledUploadsTakeTheRoomThereIsAndAnotherUserStillStartsAtOnce) {
  const TwoRolls rolls = twoRolls();
  const size_t kDeclared = size_t(ObjectStore::kMaxObjectBytes);
  const int kRoom = int(localservice::Limits{}.bodiesInFlightBytes / kDeclared);
  std::vector<std::unique_ptr<ServiceWire::Connection>> stalled;
  const auto stall = [&](int i) {
    stalled.push_back(std::make_unique<ServiceWire::Connection>(port));
    const std::string key = "brimtessa/" + rolls.alice + "/" + picId(i + 1) + ".jpg";
    return stalled.back()->send(objectHead(port, rolls.aliceSts, "PUT", key) + "Content-Length: " +
                                std::to_string(kDeclared) + "\r\nExpect: 100-continue\r\n\r\n");
  };
  for (int i = 0; i < kRoom; ++i) {
    ASSERT_TRUE(stall(i));
    ASSERT_EQ(stalled.back()->answer(), "HTTP/1.1 100 Continue\r\n\r\n") << i;
  }
  ASSERT_TRUE(stall(kRoom));
  EXPECT_FALSE(stalled.back()->heardWithin(300));

  const TimedUpload upload = timedUpload(port, rolls.bobSts, rolls.bobKey(), 100 * 1024);
  RecordProperty("upload_started_ms", int(upload.startedMs));
  std::printf("beside %d stalled 32 MiB uploads of another user: a 100 KB upload started in %lld ms, answered in %lld ms\n",
              kRoom + 1, upload.startedMs, upload.answeredMs);
  EXPECT_EQ(upload.status, 200);
  EXPECT_GE(upload.startedMs, 0);
  EXPECT_LT(upload.answeredMs, 1000);
  const std::string cut = stalled[size_t(kRoom - 1)]->answer();
  EXPECT_EQ(ServiceWire::statusOf(cut), 503) << cut;
  EXPECT_NE(cut.find("Retry-After: 1\r\n"), std::string::npos) << cut;
  EXPECT_NE(cut.find("<Code>"), std::string::npos) << cut;
  for (int i = 0; i < kRoom - 1; ++i) EXPECT_FALSE(stalled[size_t(i)]->heardWithin(0)) << i;
  EXPECT_EQ(stalled.back()->answer(), "HTTP/1.1 100 Continue\r\n\r\n");
}

// A user whose stalled uploads hold all the room they may still has its
// roll requests answered at once, whether their bodies come with their heads
// (they need no room) or after "100 Continue" (small bodies have room of
// their own).
TEST_F(RollServiceTest, RollRequestsNeverWaitForTheUploadsRoom) {
  const std::string uploadsRoll = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, uploadsRoll);
  const int kStalled = int(localservice::Limits{}.bodiesInFlightBytes / ObjectStore::kMaxObjectBytes) + 1;
  std::vector<std::unique_ptr<ServiceWire::Connection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<ServiceWire::Connection>(port));
    const std::string key = "brimtessa/" + uploadsRoll + "/" + picId(i + 1) + ".jpg";
    ASSERT_TRUE(stalled.back()->send(objectHead(port, sts, "PUT", key) + "Content-Length: " +
                                     std::to_string(ObjectStore::kMaxObjectBytes) + "\r\nExpect: 100-continue\r\n\r\n"));
    // Taken in (or told to wait) before the next.
    stalled.back()->heardWithin(300);
  }
  giveTickets(*service, alice, 2);
  for (const bool continued : {false, true}) {
    SCOPED_TRACE(continued ? "its body after 100 Continue" : "its body with its head");
    const std::string rollId = createRoll(*service, alice);
    const auto start = std::chrono::steady_clock::now();
    const std::string head = "POST " + rollPath(rollId, "/delete") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                             alice.token + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n";
    ServiceWire::Connection c(port);
    std::string answer;
    if (continued) {
      ASSERT_TRUE(c.send(head + "Expect: 100-continue\r\n\r\n"));
      ASSERT_EQ(c.answer(), "HTTP/1.1 100 Continue\r\n\r\n");
      ASSERT_TRUE(c.send("{}"));
    } else {
      ASSERT_TRUE(c.send(head + "\r\n{}"));
    }
    answer = c.answer();
    EXPECT_EQ(ServiceWire::statusOf(answer), 200) << answer;
    EXPECT_LT(msSince(start), 1000);
  }
}

// One user's hundred uploads at once, each held three seconds on its worker
// (a busy disk): that user runs a few of them at a time, and another user's
// upload takes the next free worker, without waiting behind them.
TEST_F(RollServiceTest, OneUsersFloodOfUploadsLeavesOthersAWorker) {
  const TwoRolls rolls = twoRolls();
  localservice::Fault slowDisk;
  slowDisk.method = "PUT";
  slowDisk.pathPrefix = "/brimtessa/" + rolls.alice + "/";
  slowDisk.delayMs = 3000;
  slowDisk.times = -1;
  service->server->script(slowDisk);
  constexpr int kFlood = 100;
  constexpr size_t kBytes = 100 * 1024;
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = ServiceWire::connectTo(port);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
    const std::string key = "brimtessa/" + rolls.alice + "/" + picId(i + 1) + ".jpg";
    ASSERT_TRUE(ServiceWire::sendAll(fd, objectHead(port, rolls.aliceSts, "PUT", key) + "Content-Length: " +
                                             std::to_string(kBytes) + "\r\n\r\n" + std::string(kBytes, 'a')));
  }
  // The flood holds the workers it may have.
  const auto flooded = std::chrono::steady_clock::now();
  // Alone, a party may run a quarter of the workers.
  const int share = localservice::Limits{}.workers / 4;
  while (service->server->delayedRequests() < share && msSince(flooded) < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int held = service->server->delayedRequests();
  const TimedUpload upload = timedUpload(port, rolls.bobSts, rolls.bobKey(), 100 * 1024);
  const int heldBeside = service->server->delayedRequests();
  service->server->clearFaults();
  for (int fd : flood) ::close(fd);
  RecordProperty("upload_ms", int(upload.answeredMs));
  std::printf("beside %d uploads of another user (%d on workers): a 100 KB upload started in %lld ms, answered in %lld ms\n",
              kFlood, held, upload.startedMs, upload.answeredMs);
  EXPECT_EQ(held, share);
  EXPECT_LE(heldBeside, share);
  EXPECT_EQ(upload.status, 200);
  EXPECT_LT(upload.answeredMs, 1000);
}

// Stalled uploads of the largest objects, two from each account at each
// address, opened again as they end: whether four accounts hold them from
// the other user's own address or one account from nineteen addresses, they
// are one party per account, and the other user's wallet and 100 KB upload
// are answered within a second.
TEST_F(RollServiceTest, StalledUploadsOfManyAccountsOrAddressesLeaveOthersRoom) {
  struct Case {
    const char* what;
    int accounts;
    std::vector<std::string> addresses;  // empty: 127.0.0.1
  } cases[] = {
      {"four accounts at the other user's address", 4, {""}},
      {"one account at nineteen addresses", 1, {}},
  };
  for (int i = 2; i <= 20; ++i) cases[1].addresses.push_back("127.0.0." + std::to_string(i));
  localservice::Limits limits;
  // Each stall is let go, and opened again, within the test's few seconds.
  limits.requestDeadlineMs = 2000;
  limits.readTimeoutMs = 2000;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QTemporaryDir own;
    Service shared(own.path(), limits);
    ASSERT_TRUE(shared.start());
    const int sharedPort = shared.port();
    std::vector<StalledUploads::Upload> uploads;
    for (int a = 0; a < k.accounts; ++a) {
      const User user = signIn(shared, QStringLiteral("1390000010%1").arg(a));
      const std::string rollId = createRoll(shared, user);
      const Sts sts = stsFor(shared, user, rollId);
      int n = 0;
      for (const std::string& from : k.addresses)
        for (int j = 0; j < 2; ++j)
          uploads.push_back({from, objectHead(sharedPort, sts, "PUT", "brimtessa/" + rollId + "/" + picId(++n) + ".jpg") +
                                       "Content-Length: " + std::to_string(ObjectStore::kMaxObjectBytes) + "\r\n\r\n"});
    }
    const User other = signIn(shared, QStringLiteral("13900000199"));
    const std::string otherRoll = createRoll(shared, other);
    const Sts otherSts = stsFor(shared, other, otherRoll);
    const std::string otherKey = "brimtessa/" + otherRoll + "/" + picId(1) + ".jpg";

    StalledUploads stalled(sharedPort, uploads);
    long long slowestWallet = 0, slowestUpload = 0;
    int asked = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Until every stalled upload has been let go and opened again once.
    do {
      const auto start = std::chrono::steady_clock::now();
      const Reply wallet = call(sharedPort, "GET", "/user/" + other.account + "/wallet", other.token);
      slowestWallet = std::max(slowestWallet, msSince(start));
      EXPECT_EQ(wallet.status, 200) << wallet.body;
      const TimedUpload upload = timedUpload(sharedPort, otherSts, otherKey, 100 * 1024);
      slowestUpload = std::max(slowestUpload, upload.answeredMs);
      EXPECT_EQ(upload.status, 200);
      ++asked;
    } while ((!stalled.everyOneLetGo() || asked < 3) && std::chrono::steady_clock::now() < guard);
    std::printf("%s: %zu stalled uploads (%d told to come back); %d rounds, the slowest wallet %lld ms, "
                "the slowest 100 KB upload %lld ms\n",
                k.what, uploads.size(), stalled.refused(), asked, slowestWallet, slowestUpload);
    EXPECT_TRUE(stalled.everyOneLetGo());
    // The room was contested: some were cut, or could not start in time.
    EXPECT_GT(stalled.refused(), 0);
    EXPECT_LT(slowestWallet, 1000);
    EXPECT_LT(slowestUpload, 1000);
  }
}

// Bodies going to a temporary folder whose writes each take 50 ms (a FUSE
// file system of the test's own) slow only themselves: beside one user's
// eight 4 MiB uploads, each sent again as it ends, another user's wallet and
// 100 KB upload are answered within a second, and each slow upload within
// its deadline, stored or told to come back.
TEST_F(RollServiceTest, BodiesGoingToASlowDiskHoldUpOnlyThemselves) {
  QTemporaryDir own;
  SlowDisk disk(own.path(), 50);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  EnvOverride temporary("TMPDIR", disk.mountPoint());
  localservice::Limits limits;
  limits.requestDeadlineMs = 3000;
  limits.readTimeoutMs = 3000;
  Service slow(own.path() + "/state", limits);
  ASSERT_TRUE(slow.start());
  const int slowPort = slow.port();
  const User carol = signIn(slow, "13900000003");
  const std::string carolRoll = createRoll(slow, carol);
  const Sts carolSts = stsFor(slow, carol, carolRoll);
  const User dave = signIn(slow, "13900000004");
  const std::string daveRoll = createRoll(slow, dave);
  const Sts daveSts = stsFor(slow, dave, daveRoll);

  constexpr int kUploads = 8;
  // More than the disk can take within their deadline.
  constexpr size_t kBytes = 4 * 1024 * 1024;
  std::atomic<bool> done = false;
  std::atomic<long long> sent = 0;
  std::atomic<int> answered = 0, stored = 0, slowestMs = 0;
  std::mutex unexpectedMutex;
  std::vector<std::string> unexpected;
  std::vector<std::thread> flood;
  for (int i = 0; i < kUploads; ++i)
    flood.emplace_back([&, i] {
      const std::string head = objectHead(slowPort, carolSts, "PUT", "brimtessa/" + carolRoll + "/" + picId(i + 1) + ".jpg") +
                               "Content-Length: " + std::to_string(kBytes) + "\r\nConnection: close\r\n\r\n";
      const std::string chunk(64 * 1024, 'c');
      while (!done) {
        const int fd = ServiceWire::connectTo(slowPort);
        if (fd < 0) break;
        const auto start = std::chrono::steady_clock::now();
        bool whole = ServiceWire::sendAll(fd, head);
        for (size_t n = 0; whole && n < kBytes; n += chunk.size()) {
          whole = ServiceWire::sendAll(fd, chunk);
          sent += whole ? chunk.size() : 0;
        }
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
        ::close(fd);
        const int status = ServiceWire::statusOf(answer);
        ++answered;
        stored += status == 200;
        int took = int(msSince(start)), was = slowestMs;
        while (took > was && !slowestMs.compare_exchange_weak(was, took)) {
        }
        if (status != 200 && status != 503) {
          std::lock_guard lock(unexpectedMutex);
          unexpected.push_back(answer.substr(0, 300));
        }
      }
    });
  // The flood's bodies are going to the disk.
  const auto flooded = std::chrono::steady_clock::now();
  while (sent < static_cast<long long>(kBytes) * 2 && msSince(flooded) < 30000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  long long slowestWallet = 0, slowestUpload = 0;
  int asked = 0;
  const std::string daveKey = "brimtessa/" + daveRoll + "/" + picId(1) + ".jpg";
  do {
    const auto start = std::chrono::steady_clock::now();
    const Reply wallet = call(slowPort, "GET", "/user/" + dave.account + "/wallet", dave.token);
    slowestWallet = std::max(slowestWallet, msSince(start));
    EXPECT_EQ(wallet.status, 200) << wallet.body;
    const TimedUpload upload = timedUpload(slowPort, daveSts, daveKey, 100 * 1024);
    slowestUpload = std::max(slowestUpload, upload.answeredMs);
    EXPECT_EQ(upload.status, 200);
    ++asked;
  } while ((answered < kUploads || asked < 3) && msSince(flooded) < 60000);
  done = true;
  for (std::thread& t : flood) t.join();
  std::printf("beside %d uploads of 4 MiB to a disk whose writes take 50 ms (%d answered, %d stored, the slowest in "
              "%d ms): %d rounds, the slowest wallet %lld ms, the slowest 100 KB upload %lld ms\n",
              kUploads, answered.load(), stored.load(), slowestMs.load(), asked, slowestWallet, slowestUpload);
  EXPECT_GE(answered, kUploads);
  for (const std::string& answer : unexpected) ADD_FAILURE() << answer;
  // Their deadline holds, however slow the disk.
  EXPECT_LT(slowestMs, limits.requestDeadlineMs + 1000);
  EXPECT_LT(slowestWallet, 1000);
  EXPECT_LT(slowestUpload, 1000);
}

// Beside eight parties (accounts at addresses of their own) taking all the
// room they can with stalled uploads, two of the largest objects each let go
// and opened again in step, or eight each of 32, 16 ... 1/4 MiB so that each
// holds as much as it is let: another user's wallet and 100 KB upload are
// answered within a second every time, and a 10 MiB picture is stored within
// one request deadline (a fair share is then 256 MiB / 9, about 28 MiB, so
// its room is cut from them).
TEST_F(RollServiceTest, BesideEightPartiesTakingAllTheRoomAnotherUserIsServedInTime) {
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* what;
    std::vector<std::size_t> lengths;  // of each party's stalled uploads
  } cases[] = {
      {"eight parties holding two each, in step", {32 * kMiB, 32 * kMiB}},
      {"eight greedy parties",
       {32 * kMiB, 16 * kMiB, 8 * kMiB, 4 * kMiB, 2 * kMiB, kMiB, kMiB / 2, kMiB / 4}},
  };
  localservice::Limits limits;
  // The stalls end, and are opened again, within the test's few seconds.
  limits.requestDeadlineMs = 3000;
  limits.readTimeoutMs = 3000;
  constexpr int kParties = 8;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QTemporaryDir own;
    Service shared(own.path(), limits);
    ASSERT_TRUE(shared.start());
    const int sharedPort = shared.port();
    std::vector<StalledUploads::Upload> uploads;
    for (int a = 0; a < kParties; ++a) {
      const User user = signIn(shared, QStringLiteral("1390000020%1").arg(a));
      const std::string rollId = createRoll(shared, user);
      const Sts sts = stsFor(shared, user, rollId);
      for (std::size_t j = 0; j < k.lengths.size(); ++j)
        uploads.push_back({"127.0.0." + std::to_string(30 + a),
                           objectHead(sharedPort, sts, "PUT", "brimtessa/" + rollId + "/" + picId(int(j) + 1) + ".jpg") +
                               "Content-Length: " + std::to_string(k.lengths[j]) + "\r\n\r\n"});
    }
    const User other = signIn(shared, QStringLiteral("13900000299"));
    const std::string otherRoll = createRoll(shared, other);
    const Sts otherSts = stsFor(shared, other, otherRoll);

    StalledUploads stalled(sharedPort, uploads);
    long long slowestWallet = 0, slowestUpload = 0, slowestPicture = 0;
    int asked = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Until every stalled upload has been let go and opened again once.
    do {
      const auto start = std::chrono::steady_clock::now();
      const Reply wallet = call(sharedPort, "GET", "/user/" + other.account + "/wallet", other.token);
      slowestWallet = std::max(slowestWallet, msSince(start));
      EXPECT_EQ(wallet.status, 200) << wallet.body;
      const TimedUpload upload =
          timedUpload(sharedPort, otherSts, "brimtessa/" + otherRoll + "/" + picId(1) + ".jpg", 100 * 1024);
      slowestUpload = std::max(slowestUpload, upload.answeredMs);
      EXPECT_EQ(upload.status, 200);
      const TimedUpload picture =
          timedUpload(sharedPort, otherSts, "brimtessa/" + otherRoll + "/" + picId(2) + ".jpg", 10 * 1024 * 1024);
      slowestPicture = std::max(slowestPicture, picture.answeredMs);
      EXPECT_EQ(picture.status, 200);
      ++asked;
    } while ((!stalled.everyOneLetGo() || asked < 3) && std::chrono::steady_clock::now() < guard);
    std::printf("%s: %zu stalled uploads (%d told to come back); %d rounds, the slowest wallet %lld ms, "
                "100 KB upload %lld ms, 10 MiB picture %lld ms\n",
                k.what, uploads.size(), stalled.refused(), asked, slowestWallet, slowestUpload, slowestPicture);
    EXPECT_TRUE(stalled.everyOneLetGo());
    EXPECT_LT(slowestWallet, 1000);
    EXPECT_LT(slowestUpload, 1000);
    EXPECT_LT(slowestPicture, limits.requestDeadlineMs);
  }
}

// A temporary folder whose closes take a second each (a FUSE file system of
// the test's own, as one that syncs on close): beside one user's eight 4 MiB
// uploads, each stalling once its first 256 KiB went there and opened again as
// it ends, another user's wallet and 100 KB upload (whose body goes there
// too) are answered within a second every time, and every stalled upload is
// told so by its deadline. The bodies' files are made, written and closed by
// the body writers, never by the thread that answers everyone.
TEST_F(RollServiceTest, ASlowCloseUnderTheTemporaryFolderHoldsUpNobody) {
  QTemporaryDir own;
  SlowDisk disk(own.path(), 0, 1000);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  EnvOverride temporary("TMPDIR", disk.mountPoint());
  localservice::Limits limits;
  limits.requestDeadlineMs = 3000;
  limits.readTimeoutMs = 3000;
  Service slow(own.path() + "/state", limits);
  ASSERT_TRUE(slow.start());
  const int slowPort = slow.port();
  const User carol = signIn(slow, "13900000003");
  const std::string carolRoll = createRoll(slow, carol);
  const Sts carolSts = stsFor(slow, carol, carolRoll);
  const User dave = signIn(slow, "13900000004");
  const std::string daveRoll = createRoll(slow, dave);
  const Sts daveSts = stsFor(slow, dave, daveRoll);

  constexpr int kUploads = 8;
  std::atomic<bool> done = false;
  std::atomic<int> answered = 0, slowestMs = 0;
  std::mutex unexpectedMutex;
  std::vector<std::string> unexpected;
  std::vector<std::thread> stallers;
  for (int i = 0; i < kUploads; ++i)
    stallers.emplace_back([&, i] {
      const std::string key = "brimtessa/" + carolRoll + "/" + picId(i + 1) + ".jpg";
      while (!done) {
        const auto start = std::chrono::steady_clock::now();
        ServiceWire::Connection c(slowPort);
        // Its deadline counts from the accept: signed now, sent at once.
        if (!c.send(objectHead(slowPort, carolSts, "PUT", key) + "Content-Length: 4194304\r\nExpect: 100-continue\r\n\r\n"))
          break;
        std::string answer = c.answer();
        if (answer == "HTTP/1.1 100 Continue\r\n\r\n") {
          c.send(std::string(256 * 1024, 'c'));
          answer = c.answer();
        }
        const int took = int(msSince(start));
        for (int was = slowestMs; took > was && !slowestMs.compare_exchange_weak(was, took);) {
        }
        ++answered;
        const int status = ServiceWire::statusOf(answer);
        if (status != 408 && status != 503) {
          std::lock_guard lock(unexpectedMutex);
          unexpected.push_back(answer.substr(0, 300));
        }
      }
    });
  long long slowestWallet = 0, slowestUpload = 0;
  int asked = 0;
  const std::string daveKey = "brimtessa/" + daveRoll + "/" + picId(1) + ".jpg";
  const auto started = std::chrono::steady_clock::now();
  // Until each stalled upload has ended twice, its first file closing while the next comes.
  do {
    const auto start = std::chrono::steady_clock::now();
    const Reply wallet = call(slowPort, "GET", "/user/" + dave.account + "/wallet", dave.token);
    slowestWallet = std::max(slowestWallet, msSince(start));
    EXPECT_EQ(wallet.status, 200) << wallet.body;
    const TimedUpload upload = timedUpload(slowPort, daveSts, daveKey, 100 * 1024);
    slowestUpload = std::max(slowestUpload, upload.answeredMs);
    EXPECT_EQ(upload.status, 200);
    ++asked;
    // A person's pace: each upload leaves a file to close, a second each.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while ((answered < 2 * kUploads || asked < 3) && msSince(started) < 60000);
  done = true;
  for (std::thread& t : stallers) t.join();
  std::printf("beside %d stalled uploads to a folder whose closes take a second (%d answered, the slowest in %d ms): "
              "%d rounds, the slowest wallet %lld ms, the slowest 100 KB upload %lld ms\n",
              kUploads, answered.load(), slowestMs.load(), asked, slowestWallet, slowestUpload);
  EXPECT_GE(answered, 2 * kUploads);
  for (const std::string& answer : unexpected) ADD_FAILURE() << answer;
  EXPECT_LE(slowestMs, limits.requestDeadlineMs + 500);
  EXPECT_LT(slowestWallet, 1000);
  EXPECT_LT(slowestUpload, 1000);
}

// What a GET sent on `fd` (a slow reader's socket) is answered: its status and
// body, read as fast as they come; 0 when it did not come whole in time.
struct Fetched {
  int status = 0;
  std::string body;
};
Fetched fetchWhole(int fd) {
  std::string answer;
  std::size_t whole = std::string::npos;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < guard) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, size_t(n));
    const std::size_t end = answer.find("\r\n\r\n");
    if (whole == std::string::npos && end != std::string::npos)
      whole = end + 4 + std::stoull("0" + headerIn(answer, "Content-Length"));
    if (answer.size() >= whole) break;
  }
  ::close(fd);
  if (whole == std::string::npos || answer.size() < whole) return {};
  return {ServiceWire::statusOf(answer), answer.substr(answer.find("\r\n\r\n") + 4)};
}

// Objects whose reads take a second each (a FUSE file system of the test's own
// under one user's roll, its files and their notes as they were): beside eight
// GETs of that user's 1 MiB picture, each asked again as it ends, another
// user's wallet, 100 KB upload and GET of its own 1 MiB picture (from the
// same address as the slow GETs: the readers go by the signer, not the
// address) are answered within a second every time, and every GET is
// answered whole. The picture's bytes are read by threads that only read
// files, never by the thread that answers everyone.
TEST_F(RollServiceTest, ASlowReadUnderTheObjectsHoldsUpNobody) {
  QTemporaryDir own;
  std::optional<SlowDisk> disk;
  localservice::Limits limits;
  limits.requestDeadlineMs = 3000;
  limits.readTimeoutMs = 3000;
  Service slow(own.path() + "/state", limits);
  ASSERT_TRUE(slow.start());
  const int slowPort = slow.port();
  const User carol = signIn(slow, "13900000003");
  const std::string carolRoll = createRoll(slow, carol);
  const Sts carolSts = stsFor(slow, carol, carolRoll);
  const User dave = signIn(slow, "13900000004");
  const std::string daveRoll = createRoll(slow, dave);
  const Sts daveSts = stsFor(slow, dave, daveRoll);
  std::string picture(1024 * 1024, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 7 + i / 4096);
  const std::string key = "brimtessa/" + carolRoll + "/" + picId(1) + ".jpg";
  const auto stored = sendObject(slowPort, carolSts, {.key = key, .body = picture});
  ASSERT_TRUE(stored) << httplib::to_string(stored.error());
  ASSERT_EQ(stored->status, 200) << stored->body;
  const std::string davePicture = "brimtessa/" + daveRoll + "/" + picId(2) + ".jpg";
  const auto daveStored = sendObject(slowPort, daveSts, {.key = davePicture, .body = picture});
  ASSERT_TRUE(daveStored) << httplib::to_string(daveStored.error());
  ASSERT_EQ(daveStored->status, 200) << daveStored->body;
  // The roll's folder is the slow disk from now on.
  const QString rollFolder = own.path() + "/state/objects/brimtessa/" + QString::fromStdString(carolRoll);
  const QString backing = own.path() + "/backing";
  const QString name = QString::fromStdString(picId(1)) + ".jpg";
  ASSERT_TRUE(QDir().mkpath(backing));
  ASSERT_EQ(::rename(QFile::encodeName(rollFolder + "/" + name).constData(),
                     QFile::encodeName(backing + "/" + name).constData()),
            0);
  disk.emplace(backing, rollFolder, 0, 0, 1000);
  if (!disk->mounted()) GTEST_SKIP() << disk->whyNot();
  const std::string get = objectHead(slowPort, carolSts, "GET", key) + "Connection: close\r\n\r\n";
  const auto firstAsked = std::chrono::steady_clock::now();
  const Fetched first = fetchWhole(slowReader(slowPort, "127.0.0.2", get));
  const long long firstMs = msSince(firstAsked);
  ASSERT_EQ(first.status, 200);
  ASSERT_TRUE(first.body == picture);
  // The disk is as slow as it says.
  EXPECT_GE(firstMs, 1000);

  constexpr int kReaders = 8;
  std::atomic<bool> done = false;
  std::atomic<int> answered = 0;
  std::mutex wrongMutex;
  std::vector<std::string> wrong;
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&] {
      while (!done) {
        const int fd = slowReader(slowPort, "127.0.0.2", objectHead(slowPort, carolSts, "GET", key) +
                                                             "Connection: close\r\n\r\n");
        if (fd < 0) break;
        const auto start = std::chrono::steady_clock::now();
        const Fetched fetched = fetchWhole(fd);
        if (fetched.status != 200 || fetched.body != picture) {
          std::lock_guard lock(wrongMutex);
          wrong.push_back("status " + std::to_string(fetched.status) + ", " + std::to_string(fetched.body.size()) +
                          " bytes after " + std::to_string(msSince(start)) + " ms");
        }
        ++answered;
      }
    });
  long long slowestWallet = 0, slowestUpload = 0, slowestGet = 0;
  int asked = 0;
  const std::string daveKey = "brimtessa/" + daveRoll + "/" + picId(1) + ".jpg";
  const auto started = std::chrono::steady_clock::now();
  do {
    auto start = std::chrono::steady_clock::now();
    const Reply wallet = call(slowPort, "GET", "/user/" + dave.account + "/wallet", dave.token);
    slowestWallet = std::max(slowestWallet, msSince(start));
    EXPECT_EQ(wallet.status, 200) << wallet.body;
    const TimedUpload upload = timedUpload(slowPort, daveSts, daveKey, 100 * 1024);
    slowestUpload = std::max(slowestUpload, upload.answeredMs);
    EXPECT_EQ(upload.status, 200);
    start = std::chrono::steady_clock::now();
    // Read as the slow GETs are: little at a time, so most of it goes by the readers.
    const Fetched got = fetchWhole(
        slowReader(slowPort, "127.0.0.2", objectHead(slowPort, daveSts, "GET", davePicture) + "Connection: close\r\n\r\n"));
    slowestGet = std::max(slowestGet, msSince(start));
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == picture) << got.body.size() << " bytes";
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while ((answered < kReaders || asked < 3) && msSince(started) < 60000);
  done = true;
  for (std::thread& t : readers) t.join();
  std::printf("beside %d GETs of a 1 MiB picture whose reads take a second (the first in %lld ms, %d answered): %d "
              "rounds, the slowest wallet %lld ms, the slowest 100 KB upload %lld ms, the slowest GET of another "
              "user's 1 MiB picture %lld ms\n",
              kReaders, firstMs, answered.load(), asked, slowestWallet, slowestUpload, slowestGet);
  EXPECT_GE(answered, kReaders);
  for (const std::string& w : wrong) ADD_FAILURE() << "a GET of the picture: " << w;
  EXPECT_LT(slowestWallet, 1000);
  EXPECT_LT(slowestUpload, 1000);
  EXPECT_LT(slowestGet, 1000);
}

// An object's file that ends before the length its answer promised (cut
// short on the disk while it is sent) ends the connection as soon as the
// read comes short: the client sees it closed before the length, not held
// open until the answer's deadline.
TEST_F(RollServiceTest, AnAnswersFileCutShortEndsItsConnection) {
  const TwoRolls rolls = twoRolls();
  const std::string key = "brimtessa/" + rolls.alice + "/" + picId(1) + ".jpg";
  constexpr std::size_t kBytes = 8 * 1024 * 1024;
  const auto stored = sendObject(port, rolls.aliceSts, {.key = key, .body = std::string(kBytes, 'o')});
  ASSERT_TRUE(stored) << httplib::to_string(stored.error());
  ASSERT_EQ(stored->status, 200) << stored->body;
  const int fd = slowReader(port, "127.0.0.2", objectHead(port, rolls.aliceSts, "GET", key) + "\r\n");
  ASSERT_GE(fd, 0);
  std::string answer;
  char buf[65536];
  // Its head came: the rest is on its way as it is read.
  const auto asked = std::chrono::steady_clock::now();
  while (answer.find("\r\n\r\n") == std::string::npos && msSince(asked) < 20000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, size_t(n));
  }
  ASSERT_EQ(ServiceWire::statusOf(answer), 200) << answer.substr(0, 300);
  const std::string file = dir.path().toStdString() + "/objects/" + key;
  ASSERT_EQ(::truncate(file.c_str(), 1024 * 1024), 0) << file;
  const auto cut = std::chrono::steady_clock::now();
  bool ended = false;
  while (!ended && msSince(cut) < 20000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    if (n > 0) answer.append(buf, size_t(n));
  }
  const long long endedMs = msSince(cut);
  ::close(fd);
  EXPECT_TRUE(ended) << answer.size() << " bytes in " << endedMs << " ms";
  EXPECT_LT(endedMs, 5000);
  EXPECT_LT(answer.size() - answer.find("\r\n\r\n") - 4, kBytes);
}

#pragma GCC diagnostic pop

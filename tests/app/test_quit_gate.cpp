// The quit's gate: a quit asked while work that must land is on its way is
// held with the event loop running, and goes through when the work has
// landed, at the one bound, or at a second quit; and the application's two
// holders (the roll syncs, the token store) share that one bound.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "RollBackendFakes.h"
#include "TestSupport.h"
#include "account/session/TokenStore.h"
#include "account/session/TokenStoreKeychain.h"
#include "platform/QuitGate.h"
#include "roll/client/RollIndexImages.h"
#include "roll/session/RollSyncRuns.h"
#include "roll/session/RollSyncState.h"

namespace {

// One holder of the gate the test drives by hand.
struct Holder {
  QObject owner;
  bool busy = true;
  int quitsSeen = 0;  // calls of its onQuit
  void holdOn(QuitGate& gate) {
    gate.hold(&owner, [this] { return busy; }, [this] { ++quitsSeen; });
  }
};

// The gate's answers, and whether the application's loop had ended by then.
struct Watch {
  std::vector<QuitGate::Release> released;
  explicit Watch(QuitGate& gate) {
    QObject::connect(&gate, &QuitGate::released, &context, [this](QuitGate::Release why) { released.push_back(why); });
  }
  QObject context;
};

struct QuitCount : QObject {
  int seen = 0;
  QuitCount() { qApp->installEventFilter(this); }
  ~QuitCount() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Quit && watched == qApp) ++seen;
    return false;
  }
};

// Runs the application's loop with a quit asked at once and `meanwhile`
// called once the quit has come; the exit code (1: only the safety net ended it).
int quitAndRun(std::function<void()> meanwhile = {}) {
  QObject context;
  QTimer::singleShot(0, &context, [] { QCoreApplication::quit(); });
  if (meanwhile) QTimer::singleShot(0, &context, std::move(meanwhile));
  // A safety net only: exit() ends the loop without asking anyone.
  QTimer::singleShot(120000, &context, [] { QCoreApplication::exit(1); });
  return QCoreApplication::exec();
}

}  // namespace

// Held while a holder is busy, however the wait ends: the work lands, the
// holder goes, the bound passes (even while another part of the program
// spins a loop of its own far longer), or the user quits again.
TEST(QuitGate, AQuitIsHeldWhileAHolderIsBusyUntilItLandsGoesOrTheBoundPasses) {
  enum class Then { lands, holderGoes, otherLoopSpins, secondQuit };
  const struct {
    Then then;
    QuitGate::Release why;
  } cases[] = {
      {Then::lands, QuitGate::Release::settled},
      {Then::holderGoes, QuitGate::Release::settled},
      {Then::otherLoopSpins, QuitGate::Release::bound},
      {Then::secondQuit, QuitGate::Release::secondQuit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.then));
    QuitGate gate;
    gate.setBoundForTesting(200);
    Holder idle, working;
    idle.busy = false;
    idle.holdOn(gate);
    auto going = std::make_unique<Holder>();
    going->holdOn(gate);
    working.holdOn(gate);
    if (c.then == Then::holderGoes) working.busy = false;
    Watch watch(gate);
    bool otherLoopRanOut = false;
    bool heldThen = false;

    EXPECT_EQ(quitAndRun([&] {
                heldThen = gate.holding() && watch.released.empty();
                switch (c.then) {
                  case Then::lands:
                    going->busy = false;
                    gate.settled();
                    // Still one busy holder: held on.
                    QTimer::singleShot(0, &watch.context, [&] {
                      EXPECT_TRUE(gate.holding());
                      working.busy = false;
                      gate.settled();
                    });
                    break;
                  case Then::holderGoes:
                    going.reset();
                    break;
                  case Then::otherLoopSpins: {
                    QEventLoop other;
                    QTimer::singleShot(50 * 200, &other, [&] {
                      otherLoopRanOut = true;
                      other.quit();
                    });
                    other.exec();
                    break;
                  }
                  case Then::secondQuit:
                    QCoreApplication::quit();
                    break;
                }
              }),
              0);
    EXPECT_TRUE(heldThen);
    EXPECT_FALSE(otherLoopRanOut) << "the quit waited for another loop past its bound";
    EXPECT_EQ(watch.released, std::vector<QuitGate::Release>{c.why});
    EXPECT_FALSE(gate.holding());
    // Every holder heard of the quit once, busy or not.
    EXPECT_EQ(idle.quitsSeen, 1);
    EXPECT_EQ(working.quitsSeen, 1);
  }
}

// Nobody busy once each has heard of the quit (a holder may cancel what has
// not begun there): the quit is not held at all.
TEST(QuitGate, AQuitWithNothingBusyGoesThroughAtOnce) {
  QuitGate gate;
  Holder cancels;
  gate.hold(&cancels.owner, [&] { return cancels.busy; }, [&] {
    ++cancels.quitsSeen;
    cancels.busy = false;
  });
  Watch watch(gate);
  EXPECT_EQ(quitAndRun(), 0);
  EXPECT_EQ(cancels.quitsSeen, 1);
  EXPECT_TRUE(watch.released.empty());
  EXPECT_FALSE(gate.holding());
}

namespace {

// A keyring that keeps every call until the test answers it.
class KeyringThatWaits : public TokenKeychain {
 public:
  std::vector<std::function<void()>> held;
  void read(Done done) override {
    held.push_back([done] { done({Outcome::notFound, {}, {}}); });
  }
  void write(const QByteArray&, Done done) override {
    held.push_back([done] { done({Outcome::ok, {}, {}}); });
  }
  void remove(Done done) override {
    held.push_back([done] { done({Outcome::notFound, {}, {}}); });
  }
};

}  // namespace

// A picture in flight and a token write on its way, neither ever answering:
// the quit is held once, and goes through when the one bound both log lines
// state has passed, not after one bound per holder.
TEST(QuitGate, TheRollSyncsAndTheTokenStoreShareOneBound) {
  QuitGate& gate = QuitGate::shared();
  TokenStore& store = TokenStore::shared();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return store.settled(); }, 60000));
  auto* keyring = new KeyringThatWaits;
  store.useKeychainForTesting(std::unique_ptr<TokenKeychain>(keyring));
  gate.setBoundForTesting(200);
  // The gate and the store left as the other tests find them, whatever fails.
  const std::shared_ptr<void> restore(nullptr, [&](void*) {
    gate.setBoundForTesting(QuitGate::kBoundMs);
    while (!keyring->held.empty()) {  // an answer may ask the next step
      auto answer = std::move(keyring->held.front());
      keyring->held.erase(keyring->held.begin());
      answer();
    }
    EXPECT_TRUE(store.settled());
    store.useKeychainForTesting(nullptr);
  });
  store.save({"7", QStringLiteral("A-SEVEN"), QStringLiteral("R-SEVEN")});
  ASSERT_EQ(keyring->held.size(), 1u);

  auto backend = std::make_shared<PictureInFlightBackend>();
  RollSyncRuns runs(backend);
  runs.holdQuitWhileRunning();
  RollSyncState& state = runs.attach(QStringLiteral("/s/A"));
  ASSERT_TRUE(state.start(QStringLiteral("/s/A")));
  ASSERT_EQ(backend->inFlight.size(), 1u);

  // Each time the bound passes: was anything settled by then?
  auto* bound = gate.findChild<QTimer*>();
  ASSERT_NE(bound, nullptr);
  QObject context;
  std::vector<bool> bothBusyAtBound;
  QObject::connect(bound, &QTimer::timeout, &context,
                   [&] { bothBusyAtBound.push_back(state.isSyncing.get() && !store.settled()); });
  std::optional<size_t> boundsWhenTheLoopEnded;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context,
                   [&] { boundsWhenTheLoopEnded = bothBusyAtBound.size(); });
  Watch watch(gate);
  TestSupport::LogCapture log;
  // Every quit the application is sent, held or not (the last filter
  // installed sees them first).
  QuitCount quits;

  EXPECT_EQ(quitAndRun(), 0);
  EXPECT_EQ(quits.seen, 2) << "the quit asked and the one let through: held once";
  EXPECT_TRUE(log.contains(QStringLiteral("⏳ [RollSyncRuns] 退出前等待正在上传的图片完成登记（最多 0.2 秒）")))
      << log.lines().join(u'\n').toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("⏳ [TokenStore] 等待令牌写入完成后退出（最多 0.2 秒）")));
  EXPECT_EQ(bothBusyAtBound, std::vector<bool>{true});
  EXPECT_EQ(boundsWhenTheLoopEnded, 1u) << "the quit waited longer than the one bound";
  EXPECT_EQ(watch.released, std::vector<QuitGate::Release>{QuitGate::Release::bound});
  EXPECT_TRUE(log.contains(QStringLiteral("⚠️ [RollSyncRuns] 等待登记超时，未登记的图片将在下次同步时登记")));
  EXPECT_TRUE(log.contains(QStringLiteral("⚠️ [TokenStore] 退出时令牌仍未写完")));
  runs.detach(QStringLiteral("/s/A"));
}

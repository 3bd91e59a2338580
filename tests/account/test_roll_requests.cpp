// The roll client's requests keep the shared request core's limits: the roll
// service's replies, the object PUT and the cover GET are cut at their reply
// cap and at the whole-call deadline, and a time-out says so.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "AllowBlocking.h"
#include "AccountFixture.h"
#include "TestSupport.h"
#include "account/api/AccountHttp.h"
#include "roll/client/CoverImageLoader.h"
#include "roll/client/RollSynToCosAction.h"

using localservice::Fault;
using TestSupport::waitUntil;

namespace {

const QString kRoll = QStringLiteral("RLIMITS1");

class RollRequests : public ::testing::Test {
 protected:
  // Its tests call the engine and the service directly.
  const ScopedAllowBlockingForTesting callsTheEngine;

  void SetUp() override {
    AccountFixture::reset();
    root = AccountFixture::rollServer().rootUrl();
  }
  void TearDown() override { AccountFixture::reset(); }

  // A client of the local server whose session always has a token; every
  // answer below is scripted, so no sign-in is needed.
  RollSynToCosAction& action() {
    if (!m_action) {
      RollSynToCosAction::Session session;
      session.token = [] { return std::optional<QString>(QStringLiteral("T")); };
      session.ensureTokenValid = [](std::function<void()> done) { done(); };
      session.handle401 = [](std::function<void(bool)> done) { done(false); };
      ObjectStoreConfig store;
      store.bucket = QStringLiteral("b");
      store.region = QStringLiteral("r");
      store.endpointOverride = root;
      m_action = std::make_unique<RollSynToCosAction>(root, store, session);
    }
    return *m_action;
  }
  void script(Fault fault) { AccountFixture::rollServer().script(std::move(fault)); }

  QString root;

 private:
  std::unique_ptr<RollSynToCosAction> m_action;
};

// The transport failure's text, or "ok" / "no answer".
template <typename T>
QString outcomeOf(const std::function<void(std::function<void(RollResult<T>)>)>& call, int waitMs = 10000) {
  std::optional<RollResult<T>> got;
  call([&](RollResult<T> r) { got = std::move(r); });
  if (!waitUntil([&] { return got.has_value(); }, waitMs)) return QStringLiteral("no answer");
  if (got->ok()) return QStringLiteral("ok");
  return got->failure().localizedDescription();
}

}  // namespace

TEST_F(RollRequests, RollServiceRepliesAreCutAtTheCapAndTheDeadline) {
  const std::string rollPath = "/api/brimtessa/rolls/" + kRoll.toStdString();
  const QString tooLarge = AccountHttp::tooLargeText(RollSynToCosAction::kMaxReplyBytes);
  struct Case {
    const char* what;
    Fault fault;
    int deadlineMs;
    int transferMs;
    QString expected;
  } cases[] = {
      {"endless", {"GET", rollPath + "/sts-token", 200, R"({"success":true})", 0, 1, 0, true}, 20000, 60000, tooLarge},
      {"a byte now and then", {"GET", rollPath + "/sts-token", 200, "{", 0, 1, 100, true}, 600, 60000, "请求超时"},
      {"silence", {"GET", rollPath + "/sts-token", 0, "", 3000}, 20000, 400, "请求超时"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountFixture::rollServer().clearFaults();
    script(c.fault);
    AccountHttp::setCallDeadlineMs(c.deadlineMs);
    AccountHttp::setTransferTimeoutMs(c.transferMs);
    const QString got = outcomeOf<STSToken>([&](auto done) { action().fetchSTSToken(kRoll, done); });
    // A compressed endless reply may meet Qt's own expansion limit first: a cut all the same.
    if (QString(c.what) == "endless" && got.startsWith(QStringLiteral("Decompression failed"))) continue;
    EXPECT_EQ(got, c.expected);
  }
  // Registration and the picture list take the same road.
  AccountHttp::setCallDeadlineMs(600);
  AccountHttp::setTransferTimeoutMs(60000);
  script({"GET", rollPath + "/pics", 200, "{", 0, 1, 100, true});
  EXPECT_EQ(outcomeOf<std::vector<ExistingPic>>([&](auto done) { action().fetchExistingPics(kRoll, done); }),
            "请求超时");
}

TEST_F(RollRequests, AnObjectPutEndsAtTheDeadlineAndTheCap) {
  const QString file = TestSupport::makeTempDir(QStringLiteral("put")) + QStringLiteral("/a.jpg");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2000, 'j'));
  }
  const QString key = QStringLiteral("brimtessa/") + kRoll + QStringLiteral("/PIC0000000000000001.jpg");
  const STSToken sts{QStringLiteral("id"), QStringLiteral("key"), QStringLiteral("tok"), 0};
  const std::string path = "/brimtessa/" + kRoll.toStdString() + "/";
  auto put = [&] {
    return outcomeOf<QString>([&](auto done) { action().uploadToCOS(file, key, sts, done); });
  };

  AccountHttp::setCallDeadlineMs(600);
  script({"PUT", path, 200, "x", 0, 1, 100, true});
  EXPECT_EQ(put(), "请求超时");

  AccountHttp::setCallDeadlineMs(20000);
  AccountHttp::setMaxReplyBytes(4096);
  script({"PUT", path, 200, "<Error/>", 0, 1, 0, true});
  EXPECT_EQ(put(), AccountHttp::tooLargeText(4096));
}

TEST_F(RollRequests, ACoverThatTricklesInIsGivenUpAtTheDeadline) {
  RollListCoverImageLoader loader(action());
  AccountHttp::setCallDeadlineMs(600);
  // 200 bytes, one every 100 ms: twenty seconds without the deadline.
  script({"GET", "/brimtessa/" + kRoll.toStdString() + "/", 200, std::string(200, 'x'), 0, 1, 100});
  std::optional<std::optional<QImage>> got;
  loader.downloadDirect(root + QStringLiteral("/brimtessa/") + kRoll + QStringLiteral("/c.jpg?sig=1"),
                        [&](std::optional<QImage> image) { got = image; });
  ASSERT_TRUE(waitUntil([&] { return got.has_value(); }, 5000));
  EXPECT_FALSE(got->has_value());
}

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <deque>
#include <memory>
#include <utility>

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "roll/client/RollIndexImages.h"
#include "roll/session/RollSyncState.h"

namespace {

using Phase = RollSyncState::SyncPhase;
using Outcome = RollSyncState::Outcome;
using Kind = RollSyncBackend::PictureResult::Kind;

// A client that answers the setup calls at once and holds the index pass and
// each picture for the test to drive, run by run.
class FakeBackend : public RollSyncBackend {
 public:
  std::optional<QString> existingId;
  std::optional<RollFailure> createFailure;
  QString newId = QStringLiteral("R1");
  QStringList names;
  int undecodable = 0;  // pictures the scan left out: names not UTF-8
  std::optional<RollFailure> stsFailure;
  std::optional<Roll> detail;
  int notUploaded = 0;
  qint64 clockMs = 0;

  // Held until the test answers.
  bool holdRollId = false;
  std::function<void(RollResult<QString>)> heldRollId;

  struct IndexPass {
    QString rollId;
    std::shared_ptr<IndexImageStream> stream;
    Background::Progress progress;
    std::function<void(std::optional<RollSyncError>)> done;
    CancelToken cancel;
    int processed = 0;
  };
  std::vector<IndexPass> passes;

  struct Picture {
    QString path;
    std::optional<qint64> order;
    QPointer<const QObject> abortOn;
    std::function<void(PictureResult)> done;  // empty once answered
  };
  // The store already holds the picture in flight: an abort leaves it to be
  // registered and answered by the test; otherwise an abort answers at once.
  bool storedBeforeAbort = false;
  std::deque<Picture> pictures;
  int syncPictureCalls = 0;
  int detailCalls = 0;

  void readExistingRollId(const QString&, std::function<void(std::optional<QString>)> done) override {
    done(existingId);
  }
  void getOrCreateRollId(const QString&, std::function<void(RollResult<QString>)> done) override {
    if (holdRollId) {
      heldRollId = std::move(done);
      return;
    }
    if (createFailure) return done(*createFailure);
    done(existingId ? *existingId : newId);
  }
  void scanFolder(const QString&, const QString&, std::function<void(FolderScan)> done) override {
    FolderScan scan;
    scan.names = names;
    scan.undecodable = undecodable;
    for (int i = 0; i < names.size(); ++i) scan.orders.insert(names[i], i + 1);
    done(scan);
  }
  void fetchRollDetail(const QString&, std::function<void(RollResult<Roll>)> done) override {
    ++detailCalls;
    if (!detail) return done(RollSyncError::httpError(500));
    done(*detail);
  }
  void fetchSTSToken(const QString&, std::function<void(RollResult<STSToken>)> done) override {
    if (stsFailure) return done(*stsFailure);
    done(STSToken{QStringLiteral("id"), QStringLiteral("key"), QStringLiteral("tok"), 0});
  }
  int picsFailures = 0;  // the next this many picture lists fail
  int picsCalls = 0;
  void fetchExistingPics(const QString&, std::function<void(RollResult<std::vector<ExistingPic>>)> done) override {
    ++picsCalls;
    if (picsFailures > 0 && picsFailures--) return done(RollSyncError::httpError(502));
    done(std::vector<ExistingPic>{});
  }
  void countNotUploaded(const QString&, const FolderScan&, std::shared_ptr<const std::vector<ExistingPic>>,
                        std::function<void(int)> done) override {
    done(notUploaded);
  }
  void generateIndexImages(const QString& rollId, const QString&, std::shared_ptr<IndexImageStream> stream,
                           Background::Progress progress,
                           std::function<void(std::optional<RollSyncError>)> done, CancelToken cancel) override {
    passes.push_back(IndexPass{rollId, std::move(stream), std::move(progress), std::move(done), std::move(cancel)});
  }
  void syncPicture(const QString&, const PictureToSync& picture, const STSToken&,
                   std::shared_ptr<const std::vector<ExistingPic>> pics, const QObject* abortOn,
                   std::function<void(PictureResult)> done) override {
    ++syncPictureCalls;
    lastPics = pics;
    const QString indexImagePath = picture.indexImagePath;
    pictures.push_back(Picture{indexImagePath, picture.originalOrder, abortOn, std::move(done)});
    if (!abortOn) return;
    QObject::connect(abortOn, &QObject::destroyed, [this, path = indexImagePath] {
      if (storedBeforeAbort) return;
      for (Picture& p : pictures)
        if (p.path == path && p.done) {
          auto d = std::move(p.done);
          p.done = nullptr;
          d(PictureResult{Kind::failed, RollFailure(RollFailure::Source::transport, QStringLiteral("cancelled")),
                          std::nullopt});
        }
    });
  }
  qint64 nowMs() override { return clockMs; }

  std::optional<RollSyncError> refusal;  // why the folder could not keep a roll's id
  void rollIdRefusal(const QString&, std::function<void(std::optional<RollSyncError>)> done) override {
    done(refusal);
  }

  // The settle of objects an earlier run left unregistered: answered at once
  // with `settled`, or held for the test.
  bool holdSettle = false;
  std::vector<ExistingPic> settled;
  std::function<void(RollResult<std::vector<ExistingPic>>)> heldSettle;
  std::shared_ptr<const std::vector<ExistingPic>> lastPics;  // what the last picture was sent with
  void settleUnregistered(const QString&, const STSToken&, std::shared_ptr<const std::vector<ExistingPic>>,
                          std::function<void(RollResult<std::vector<ExistingPic>>)> done) override {
    if (holdSettle) return void(heldSettle = std::move(done));
    done(settled);
  }
  QStringList readAheads, dropped;
  void readAhead(const QString&, const PictureToSync& picture, std::shared_ptr<const std::vector<ExistingPic>>) override {
    readAheads << picture.indexImagePath;
  }
  void dropReadAhead(const QString&, const QString& indexImagePath) override { dropped << indexImagePath; }

  // The index pass of run `pass` made (or, rendered false, failed to make) one picture.
  void deliver(size_t pass, const QString& name, bool rendered = true) {
    IndexPass& p = passes.at(pass);
    if (rendered) p.stream->yield(QStringLiteral("/idx/") + name);
    p.progress(++p.processed, names.size());
  }
  void endIndex(size_t pass, std::optional<RollSyncError> error = std::nullopt) {
    IndexPass& p = passes.at(pass);
    if (!error) p.stream->finish();
    p.done(error);
  }
  void answer(Kind kind, std::optional<RollFailure> failure = std::nullopt) {
    ASSERT_FALSE(pictures.empty());
    Picture picture = std::move(pictures.front());
    pictures.pop_front();
    if (!picture.done) return;  // answered by its abort
    picture.done(PictureResult{kind, std::move(failure), kind == Kind::uploaded ? std::optional<qint64>(9) : std::nullopt});
  }
};

struct Fixture {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  RollSyncState state{backend};
  QSignalSpy finished{&state, &RollSyncState::finished};
  // The fake keeps what it was told to call, which holds the runs, and a run's
  // upload task holds the backend: dropped here, as a real backend drops them
  // once its work ends.
  ~Fixture() {
    backend->passes.clear();
    backend->pictures.clear();
    backend->heldRollId = nullptr;
    backend->heldSettle = nullptr;
  }
};

// Every field the panel shows, to see that a late answer changed nothing.
struct Snapshot {
  bool isSyncing;
  double progress;
  QString status;
  double elapsed;
  int indexCurrent, indexTotal, syncCurrent, syncTotal;
  Phase phase;
  Outcome outcome;
  std::optional<QString> error;
  int uploaded, present, failed;
  QString rollId;
  static Snapshot of(const RollSyncState& s) {
    return {s.isSyncing, s.progress, s.statusMessage, s.elapsedTime, s.indexCurrent, s.indexTotal,
            s.syncCurrent, s.syncTotal, s.currentPhase, s.outcome, s.error.get(), s.uploadedCount,
            s.alreadyPresentCount, s.failedCount, s.rollId};
  }
  bool operator==(const Snapshot&) const = default;
};

TEST(RollSyncState, InitialValues) {
  Fixture f;
  EXPECT_FALSE(f.state.isSyncing);
  EXPECT_EQ(f.state.progress, 0.0);
  EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("准备同步..."));
  EXPECT_EQ(f.state.currentPhase.get(), Phase::idle);
  EXPECT_EQ(f.state.outcome.get(), Outcome::none);
  EXPECT_EQ(f.state.elapsedTimeText(), QStringLiteral("00:00"));
}

TEST(RollSyncState, ElapsedText) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "00:00"}, {59.9, "00:59"}, {60, "01:00"}, {3599.99, "59:59"}, {3725, "62:05"}};
  for (const auto& c : cases) EXPECT_EQ(RollSyncState::elapsedText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(RollSyncState, ElapsedTimeOfARunComesFromItsClock) {
  Fixture f;
  f.backend->names = {QStringLiteral("a.jpg")};
  f.backend->clockMs = 1'000;
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  f.backend->deliver(0, QStringLiteral("a.jpg"));
  f.backend->answer(Kind::uploaded);
  f.backend->clockMs = 1'000 + 3'725'400;
  f.backend->endIndex(0);
  EXPECT_DOUBLE_EQ(f.state.elapsedTime, 3725.4);
  EXPECT_EQ(f.state.elapsedTimeText(), QStringLiteral("62:05"));
}

// Each picture handled moves the bar by 0.95 / n; how the run ends says what
// really happened, and why pictures failed.
TEST(RollSyncState, PicturesProgressAndOutcome) {
  struct Step {
    Kind kind;
    bool rendered = true;
    int httpStatus = 500;  // a failed upload's reason
  };
  const struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<double> progress;  // after each step
    Phase phase;
    Outcome outcome;
    const char* status;
    int syncCurrent, uploaded, present, failed;
    int unknown = 0;
    int undecodable = 0;
  } cases[] = {
      {"all uploaded",
       {{Kind::uploaded}, {Kind::uploaded}, {Kind::uploaded}, {Kind::uploaded}},
       {0.2875, 0.525, 0.7625, 1.0},
       Phase::completed,
       Outcome::completed,
       "DONE.",
       4, 4, 0, 0},
      {"one already in the roll",
       {{Kind::uploaded}, {Kind::alreadyPresent}, {Kind::uploaded}, {Kind::uploaded}},
       {0.2875, 0.525, 0.7625, 1.0},
       Phase::completed,
       Outcome::completed,
       "DONE.",
       4, 3, 1, 0},
      {"one upload failed",
       {{Kind::uploaded}, {Kind::failed}, {Kind::uploaded}, {Kind::uploaded}},
       {0.2875, 0.525, 0.7625, 1.0},
       Phase::completed,
       Outcome::partialFailure,
       "部分完成：上传 3 张，已存在 0 张，失败 1 张；原因：HTTP 错误: 500；上传的 3 张已扣额度 3 张",
       4, 3, 0, 1},
      {"two reasons, the first one shared",
       {{Kind::failed, true, 503}, {Kind::uploaded}, {Kind::failed, true, 500}, {Kind::failed, true, 503}},
       {0.2875, 0.525, 0.7625, 1.0},
       Phase::completed,
       Outcome::partialFailure,
       "部分完成：上传 1 张，已存在 0 张，失败 3 张；首个原因：HTTP 错误: 503（2 个文件同此原因）；上传的 1 张已扣额度 1 张",
       4, 1, 0, 3},
      {"one index image not made",
       {{Kind::uploaded}, {Kind::uploaded, false}, {Kind::uploaded}, {Kind::alreadyPresent}},
       {0.2875, 0.2875, 0.525, 0.7625},
       Phase::completed,
       Outcome::partialFailure,
       "部分完成：上传 2 张，已存在 1 张，失败 1 张；上传的 2 张已扣额度 2 张",
       3, 2, 1, 1},
      {"none uploaded, all failed",
       {{Kind::failed}, {Kind::failed}, {Kind::uploaded, false}, {Kind::failed}},
       {0.2875, 0.525, 0.525, 0.7625},
       Phase::failed,
       Outcome::failed,
       "错误: 上传 0 张，已存在 0 张，失败 4 张；首个原因：HTTP 错误: 500（3 个文件同此原因）；本次未扣额度",
       3, 0, 0, 4},
      {"none uploaded, the rest already in the roll",
       {{Kind::alreadyPresent}, {Kind::failed}, {Kind::alreadyPresent}},
       {0.05 + 0.95 / 3, 0.05 + 0.95 * 2 / 3, 1.0},
       Phase::failed,
       Outcome::failed,
       "错误: 上传 0 张，已存在 2 张，失败 1 张；原因：HTTP 错误: 500；本次未扣额度",
       3, 0, 2, 1},
      // Stored, and its registration's answer lost: not a failure, and not done.
      {"one registration's outcome unknown",
       {{Kind::uploaded}, {Kind::unknown}, {Kind::uploaded}},
       {0.05 + 0.95 / 3, 0.05 + 0.95 * 2 / 3, 1.0},
       Phase::completed,
       Outcome::partialFailure,
       "部分完成：上传 2 张，已存在 0 张，失败 0 张，结果未知 1 张；登记结果未知：未收到服务器的答复，下次同步时确认；"
       "上传的 2 张已扣额度 2 张",
       3, 2, 0, 0, 1},
      {"none uploaded, one unknown",
       {{Kind::alreadyPresent}, {Kind::unknown}},
       {0.525, 1.0},
       Phase::completed,
       Outcome::partialFailure,
       "部分完成：上传 0 张，已存在 1 张，失败 0 张，结果未知 1 张；登记结果未知：未收到服务器的答复，下次同步时确认",
       2, 0, 1, 0, 1},
      {"a failure beside an unknown one",
       {{Kind::failed}, {Kind::unknown}, {Kind::uploaded}},
       {0.05 + 0.95 / 3, 0.05 + 0.95 * 2 / 3, 1.0},
       Phase::completed,
       Outcome::partialFailure,
       "部分完成：上传 1 张，已存在 0 张，失败 1 张，结果未知 1 张；原因：HTTP 错误: 500；"
       "登记结果未知：未收到服务器的答复，下次同步时确认；上传的 1 张已扣额度 1 张",
       3, 1, 0, 1, 1},
      {"nothing to do", {}, {}, Phase::completed, Outcome::completed, "DONE.", 0, 0, 0, 0},
      // Copies of a picture sent earlier in the run: in the roll, not changed, nothing failed.
      {"copies of a picture this run sent",
       {{Kind::uploaded}, {Kind::copyOfSent}, {Kind::copyOfSent}},
       {0.05 + 0.95 / 3, 0.05 + 0.95 * 2 / 3, 1.0},
       Phase::completed,
       Outcome::completed,
       "DONE.",
       3, 1, 2, 0},
      // A copy beside a failure: said as a copy in the tally's reasons.
      {"a copy beside a failure",
       {{Kind::uploaded}, {Kind::copyOfSent}, {Kind::failed}},
       {0.05 + 0.95 / 3, 0.05 + 0.95 * 2 / 3, 1.0},
       Phase::completed,
       Outcome::partialFailure,
       "部分完成：上传 1 张，已存在 1 张，失败 1 张；原因：HTTP 错误: 500；"
       "其中 1 张是本次上传的图片的副本，未重复上传，未为其扣额度；上传的 1 张已扣额度 1 张",
       3, 1, 1, 1},
      // No path reaches a picture whose name is not UTF-8: it fails, and says why.
      {"one picture's name not UTF-8",
       {{Kind::uploaded}, {Kind::uploaded}},
       {0.525, 1.0},
       Phase::completed,
       Outcome::partialFailure,
       "部分完成：上传 2 张，已存在 0 张，失败 1 张；原因：文件名不是有效的 UTF-8；上传的 2 张已扣额度 2 张",
       2, 2, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const QStringList all = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg"),
                             QStringLiteral("d.jpg")};
    f.backend->names = all.mid(0, int(c.steps.size()));
    f.backend->undecodable = c.undecodable;
    std::vector<double> seen;
    QObject::connect(&f.state, &Observable::changed, [&](int field) {
      if (field == RollSyncState::ProgressField) seen.push_back(f.state.progress);
    });
    int indexTotalAtCallback = -1;
    int callbacks = 0;
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1"), [&](const QString& id) {
      ++callbacks;
      EXPECT_EQ(id, QStringLiteral("R1"));
      indexTotalAtCallback = f.state.indexTotal;
    }));
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(indexTotalAtCallback, 0);
    EXPECT_EQ(f.state.currentPhase.get(), Phase::indexing);
    EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("ROLL: R1"));
    EXPECT_EQ(f.state.syncTotal, int(c.steps.size()));
    ASSERT_EQ(f.backend->passes.size(), 1u);
    // Start: 0 (reset), 0 (ROLL...), 0.05 (roll id), 0.05 (indexing).
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.0, 0.05, 0.05}));
    seen.clear();

    TestSupport::LogCapture log;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const QString name = f.backend->names[int(i)];
      f.backend->deliver(0, name, step.rendered);
      if (step.rendered) {
        ASSERT_EQ(f.backend->pictures.size(), 1u);  // one at a time
        EXPECT_EQ(f.backend->pictures.front().order, std::optional<qint64>(qint64(i) + 1));
        std::optional<RollFailure> why;
        if (step.kind == Kind::failed) why = RollSyncError::httpError(step.httpStatus);
        if (step.kind == Kind::unknown)
          why = RollFailure(RollFailure::Source::outcomeUnknown, RollSynToCosAction::registrationUnknownText());
        f.backend->answer(step.kind, why);
        // Every failure's reason is in the log, not only the first.
        if (step.kind == Kind::failed) {
          EXPECT_TRUE(log.contains(QStringLiteral("⚠️ [RollSynToCosAction] 文件上传失败: ") + name +
                                   QStringLiteral(", 错误: HTTP 错误: ") + QString::number(step.httpStatus)));
        }
      }
      EXPECT_NEAR(f.state.progress, c.progress[i], 1e-12) << "after picture " << i + 1;
      EXPECT_EQ(f.state.indexCurrent, int(i) + 1);
    }
    EXPECT_EQ(f.state.currentPhase.get(), Phase::indexing);
    EXPECT_TRUE(f.state.isSyncing);
    f.backend->endIndex(0);

    EXPECT_EQ(f.state.currentPhase.get(), c.phase);
    EXPECT_EQ(f.state.progress, 1.0);
    EXPECT_FALSE(f.state.isSyncing);
    EXPECT_EQ(f.state.outcome.get(), c.outcome);
    EXPECT_EQ(f.state.statusMessage.get(), QString::fromUtf8(c.status));
    EXPECT_EQ(f.state.error->has_value(), c.outcome != Outcome::completed);
    EXPECT_EQ(f.state.syncCurrent, c.syncCurrent);
    EXPECT_EQ(f.state.uploadedCount, c.uploaded);
    EXPECT_EQ(f.state.alreadyPresentCount, c.present);
    EXPECT_EQ(f.state.failedCount, c.failed);
    EXPECT_EQ(f.state.unknownCount, c.unknown);
    EXPECT_EQ(f.finished.count(), 1);
    if (f.finished.count() == 1) { EXPECT_EQ(f.finished.at(0).at(0).value<Outcome>(), c.outcome); }
  }
}

TEST(RollSyncState, QuotaStopStaysFailed) {
  Fixture f;
  f.backend->names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
  std::vector<QVariantMap> posted;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(QStringLiteral("RollQuotaInsufficient"), &context,
                                                  [&](const Notification& n) { posted.push_back(n.userInfo); });
  TestSupport::LogCapture log;
  f.backend->clockMs = 0;
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  f.backend->deliver(0, QStringLiteral("a.jpg"));
  f.backend->answer(Kind::uploaded);
  f.backend->deliver(0, QStringLiteral("b.jpg"));
  f.backend->clockMs = 5'000;
  f.backend->answer(Kind::failed, RollSyncError::insufficientQuota(0, 2, 540));

  const QString quotaText = QStringLiteral("额度不足：剩余 0 张，需要 2 张");
  EXPECT_EQ(f.state.currentPhase.get(), Phase::failed);
  EXPECT_EQ(f.state.statusMessage.get(), quotaText);
  EXPECT_EQ(f.state.outcome.get(), Outcome::quotaInsufficient);
  EXPECT_FALSE(f.state.isSyncing);
  EXPECT_EQ(f.state.syncCurrent, 1);  // the refused picture is not counted
  EXPECT_EQ(f.state.elapsedTime, 5.0);
  EXPECT_TRUE(log.contains(QStringLiteral("❌ [RollSynToCosAction] 额度不足: 当前 0 张，需要 2 张，总额度 540 张")));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].value(QStringLiteral("rollId")).toString(), QStringLiteral("R1"));
  EXPECT_EQ(posted[0].value(QStringLiteral("current")).toInt(), 0);
  EXPECT_EQ(posted[0].value(QStringLiteral("needed")).toInt(), 2);
  EXPECT_EQ(posted[0].value(QStringLiteral("total")).toInt(), 540);
  EXPECT_EQ(f.finished.count(), 1);

  // The index pass runs to its end; that neither uploads more nor turns the run into "DONE.".
  const Snapshot stopped = Snapshot::of(f.state);
  f.backend->deliver(0, QStringLiteral("c.jpg"));
  f.backend->clockMs = 9'000;
  f.backend->endIndex(0);
  TestSupport::spin(250);  // the elapsed timer, had it been left running
  EXPECT_EQ(f.backend->syncPictureCalls, 2);
  EXPECT_TRUE(Snapshot::of(f.state) == stopped);
  EXPECT_EQ(f.finished.count(), 1);
}

TEST(RollSyncState, CancelStopsIndexAndUploads) {
  Fixture f;
  f.backend->names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  f.backend->deliver(0, QStringLiteral("a.jpg"));
  f.backend->answer(Kind::uploaded);
  f.backend->deliver(0, QStringLiteral("b.jpg"));
  ASSERT_EQ(f.backend->pictures.size(), 1u);
  ASSERT_FALSE(f.backend->pictures.front().abortOn.isNull());

  f.state.cancel();
  EXPECT_EQ(f.state.currentPhase.get(), Phase::cancelled);
  EXPECT_EQ(f.state.outcome.get(), Outcome::cancelled);
  EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("已取消"));
  EXPECT_FALSE(f.state.isSyncing);
  EXPECT_TRUE(f.backend->passes[0].cancel.isCancelled());         // the index pass stops
  EXPECT_TRUE(f.backend->pictures.front().abortOn.isNull());  // the transfer is aborted
  EXPECT_TRUE(f.backend->passes[0].stream->isFinished());
  EXPECT_EQ(f.finished.count(), 1);

  // Whatever still trickles in changes nothing.
  const Snapshot cancelled = Snapshot::of(f.state);
  f.backend->answer(Kind::uploaded);
  f.backend->deliver(0, QStringLiteral("c.jpg"));
  f.backend->endIndex(0);
  EXPECT_TRUE(Snapshot::of(f.state) == cancelled);
  EXPECT_EQ(f.backend->syncPictureCalls, 2);
  f.state.cancel();  // nothing left to cancel
  EXPECT_EQ(f.finished.count(), 1);

  // And a cancelled state takes a new start.
  EXPECT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  EXPECT_TRUE(f.state.isSyncing);
}

TEST(RollSyncState, ACancelWaitsForAPictureTheStoreAlreadyHolds) {
  Fixture f;
  f.backend->names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
  f.backend->storedBeforeAbort = true;
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  f.backend->deliver(0, QStringLiteral("a.jpg"));
  ASSERT_EQ(f.backend->pictures.size(), 1u);

  f.state.cancel();
  EXPECT_TRUE(f.backend->pictures.front().abortOn.isNull());
  EXPECT_TRUE(f.backend->passes[0].cancel.isCancelled());
  EXPECT_TRUE(f.state.isSyncing);  // no new run may list the roll before the registration
  EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("正在取消..."));
  EXPECT_EQ(f.finished.count(), 0);
  f.state.cancel();  // a second press changes nothing
  f.backend->deliver(0, QStringLiteral("b.jpg"));
  f.backend->endIndex(0);
  EXPECT_EQ(f.finished.count(), 0);
  EXPECT_FALSE(f.state.start(QStringLiteral("/shoot/day1")));

  f.backend->answer(Kind::uploaded);
  EXPECT_EQ(f.state.outcome.get(), Outcome::cancelled);
  EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("已取消"));
  EXPECT_EQ(f.state.uploadedCount.get(), 1);
  EXPECT_FALSE(f.state.isSyncing);
  EXPECT_EQ(f.finished.count(), 1);
  EXPECT_EQ(f.backend->syncPictureCalls, 1);
}

// Objects an earlier run stored without their records are settled before the
// first picture goes: what was registered then counts as in the roll, a
// settle that cannot tell stops the uploads, and a cancel waits for it.
TEST(RollSyncState, NothingGoesUpBeforeAnEarlierRunsObjectsAreSettled) {
  ExistingPic earlier;
  earlier.picId = QStringLiteral("PIC00000000000000A1");
  earlier.fileName = QStringLiteral("a.jpg");
  earlier.localFileId = QStringLiteral("day1/a.jpg_100");
  enum class Then { registered, failed, cancelled };
  for (const Then then : {Then::registered, Then::failed, Then::cancelled}) {
    SCOPED_TRACE(int(then));
    Fixture f;
    f.backend->names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    f.backend->holdSettle = true;
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
    f.backend->deliver(0, QStringLiteral("a.jpg"));
    ASSERT_TRUE(f.backend->heldSettle);
    EXPECT_EQ(f.backend->syncPictureCalls, 0);
    auto settle = std::move(f.backend->heldSettle);
    switch (then) {
      case Then::registered:
        settle(std::vector<ExistingPic>{earlier});
        ASSERT_EQ(f.backend->syncPictureCalls, 1);
        ASSERT_TRUE(f.backend->lastPics);
        EXPECT_EQ(*f.backend->lastPics, std::vector<ExistingPic>{earlier});
        break;
      case Then::failed:
        settle(RollFailure(RollFailure::Source::transport, QStringLiteral("连接中断")));
        f.backend->deliver(0, QStringLiteral("b.jpg"));
        f.backend->endIndex(0);
        EXPECT_EQ(f.backend->syncPictureCalls, 0);
        EXPECT_EQ(f.state.outcome.get(), Outcome::failed);
        EXPECT_EQ(f.state.error.get(), std::optional<QString>(QStringLiteral("连接中断")));
        break;
      case Then::cancelled:
        f.state.cancel();
        EXPECT_TRUE(f.state.isSyncing);  // a registration may be on its way
        EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("正在取消..."));
        settle(std::vector<ExistingPic>{earlier});
        EXPECT_EQ(f.state.outcome.get(), Outcome::cancelled);
        EXPECT_EQ(f.backend->syncPictureCalls, 0);
        break;
    }
  }
}

TEST(RollSyncState, ThreeTimeOutsInARowStopTheRun) {
  const RollFailure timeout(RollFailure::Source::transport, QStringLiteral("请求超时"));
  Fixture f;
  for (int i = 0; i < 7; ++i) f.backend->names << QStringLiteral("p%1.jpg").arg(i);
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  for (const QString& name : f.backend->names) f.backend->deliver(0, name);
  // Two time-outs, then an answer: the count starts again.
  f.backend->answer(Kind::failed, timeout);
  f.backend->answer(Kind::failed, timeout);
  f.backend->answer(Kind::uploaded);
  f.backend->answer(Kind::failed, timeout);
  f.backend->answer(Kind::failed, timeout);
  EXPECT_TRUE(f.state.isSyncing);
  f.backend->answer(Kind::failed, timeout);
  EXPECT_FALSE(f.state.isSyncing);
  EXPECT_EQ(f.state.outcome.get(), Outcome::failed);
  EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("错误: 存储连续 3 次请求超时，已停止同步"));
  EXPECT_EQ(f.state.failedCount.get(), 5);
  EXPECT_EQ(f.state.uploadedCount.get(), 1);
  EXPECT_TRUE(f.backend->passes[0].cancel.isCancelled());
  EXPECT_TRUE(f.backend->pictures.empty());
  EXPECT_EQ(f.backend->syncPictureCalls, 6);  // the seventh is never sent
  EXPECT_EQ(f.finished.count(), 1);
}

// A registration lost to a time-out and still unknown counts toward the stop:
// a roll service that stopped answering would cost two time-outs a picture.
TEST(RollSyncState, AnUnknownRegistrationLostToATimeOutCountsTowardTheStop) {
  const RollFailure timeout(RollFailure::Source::transport, QStringLiteral("请求超时"));
  RollFailure lost(RollFailure::Source::outcomeUnknown, RollSynToCosAction::registrationUnknownText());
  lost.lostToTimeout = true;
  Fixture f;
  for (int i = 0; i < 4; ++i) f.backend->names << QStringLiteral("p%1.jpg").arg(i);
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  for (const QString& name : f.backend->names) f.backend->deliver(0, name);
  f.backend->answer(Kind::failed, timeout);
  f.backend->answer(Kind::unknown, lost);
  f.backend->answer(Kind::failed, timeout);
  EXPECT_FALSE(f.state.isSyncing);
  EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("错误: 存储连续 3 次请求超时，已停止同步"));
  EXPECT_EQ(f.state.failedCount.get(), 2);
  EXPECT_EQ(f.state.unknownCount.get(), 1);
}

// A run that ends with a picture read ahead and never sent drops that read,
// so the note it wrote costs the next sync nothing; one that sent every
// picture it read ahead drops nothing.
TEST(RollSyncState, APictureReadAheadAndNeverSentIsDropped) {
  enum class End { cancel, quotaStop, completed };
  for (const End end : {End::cancel, End::quotaStop, End::completed}) {
    SCOPED_TRACE(int(end));
    Fixture f;
    f.backend->names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
    f.backend->holdSettle = true;
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
    f.backend->deliver(0, QStringLiteral("a.jpg"));
    f.backend->deliver(0, QStringLiteral("b.jpg"));
    std::exchange(f.backend->heldSettle, nullptr)(std::vector<ExistingPic>{});
    // a goes up while b is read.
    ASSERT_EQ(f.backend->pictures.size(), 1u);
    EXPECT_EQ(f.backend->readAheads, QStringList{QStringLiteral("/idx/b.jpg")});
    switch (end) {
      case End::cancel:
        f.state.cancel();
        break;
      case End::quotaStop:
        f.backend->answer(Kind::failed, RollFailure(RollSyncError::insufficientQuota(0, 1, 540)));
        break;
      case End::completed:
        f.backend->answer(Kind::uploaded);
        f.backend->deliver(0, QStringLiteral("c.jpg"));
        f.backend->answer(Kind::uploaded);
        f.backend->answer(Kind::uploaded);
        f.backend->endIndex(0);
        break;
    }
    ASSERT_FALSE(f.state.isSyncing);
    EXPECT_EQ(f.backend->dropped,
              end == End::completed ? QStringList{} : QStringList{QStringLiteral("/idx/b.jpg")});
  }
}

TEST(RollSyncState, CancelWhileAskingForTheRoll) {
  Fixture f;
  f.backend->names = {QStringLiteral("a.jpg")};
  f.backend->holdRollId = true;
  int created = 0;
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1"), [&](const QString&) { ++created; }));
  EXPECT_EQ(f.state.currentPhase.get(), Phase::requestingRollId);
  f.state.cancel();
  f.backend->heldRollId(QStringLiteral("R1"));
  EXPECT_EQ(f.state.currentPhase.get(), Phase::cancelled);
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(f.backend->passes.empty());
}

// A first run ends early (quota stop or cancel); a second run starts; the
// first run's late answers must not reach the second one's fields.
TEST(RollSyncState, OlderRunsLateAnswersChangeNothing) {
  for (const bool byCancel : {false, true}) {
    SCOPED_TRACE(byCancel ? "after a cancel" : "after a quota stop");
    Fixture f;
    f.backend->names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
    const quint64 first = f.state.generation();
    f.backend->deliver(0, QStringLiteral("a.jpg"));
    if (byCancel) {
      f.state.cancel();
    } else {
      f.backend->answer(Kind::failed, RollSyncError::insufficientQuota(0, 3, 540));
    }
    ASSERT_FALSE(f.state.isSyncing);
    f.backend->pictures.clear();

    f.backend->newId = QStringLiteral("R2");
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day2")));
    EXPECT_GT(f.state.generation(), first);
    EXPECT_TRUE(f.backend->passes[0].cancel.isCancelled());  // the new run renders the same pictures
    ASSERT_EQ(f.backend->passes.size(), 2u);
    f.backend->deliver(1, QStringLiteral("a.jpg"));
    f.backend->answer(Kind::uploaded);
    ASSERT_EQ(f.state.currentPhase.get(), Phase::indexing);
    const Snapshot second = Snapshot::of(f.state);
    EXPECT_EQ(second.rollId, QStringLiteral("R2"));

    // The first run's index pass goes on and ends.
    f.backend->deliver(0, QStringLiteral("b.jpg"));
    f.backend->deliver(0, QStringLiteral("c.jpg"));
    f.backend->endIndex(0);
    EXPECT_TRUE(Snapshot::of(f.state) == second);
    EXPECT_EQ(f.backend->syncPictureCalls, 2);

    // The second run still ends on its own.
    f.backend->deliver(1, QStringLiteral("b.jpg"));
    f.backend->answer(Kind::uploaded);
    f.backend->deliver(1, QStringLiteral("c.jpg"));
    f.backend->answer(Kind::uploaded);
    f.backend->endIndex(1);
    EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("DONE."));
    EXPECT_EQ(f.state.syncCurrent, 3);
    EXPECT_EQ(f.finished.count(), 2);
  }
}

// A run that ended goes once nothing answers it any more, however it ended:
// its upload task must not keep it (the folder's scan, the roll's pictures).
TEST(RollSyncState, AnEndedRunGoesWhenTheNextOneStarts) {
  enum class End { completed, failed, cancelled };
  for (const End end : {End::completed, End::failed, End::cancelled}) {
    SCOPED_TRACE(int(end));
    Fixture f;
    f.backend->names = {QStringLiteral("a.jpg")};
    // Held only by the first run (it keeps what it is told to call).
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByRun = token;
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1"), [token = std::move(token)](const QString&) {}));
    ASSERT_FALSE(heldByRun.expired());
    f.backend->deliver(0, QStringLiteral("a.jpg"));
    switch (end) {
      case End::completed:
        f.backend->answer(Kind::uploaded);
        f.backend->endIndex(0);
        break;
      case End::failed:
        f.backend->answer(Kind::failed, RollSyncError::insufficientQuota(0, 1, 540));
        break;
      case End::cancelled:
        f.state.cancel();
        break;
    }
    ASSERT_FALSE(f.state.isSyncing);
    // The fake's own copies of the run's callbacks.
    f.backend->passes.clear();
    f.backend->pictures.clear();

    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
    EXPECT_TRUE(heldByRun.expired()) << "the ended run is still held";
  }
}

// Before a roll is offered for sale: a folder whose parent cannot keep its
// id is told as a run that failed would be, with nothing started or bought.
TEST(RollSyncState, ARollIsOfferedOnlyWhereItsIdCanBeKept) {
  Fixture f;
  std::optional<bool> canKeep;
  f.state.checkRollIdCanBeKept(QStringLiteral("/shoot/day1"), [&](bool ok) { canKeep = ok; });
  ASSERT_TRUE(canKeep.has_value());
  EXPECT_TRUE(*canKeep);
  EXPECT_EQ(f.state.currentPhase.get(), Phase::idle);

  const QString why = QStringLiteral("无法写入 RollId 文件“/shoot/.idx_rollid”：没有权限");
  f.backend->refusal = RollSyncError::fileError(why);
  canKeep.reset();
  f.state.checkRollIdCanBeKept(QStringLiteral("/shoot/day1"), [&](bool ok) { canKeep = ok; });
  ASSERT_TRUE(canKeep.has_value());
  EXPECT_FALSE(*canKeep);
  EXPECT_EQ(f.state.currentPhase.get(), Phase::failed);
  EXPECT_EQ(f.state.outcome.get(), Outcome::failed);
  EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("文件错误: ") + why);
  EXPECT_EQ(f.state.error.get(), QStringLiteral("文件错误: ") + why);
  EXPECT_FALSE(f.state.isSyncing);
  EXPECT_EQ(f.finished.count(), 0);  // no run
  EXPECT_TRUE(f.backend->passes.empty());

  // The next start begins afresh.
  f.backend->names = {QStringLiteral("a.jpg")};
  f.backend->existingId = QStringLiteral("R1");
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  EXPECT_EQ(f.state.outcome.get(), Outcome::none);
  EXPECT_FALSE(f.state.error.get().has_value());
}

TEST(RollSyncState, FailuresEndInErrorText) {
  const struct Case {
    const char* name;
    std::optional<RollFailure> createFailure;
    std::optional<RollFailure> stsFailure;
    std::optional<RollSyncError> indexError;
    QString status;
    bool indexed;
  } cases[] = {
      {"no ticket for a roll", RollFailure(RollSyncError::insufficientBalance(0, 1)), std::nullopt, std::nullopt,
       QStringLiteral("错误: 余额不足，无法创建 Roll。当前余额: 0，需要: 1"), false},
      // A reason that names its kind is not prefixed a second time.
      {"no credentials", std::nullopt, RollFailure(RollSyncError::httpError(403)), std::nullopt,
       QStringLiteral("HTTP 错误: 403"), true},
      {"index pass fails early", std::nullopt, std::nullopt, RollSyncError::fileError(QStringLiteral("文件夹中没有图片文件")),
       QStringLiteral("文件错误: 文件夹中没有图片文件"), true},
      {"the roll's id cannot be kept",
       RollFailure(RollSyncError::fileError(QStringLiteral("无法写入 RollId 文件“/shoot/.idx_rollid”：没有权限"))),
       std::nullopt, std::nullopt, QStringLiteral("文件错误: 无法写入 RollId 文件“/shoot/.idx_rollid”：没有权限"), false},
      {"no answer", RollFailure(RollFailure::Source::transport, QStringLiteral("连接被拒绝")), std::nullopt,
       std::nullopt, QStringLiteral("错误: 连接被拒绝"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.backend->names = {QStringLiteral("a.jpg")};
    f.backend->createFailure = c.createFailure;
    f.backend->stsFailure = c.stsFailure;
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
    ASSERT_EQ(f.backend->passes.size(), c.indexed ? 1u : 0u);
    if (c.indexed) {
      if (c.indexError) {
        f.backend->endIndex(0, c.indexError);
      } else {
        EXPECT_TRUE(f.state.isSyncing);  // the index pass still runs to its end
        f.backend->deliver(0, QStringLiteral("a.jpg"));
        f.backend->endIndex(0);
      }
    }
    EXPECT_EQ(f.state.currentPhase.get(), Phase::failed);
    EXPECT_EQ(f.state.outcome.get(), Outcome::failed);
    EXPECT_EQ(f.state.statusMessage.get(), c.status);
    EXPECT_FALSE(f.state.isSyncing);
    EXPECT_EQ(f.state.syncCurrent, 0);
    EXPECT_LT(f.state.progress, 0.1);  // the bar shows what was done: nothing
    EXPECT_EQ(f.backend->syncPictureCalls, 0);
    EXPECT_EQ(f.finished.count(), 1);
  }
}

TEST(RollSyncState, BoundFolderStopsBeforeUploadingWhenTheQuotaIsShort) {
  for (const int notUploaded : {2, 1}) {
    SCOPED_TRACE(notUploaded);
    Fixture f;
    f.backend->existingId = QStringLiteral("R9");
    f.backend->names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    Roll roll;
    roll.rollId = QStringLiteral("R9");
    roll.picQuota = 1;
    roll.picQuotaTotal = 540;
    f.backend->detail = roll;
    f.backend->notUploaded = notUploaded;
    TestSupport::LogCapture log;
    int created = 0;
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1"), [&](const QString&) { ++created; }));
    EXPECT_EQ(created, 0);
    EXPECT_EQ(f.backend->detailCalls, 1);
    if (notUploaded > 1) {
      // Nothing rendered, nothing uploaded: the run ends as a quota stop.
      EXPECT_TRUE(log.contains(QStringLiteral("⚠️ [RollSynUIView] 额度检查失败: ") +
                               RollSyncError::insufficientQuota(1, 2, 540).localizedDescription()));
      EXPECT_TRUE(f.backend->passes.empty());
      EXPECT_EQ(f.backend->syncPictureCalls, 0);
      EXPECT_EQ(f.state.outcome.get(), Outcome::quotaInsufficient);
      EXPECT_EQ(f.state.statusMessage.get(), QStringLiteral("额度不足：剩余 1 张，需要 2 张"));
      EXPECT_FALSE(f.state.isSyncing);
      EXPECT_EQ(f.finished.count(), 1);
    } else {
      // Enough for what is missing: the run goes on.
      EXPECT_EQ(f.state.currentPhase.get(), Phase::indexing);
      ASSERT_EQ(f.backend->passes.size(), 1u);
      EXPECT_EQ(f.backend->passes[0].rollId, QStringLiteral("R9"));
    }
  }
}

// A bound folder's quota check and its upload share one picture list; when it
// cannot be read the check is only logged and the upload asks once more.
TEST(RollSyncState, ThePictureListIsAskedForOnceAndAgainOnlyAfterAFailure) {
  const struct {
    int failures;
    int calls;
    Outcome outcome;
  } cases[] = {{0, 1, Outcome::completed}, {1, 2, Outcome::completed}, {2, 2, Outcome::failed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    Fixture f;
    f.backend->existingId = QStringLiteral("R9");
    f.backend->names = {QStringLiteral("a.jpg")};
    Roll roll;
    roll.rollId = QStringLiteral("R9");
    roll.picQuota = 5;
    f.backend->detail = roll;
    f.backend->picsFailures = c.failures;
    ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
    ASSERT_EQ(f.backend->passes.size(), 1u);  // a check that could not be made does not stop the run
    f.backend->deliver(0, QStringLiteral("a.jpg"));
    if (c.outcome == Outcome::completed) f.backend->answer(Kind::uploaded);
    f.backend->endIndex(0);
    EXPECT_EQ(f.backend->picsCalls, c.calls);
    EXPECT_EQ(f.backend->syncPictureCalls, c.outcome == Outcome::completed ? 1 : 0);
    EXPECT_EQ(f.state.outcome.get(), c.outcome);
    EXPECT_EQ(f.finished.count(), 1);
  }
}

TEST(RollSyncState, SecondStartWhileSyncingIsRefused) {
  Fixture f;
  f.backend->names = {QStringLiteral("a.jpg")};
  ASSERT_TRUE(f.state.start(QStringLiteral("/shoot/day1")));
  const quint64 generation = f.state.generation();
  EXPECT_FALSE(f.state.start(QStringLiteral("/shoot/day2")));
  EXPECT_EQ(f.state.generation(), generation);
  EXPECT_EQ(f.backend->passes.size(), 1u);
}

}  // namespace

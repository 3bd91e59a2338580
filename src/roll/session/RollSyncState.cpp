#include "roll/session/RollSyncState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/FailureReason.h"
#include "core/PictureContent.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "roll/client/OriginalOrder.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollHoldingLookup.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/RollPictureSender.h"
#include "roll/session/RollUploadTask.h"
#include "services/navigation/FolderLoad.h"

// ---- the standard backend ----

namespace {

const QString kQuotaNotification = QStringLiteral("RollQuotaInsufficient");

// The runs' folder reads (listings, capture times).
QThreadPool* syncFilesPool() {
  static QThreadPool* pool = WorkerPools::newPool("roll-sync-files", 2, WorkerPools::Queued::drop);
  return pool;
}

// Picture names of the folders beside `folderPath` (their parent's other
// folders, index folders aside) that `names` holds too.
QStringList namesInSiblings(const QString& folderPath, const QStringList& names) {
  const QString folder = QDir::cleanPath(folderPath);
  const QFileInfo self(folder);
  const FolderListing::Listing parent = FolderListing::list(self.path(), FolderListing::everything());
  QSet<QString> own(names.begin(), names.end());
  QStringList shared;
  for (const FolderListing::Entry& entry : parent.entries) {
    if (entry.name == self.fileName() || entry.name.endsWith(QStringLiteral("-IDX-DIR"))) continue;
    const QString sibling = QDir(self.path()).filePath(entry.name);
    if (!QFileInfo(sibling).isDir()) continue;
    for (const QString& name : RollIndexAction::listImageFiles(sibling))
      if (own.remove(name)) shared << name;
  }
  return shared;
}

class ClientBackend final : public RollSyncBackend {
 public:
  void readExistingRollId(const QString& folderPath, std::function<void(std::optional<QString>)> done) override {
    RollReqNewAction::shared().readExistingRollIdAsync(folderPath, std::move(done));
  }
  void getOrCreateRollId(const QString& folderPath, std::function<void(RollResult<QString>)> done) override {
    RollReqNewAction::shared().getOrCreateRollId(folderPath, std::move(done));
  }
  void scanFolder(const QString& rollId, const QString& folderPath, std::function<void(FolderScan)> done) override {
    const auto scan = [rollId, folderPath] {
      FolderScan scan;
      scan.names = RollIndexAction::listImageFiles(folderPath, &scan.undecodable);
      scan.orders = RollOriginalOrderCalculator::originalOrders(folderPath);
      scan.sharedNames = namesInSiblings(folderPath, scan.names);
      // Known before anything is spent: a picture renamed or moved since it
      // went up is the same picture.
      const QString indexFolder = RollIndexAction::folderIndexPath(rollId, folderPath);
      const QDir folder(folderPath);
      for (const QString& name : std::as_const(scan.names))
        if (const PictureContent content = RollIndexAction::knownContent(folder.filePath(name), indexFolder);
            !content.isEmpty())
          scan.contents.insert(name, content.text());
      return scan;
    };
    Background::run(syncFilesPool(), nullptr, scan, std::move(done));
  }
  void fetchRollDetail(const QString& rollId, std::function<void(RollResult<Roll>)> done) override {
    RollManagerService::shared().fetchRollDetail(rollId, std::move(done));
  }
  void fetchSTSToken(const QString& rollId, std::function<void(RollResult<STSToken>)> done) override {
    RollSynToCosAction::shared().fetchSTSToken(rollId, std::move(done));
  }
  void fetchExistingPics(const QString& rollId,
                         std::function<void(RollResult<std::vector<ExistingPic>>)> done) override {
    RollSynToCosAction::shared().fetchExistingPics(rollId, std::move(done));
  }
  void countNotUploaded(const QString& folderPath, const FolderScan& scan,
                        std::shared_ptr<const std::vector<ExistingPic>> pics, std::function<void(int)> done) override {
    const QString key = RollIndexAction::folderKey(folderPath);
    const QDir folder(folderPath);
    // Pictures to confirm as turned ones (read on a worker), and the rest counted now.
    QList<std::pair<QString, QString>> toConfirm;
    QSet<QString> counted;  // a picture twice in the folder goes up once
    int needed = 0;
    for (const QString& name : scan.names) {
      const QString content = scan.contents.value(name);
      const auto found = RollSynToCosAction::findInRoll(key, name, content, *pics);
      if (found && !found->turnedFromFile.isEmpty()) toConfirm << std::make_pair(folder.filePath(name), found->turnedFromFile);
      if (found) continue;
      const QString picture = PictureContent::fromText(content).key();
      if (!picture.isEmpty() && counted.contains(picture)) continue;
      counted.insert(picture);
      ++needed;
    }
    if (toConfirm.isEmpty()) return done(needed);
    Background::run(syncFilesPool(), nullptr, [toConfirm, needed] {
      int more = needed;
      for (const auto& [path, recorded] : toConfirm) more += !PictureContent::turnedFrom(path, recorded);
      return more;
    }, std::move(done));
  }

  void lookUpFolder(const QString& folderPath, bool reuse,
                    std::function<void(RollResult<FolderInRolls>)> done) override {
    RollHoldingLookup::shared().lookUp(folderPath, std::move(done), reuse ? RollHoldingLookup::kReuseMs : 0);
  }
  void bindFoundRoll(const QString& folderPath, const QString& rollId,
                     std::function<void(RollResult<QString>)> done) override {
    RollReqNewAction::shared().bindFoundRoll(folderPath, rollId, std::move(done));
  }
  void rollIdRefusal(const QString& folderPath, std::function<void(std::optional<RollSyncError>)> done) override {
    RollReqNewAction::shared().rollIdRefusalAsync(folderPath, std::move(done));
  }

  void generateIndexImages(const QString& rollId, const QString& folderPath, std::shared_ptr<IndexImageStream> stream,
                           Background::Progress progress,
                           std::function<void(std::optional<RollSyncError>)> done, CancelToken cancel) override {
    RollIndexAction::start(rollId, folderPath, std::move(stream), std::move(progress), std::move(done),
                           std::move(cancel));
  }

  void settleUnregistered(const QString& rollId, const STSToken& sts, std::shared_ptr<const std::vector<ExistingPic>> pics,
                          std::function<void(RollResult<std::vector<ExistingPic>>)> done) override {
    RollPictureSender::shared().settleUnregistered(rollId, sts, *pics, std::move(done));
  }

  void readAhead(const QString& rollId, const PictureToSync& picture,
                 std::shared_ptr<const std::vector<ExistingPic>> pics) override {
    // A picture the roll holds is skipped: nothing to read, nothing to note.
    if (const auto found = inRoll(picture, *pics); found && found->turnedFromFile.isEmpty()) return;
    RollPictureSender::shared().readAhead(rollId, picture.indexImagePath, picture.originalOrder);
  }

  void dropReadAhead(const QString& rollId, const QString& indexImagePath) override {
    RollPictureSender::shared().dropReadAhead(rollId, indexImagePath);
  }

  void syncPicture(const QString& rollId, const PictureToSync& picture, const STSToken& sts,
                   std::shared_ptr<const std::vector<ExistingPic>> pics, const QObject* abortOn,
                   std::function<void(PictureResult)> done) override {
    const auto found = inRoll(picture, *pics);
    if (!found) return send(rollId, picture, sts, abortOn, std::move(done));
    using Kind = PictureResult::Kind;
    const auto skip = [rollId, picture, done](Kind kind) {
      // Read ahead before the roll was known to hold it (an equal picture
      // sent just before): its note goes.
      RollPictureSender::shared().dropReadAhead(rollId, picture.indexImagePath);
      done(PictureResult{kind, std::nullopt, std::nullopt});
    };
    // Answered on a later turn all the same: a folder of pictures already
    // there does not nest one answer inside the next.
    if (found->turnedFromFile.isEmpty()) {
      const Kind kind = found->copyOfSent ? Kind::copyOfSent : found->olderCopy ? Kind::olderCopy : Kind::alreadyPresent;
      return Dispatch::mainAsync([skip, kind] { skip(kind); });
    }
    // Recorded by an earlier version as its bytes were: a turn of ours since
    // costs nothing, another picture saved under the name is sent.
    QPointer<const QObject> guard(abortOn);
    Background::run(
        syncFilesPool(), nullptr,
        [path = picture.picturePath, recorded = found->turnedFromFile] {
          return PictureContent::turnedFrom(path, recorded);
        },
        [rollId, picture, sts, guard, guarded = abortOn != nullptr, skip, done](bool turned) {
          if (turned) return skip(Kind::olderCopy);
          if (guarded && !guard)
            return done(PictureResult{PictureResult::Kind::failed,
                                      RollFailure(RollFailure::Source::transport, QStringLiteral("cancelled")),
                                      std::nullopt});
          send(rollId, picture, sts, guard.data(), done);
        });
  }

 private:
  static void send(const QString& rollId, const PictureToSync& picture, const STSToken& sts, const QObject* abortOn,
                   std::function<void(PictureResult)> done) {
    RollPictureSender::shared().sendIndexImage(
        rollId, picture.indexImagePath, sts, picture.originalOrder,
        [done](RollResult<std::optional<qint64>> sent) {
          if (!sent.ok()) {
            const bool unknown = sent.failure().source == RollFailure::Source::outcomeUnknown;
            return done(PictureResult{unknown ? PictureResult::Kind::unknown : PictureResult::Kind::failed,
                                      sent.failure(), std::nullopt});
          }
          done(PictureResult{PictureResult::Kind::uploaded, std::nullopt, sent.value()});
        },
        abortOn);
  }

  // The index image lies in its folder's own index folder, named as the picture.
  static std::optional<RollSynToCosAction::InRoll> inRoll(const PictureToSync& picture,
                                                          const std::vector<ExistingPic>& pics) {
    const QFileInfo index(picture.indexImagePath);
    return RollSynToCosAction::findInRoll(index.dir().dirName(), index.fileName(), picture.content, pics);
  }
};

}  // namespace

std::shared_ptr<RollSyncBackend> RollSyncBackend::standard() {
  static const std::shared_ptr<RollSyncBackend> backend = std::make_shared<ClientBackend>();
  return backend;
}

qint64 RollSyncBackend::nowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

// ---- one run ----

struct RollSyncState::Run {
  quint64 generation = 0;
  QString folderPath;
  std::function<void(const QString&)> onRollIdCreated;
  bool wasBound = false;
  QString rollId;
  int n = 0;
  RollSyncBackend::FolderScan scan;
  std::shared_ptr<IndexImageStream> stream;
  CancelToken cancel;
  // The upload half: its credentials, the roll's pictures, what is in flight.
  std::shared_ptr<RollUploadTask> upload;

  // The set-up's answers, asked for together once the roll is known.
  bool scanned = false;
  bool checking = false;      // the quota check is being made
  bool tasksStarted = false;  // the index pass and the upload task
  std::optional<RollResult<Roll>> detail;  // bound folders only
  std::optional<RollResult<std::vector<ExistingPic>>> pics;  // the first list read, for the quota check

  bool indexEnded = false;
  bool uploadEnded = false;
  std::optional<QString> firstError;
  int uploadFailed = 0;
  int undecodable = 0;  // pictures no path reaches: failed, with their reason
  int unknown = 0;
  int olderCopies = 0;
  int copies = 0;
  FailureReason uploadReason;  // the end line's reason; every failure is in the log
  int timeoutsInARow = 0;
  bool cancelling = false;  // cancelled; waits for the picture in flight to settle
  bool ended = false;
};

// ---- the state ----

RollSyncState::RollSyncState(std::shared_ptr<RollSyncBackend> backend, QObject* parent)
    : Observable(parent), m_backend(backend ? std::move(backend) : RollSyncBackend::standard()) {
  m_timer = new QTimer(this);
  m_timer->setInterval(100);
  connect(m_timer, &QTimer::timeout, this, [this] { updateElapsed(); });
}

RollSyncState::~RollSyncState() {
  stopTimer();
  // The index pass and a transfer in flight have nobody to report to.
  if (m_run && !m_run->ended) {
    m_run->ended = true;
    m_run->cancel.cancel();
    if (m_run->stream) m_run->stream->close();
  }
  if (m_run) m_run->upload.reset();  // aborts what is in flight, drops the read-ahead
}

QString RollSyncState::elapsedText(double seconds) {
  const qint64 t = std::isfinite(seconds) ? qint64(seconds) : 0;
  const qint64 minutes = t / 60;
  const qint64 rest = t - 60 * minutes;
  return QString::asprintf("%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
}

QString RollSyncState::tallyText(int uploaded, int alreadyPresent, int failed, int unknown, int olderCopies) {
  QString text = QStringLiteral("上传 %1 张，已存在 %2 张，失败 %3 张").arg(uploaded).arg(alreadyPresent).arg(failed);
  if (unknown > 0) text += QStringLiteral("，结果未知 %1 张").arg(unknown);
  if (olderCopies > 0) text += QStringLiteral("，ROLL 中为旧版本 %1 张").arg(olderCopies);
  return text;
}

QString RollSyncState::olderCopyText(int olderCopies) {
  return QStringLiteral("这 %1 张图片上传后有改动（如旋转），ROLL 中仍是改动前的版本；这 %1 张未重复上传，未为其扣额度")
      .arg(olderCopies);
}

QString RollSyncState::copyText(int copies) {
  return QStringLiteral("其中 %1 张是本次上传的图片的副本，未重复上传，未为其扣额度").arg(copies);
}

QString RollSyncState::spentText(int uploaded, int unknown) {
  if (uploaded > 0) return QStringLiteral("上传的 %1 张已扣额度 %1 张").arg(uploaded);
  // A registration whose answer was lost may have been charged: its own text says so.
  return unknown > 0 ? QString() : QStringLiteral("本次未扣额度");
}

QString RollSyncState::doneText(int uploaded, int alreadyPresent, int copies) {
  QString text = tallyText(uploaded, alreadyPresent, 0);
  if (copies > 0) text += QStringLiteral("；") + copyText(copies);
  return text + QStringLiteral("；") + spentText(uploaded);
}

QString RollSyncState::errorLine(const QString& description) {
  static const QRegularExpression named(QStringLiteral("^[^\\s:：；，]+ ?错误: "));
  return named.match(description).hasMatch() ? description : QStringLiteral("错误: ") + description;
}

QString RollSyncState::foundRollText(const FolderInRolls& found) {
  return QStringLiteral("本文件夹的 %1 张图片已在 ROLL「%2」（%3）中：已关联到该 ROLL，未创建新 ROLL，未扣 ROLL-TICKET")
      .arg(found.held)
      .arg(found.title, found.rollId);
}

QString RollSyncState::archivedRollText(const FolderInRolls& found) {
  return QStringLiteral("本文件夹的 %1 张图片已在已归档的 ROLL「%2」（%3）中。已归档的 ROLL 不能再加入图片，"
                        "本文件夹不会关联到它：要继续使用它，请在 ROLL 列表的“已归档”中恢复归档，再点 SYN；"
                        "确认创建则新建 ROLL，这些图片会再次上传，占用新 ROLL 的图片额度。")
      .arg(found.archivedHeld)
      .arg(found.archivedTitle, found.archivedRollId);
}

double RollSyncState::progressFor(int handled, int total) {
  if (total <= 0) return 0.05;
  return 0.05 + 0.95 * double(handled) / double(total);
}

bool RollSyncState::isCurrent(const std::shared_ptr<Run>& run) const {
  return run && run == m_run && run->generation == m_generation && !run->ended;
}

void RollSyncState::stopTimer() {
  if (m_timer) m_timer->stop();
}

void RollSyncState::updateElapsed() {
  if (m_startMs) elapsedTime = double(m_backend->nowMs() - *m_startMs) / 1000.0;
}

void RollSyncState::beginBookkeeping() {
  isSyncing = true;
  progress = 0.0;
  statusMessage = QStringLiteral("开始同步...");
  currentPhase = SyncPhase::idle;
  elapsedTime = 0.0;
  indexCurrent = 0;
  indexTotal = 0;
  syncCurrent = 0;
  syncTotal = 0;
  outcome = Outcome::none;
  error = std::nullopt;
  uploadedCount = 0;
  alreadyPresentCount = 0;
  failedCount = 0;
  unknownCount = 0;
  olderCopyCount = 0;
  copyCount = 0;
  bindingNote = QString();
  rollId = QString();
  m_startMs = m_backend->nowMs();
  m_timer->start();
}

bool RollSyncState::start(const QString& folderPath, std::function<void(const QString&)> onRollIdCreated) {
  if (isSyncing) return false;
  // An older run may still be rendering after a quota stop: this run renders
  // the same pictures, so that pass stops and goes quietly.
  if (m_run) {
    m_run->cancel.cancel();
    if (m_run->stream) m_run->stream->close();
  }
  auto run = std::make_shared<Run>();
  run->generation = ++m_generation;
  run->folderPath = folderPath;
  run->onRollIdCreated = std::move(onRollIdCreated);
  m_run = run;
  stopTimer();
  beginBookkeeping();
  currentPhase = SyncPhase::requestingRollId;
  statusMessage = QStringLiteral("ROLL...");
  progress = 0.0;

  QPointer<RollSyncState> self(this);
  m_backend->readExistingRollId(folderPath, [self, run](std::optional<QString> existing) {
    if (self && self->isCurrent(run)) self->gotExisting(run, existing.has_value());
  });
  return true;
}

void RollSyncState::checkRollIdCanBeKept(const QString& folderPath, std::function<void(bool)> done) {
  if (isSyncing) return done(false);
  QPointer<RollSyncState> self(this);
  const quint64 generation = m_generation;
  m_backend->rollIdRefusal(folderPath, [self, generation, done](std::optional<RollSyncError> refusal) {
    if (!self) return;
    // A run started meanwhile tells its own story.
    if (self->isSyncing || self->m_generation != generation) return done(false);
    if (!refusal) return done(true);
    const QString why = refusal->localizedDescription();
    Log::line(QStringLiteral("❌ [RollSynUIView] ") + why);
    self->stopTimer();
    self->currentPhase = SyncPhase::failed;
    self->statusMessage = errorLine(why);
    self->error = why;
    self->outcome = Outcome::failed;
    done(false);
  });
}

void RollSyncState::gotExisting(const std::shared_ptr<Run>& run, bool wasBound) {
  run->wasBound = wasBound;
  // A folder without a roll of its own may have gone up from elsewhere (a
  // folder another program moved): its pictures are looked up in the
  // person's rolls before one is bought.
  if (wasBound) return getOrCreate(run);
  lookUpRolls(run);
}

void RollSyncState::lookUpRolls(const std::shared_ptr<Run>& run) {
  statusMessage = QStringLiteral("查找 ROLL 中已有的图片...");
  QPointer<RollSyncState> self(this);
  m_backend->lookUpFolder(run->folderPath, true, [self, run](RollResult<FolderInRolls> found) {
    if (!self || !self->isCurrent(run)) return;
    // Not knowing is no reason to pay: nothing is bought then.
    if (!found.ok())
      return self->fail(run, QStringLiteral("无法确认本文件夹的图片是否已在 ROLL 中，未创建新 ROLL：") +
                                 found.failure().localizedDescription());
    if (!found.value().bindsFolder()) return self->getOrCreate(run);
    const FolderInRolls holding = found.value();
    self->m_backend->bindFoundRoll(run->folderPath, holding.rollId, [self, run, holding](RollResult<QString> bound) {
      if (!self || !self->isCurrent(run)) return;
      if (!bound.ok()) return self->fail(run, bound.failure().localizedDescription());
      run->wasBound = true;  // nothing bought: no success sheet, and the quota is checked
      if (bound.value() == holding.rollId) {
        Log::line(QStringLiteral("✅ [RollSynUIView] ") + foundRollText(holding));
        self->bindingNote = foundRollText(holding);
      }
      self->gotRollId(run, bound.value());
    });
  });
}

void RollSyncState::getOrCreate(const std::shared_ptr<Run>& run) {
  statusMessage = QStringLiteral("ROLL...");
  QPointer<RollSyncState> self(this);
  m_backend->getOrCreateRollId(run->folderPath, [self, run](RollResult<QString> result) {
    if (!self || !self->isCurrent(run)) return;
    if (!result.ok()) return self->fail(run, result.failure().localizedDescription());
    self->gotRollId(run, result.value());
  });
}

void RollSyncState::gotRollId(const std::shared_ptr<Run>& run, const QString& id) {
  run->rollId = id;
  rollId = id;
  if (!run->wasBound && run->onRollIdCreated) {
    run->onRollIdCreated(id);
    if (!isCurrent(run)) return;  // the callback may have cancelled
  }
  progress = 0.05;
  statusMessage = QStringLiteral("ROLL: ") + id;
  // The folder's reads and the roll's requests go out together: one after
  // another they were most of a small run's time. Nothing here spends or
  // uploads; the quota check still comes before the first picture.
  QPointer<RollSyncState> self(this);
  // The run holds its upload task, so the task's events hold the run weakly:
  // a run gone is no longer current either.
  const std::weak_ptr<Run> weak = run;
  RollUploadTask::Events events;
  events.picturesRead = [self, weak](const RollResult<std::vector<ExistingPic>>& pics) {
    const auto run = weak.lock();
    if (!self || !self->isCurrent(run)) return;
    if (!run->pics) {
      run->pics = pics;
      self->quotaPreCheck(run);
    }
  };
  events.pictureDone = [self, weak](const RollSyncBackend::PictureResult& result, const QString& fileName) {
    const auto run = weak.lock();
    if (self && self->isCurrent(run)) self->pictureDone(run, result, fileName);
  };
  events.ended = [self, weak](std::optional<RollFailure> failure) {
    const auto run = weak.lock();
    if (self && self->isCurrent(run)) self->uploadTaskEnded(run, std::move(failure));
  };
  events.settledAfterCancel = [self, weak] {
    const auto run = weak.lock();
    if (self && self->isCurrent(run)) self->endCancelled(run);
  };
  // Made first: any answer below may come at once.
  run->upload = std::make_shared<RollUploadTask>(m_backend, id, run->cancel, std::move(events));
  m_backend->scanFolder(id, run->folderPath, [self, run](RollSyncBackend::FolderScan scan) {
    if (self && self->isCurrent(run)) self->gotScan(run, std::move(scan));
  });
  if (!isCurrent(run)) return;
  if (run->wasBound)
    m_backend->fetchRollDetail(id, [self, run](RollResult<Roll> detail) {
      if (!self || !self->isCurrent(run)) return;
      run->detail = std::move(detail);
      self->quotaPreCheck(run);
    });
  if (!isCurrent(run)) return;
  run->upload->fetch();
}

void RollSyncState::gotScan(const std::shared_ptr<Run>& run, RollSyncBackend::FolderScan scan) {
  run->scan = std::move(scan);
  run->n = int(run->scan.names.size());
  run->undecodable = run->scan.undecodable;
  for (int i = 0; i < run->undecodable; ++i) run->uploadReason.note(FolderLoad::notUtf8Reason());
  if (run->undecodable > 0)
    Log::line(QStringLiteral("⚠️ [RollSynToCosAction] %1 张图片的文件名不是有效的 UTF-8，未同步").arg(run->undecodable));
  run->scanned = true;
  if (run->wasBound)
    quotaPreCheck(run);
  else
    startTasks(run);
}

void RollSyncState::quotaPreCheck(const std::shared_ptr<Run>& run) {
  // A shortfall stops the run before anything is uploaded: the first upload
  // the roll refuses would leave an object without its registration. A check
  // that cannot be made is only logged.
  if (!run->wasBound || !run->scanned || run->checking || run->tasksStarted || !run->detail) return;
  const auto report = [this, run](const QString& description) {
    Log::line(QStringLiteral("⚠️ [RollSynUIView] 额度检查失败: ") + description);
    startTasks(run);
  };
  const RollResult<Roll>& detail = *run->detail;
  if (!detail.ok()) return report(detail.failure().localizedDescription());
  const std::optional<qint64> quota = detail.value().picQuota;
  if (!quota) return startTasks(run);
  if (!run->pics) return;  // asked for already
  if (!run->pics->ok()) return report(run->pics->failure().localizedDescription());
  const qint64 total = detail.value().picQuotaTotal.value_or(*quota);
  run->checking = true;
  auto shared = std::make_shared<const std::vector<ExistingPic>>(run->pics->value());
  QPointer<RollSyncState> self(this);
  m_backend->countNotUploaded(run->folderPath, run->scan, shared, [self, run, quota, total](int needed) {
    if (!self || !self->isCurrent(run)) return;
    run->checking = false;
    if (*quota >= needed) return self->startTasks(run);
    const RollSyncError shortfall = RollSyncError::insufficientQuota(*quota, needed, total);
    Log::line(QStringLiteral("⚠️ [RollSynUIView] 额度检查失败: ") + shortfall.localizedDescription());
    self->quotaStop(run, shortfall);
  });
}

void RollSyncState::startTasks(const std::shared_ptr<Run>& run) {
  if (!isCurrent(run) || run->tasksStarted) return;
  run->tasksStarted = true;
  indexTotal = run->n;
  syncTotal = run->n;
  currentPhase = SyncPhase::indexing;
  progress = 0.05;
  run->stream = std::make_shared<IndexImageStream>();

  QPointer<RollSyncState> self(this);
  // The index task. Each progress report follows the yield of its picture,
  // so looking at the stream then never misses one.
  m_backend->generateIndexImages(
      run->rollId, run->folderPath, run->stream,
      [self, run](int processed, int total) {
        if (!self || !self->isCurrent(run)) return;
        self->indexCurrent = processed;
        self->indexTotal = total;
        run->upload->pump();
      },
      [self, run](std::optional<RollSyncError> indexError) {
        if (indexError) {
          if (run->upload) run->upload->indexFailed();
          run->stream->finish();  // the upload task must stop too
        }
        if (!self || !self->isCurrent(run)) return;
        run->indexEnded = true;
        if (indexError && !run->firstError) run->firstError = indexError->localizedDescription();
        run->upload->pump();
        self->maybeFinish(run);
      },
      run->cancel);
  // The upload task, once credentials and the roll's pictures are in.
  run->upload->begin(run->stream,
                     RollUploadTask::Folder{run->scan.orders, run->scan.contents, run->scan.sharedNames, run->folderPath});
}

void RollSyncState::pictureDone(const std::shared_ptr<Run>& run, const RollSyncBackend::PictureResult& result,
                                const QString& fileName) {
  using Kind = RollSyncBackend::PictureResult::Kind;
  // After a cancel only what reached the roll is counted; then the run ends.
  if (run->cancelling) {
    if (result.kind == Kind::uploaded) uploadedCount = uploadedCount + 1;
    if (result.kind == Kind::alreadyPresent) alreadyPresentCount = alreadyPresentCount + 1;
    if (result.kind == Kind::unknown) unknownCount = unknownCount + 1;
    if (result.kind == Kind::olderCopy) olderCopyCount = olderCopyCount + 1;
    if (result.kind == Kind::copyOfSent) {
      alreadyPresentCount = alreadyPresentCount + 1;
      copyCount = copyCount + 1;
    }
    if (result.kind != Kind::failed) syncCurrent = syncCurrent + 1;
    return endCancelled(run);
  }
  const bool timedOut = result.kind != Kind::uploaded && result.failure && result.failure->isTimeout();
  run->timeoutsInARow = timedOut ? run->timeoutsInARow + 1 : 0;
  switch (result.kind) {
    case Kind::failed: {
      if (result.failure && result.failure->kind() == RollSyncError::Case::insufficientQuota)
        return quotaStop(run, *result.failure->error);
      const QString why = result.failure ? result.failure->localizedDescription() : QString();
      Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 文件上传失败: ") + fileName + QStringLiteral(", 错误: ") + why);
      ++run->uploadFailed;
      if (!why.isEmpty()) run->uploadReason.note(why);
      failedCount = failedCount + 1;
      break;
    }
    case Kind::uploaded:
      if (result.remainingQuota)
        Log::line(QStringLiteral("📊 [RollSynToCosAction] 上传成功，剩余额度: ") + QString::number(*result.remainingQuota));
      uploadedCount = uploadedCount + 1;
      break;
    case Kind::alreadyPresent:
      alreadyPresentCount = alreadyPresentCount + 1;
      break;
    case Kind::olderCopy:
      // Told, not sent: a second copy would cost a picture of the quota.
      Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 图片上传后有改动，ROLL 中是改动前的版本: ") + fileName);
      ++run->olderCopies;
      olderCopyCount = olderCopyCount + 1;
      break;
    case Kind::copyOfSent:
      ++run->copies;
      alreadyPresentCount = alreadyPresentCount + 1;
      copyCount = copyCount + 1;
      break;
    case Kind::unknown:
      // Not a failure: the object is stored, and the next sync settles its record.
      Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 登记结果未知，下次同步时确认: ") + fileName);
      ++run->unknown;
      unknownCount = unknownCount + 1;
      break;
  }
  syncCurrent = syncCurrent + 1;
  progress = progressFor(syncCurrent, run->n);
  // A store that stops answering would cost a full time-out per picture.
  if (run->timeoutsInARow >= kTimeoutsBeforeStop) {
    run->cancel.cancel();
    if (run->stream) run->stream->close();
    run->upload->cancel();
    return fail(run, QStringLiteral("存储连续 %1 次请求超时，已停止同步").arg(kTimeoutsBeforeStop));
  }
  run->upload->pump();
}

void RollSyncState::uploadTaskEnded(const std::shared_ptr<Run>& run, std::optional<RollFailure> failure) {
  run->uploadEnded = true;
  if (!failure) {
    currentPhase = SyncPhase::syncing;
    // A pass that stopped early leaves the bar where the pictures got to.
    progress = run->upload->indexStoppedEarly() ? progressFor(syncCurrent, run->n) : 1.0;
  }
  if (failure && !run->firstError) run->firstError = failure->localizedDescription();
  maybeFinish(run);
}

void RollSyncState::maybeFinish(const std::shared_ptr<Run>& run) {
  if (!isCurrent(run) || run->cancelling || !run->indexEnded || !run->uploadEnded) return;
  if (run->firstError)
    fail(run, *run->firstError);
  else
    complete(run);
}

void RollSyncState::quotaStop(const std::shared_ptr<Run>& run, const RollSyncError& quota) {
  Log::line(QStringLiteral("❌ [RollSynToCosAction] 额度不足: 当前 ") + QString::number(quota.current()) +
            QStringLiteral(" 张，需要 ") + QString::number(quota.needed()) + QStringLiteral(" 张，总额度 ") +
            QString::number(quota.total()) + QStringLiteral(" 张"));
  // The run stays failed: the index pass may go on for the next sync, but
  // nothing it reports reaches this state any more.
  stopTimer();
  updateElapsed();
  const QString text = QStringLiteral("额度不足：剩余 ") + QString::number(quota.current()) +
                       QStringLiteral(" 张，需要 ") + QString::number(quota.needed()) + QStringLiteral(" 张");
  currentPhase = SyncPhase::failed;
  statusMessage = text;
  error = text;
  outcome = Outcome::quotaInsufficient;
  isSyncing = false;
  if (run->stream) run->stream->close();
  const QString id = run->rollId;
  end(run, Outcome::quotaInsufficient);
  NotificationCenter::defaultCenter().post(kQuotaNotification, {},
                                           QVariantMap{{QStringLiteral("rollId"), id},
                                                       {QStringLiteral("current"), int(quota.current())},
                                                       {QStringLiteral("needed"), int(quota.needed())},
                                                       {QStringLiteral("total"), int(quota.total())}});
}

void RollSyncState::complete(const std::shared_ptr<Run>& run) {
  stopTimer();
  updateElapsed();
  // Pictures listed but never delivered had no index image made.
  const int notIndexed = std::max(0, run->n - syncCurrent);
  const int failures = run->uploadFailed + notIndexed + run->undecodable;
  if (failedCount != failures) failedCount = failures;
  progress = 1.0;
  if (failures == 0 && run->unknown == 0 && run->olderCopies == 0) {
    currentPhase = SyncPhase::completed;
    statusMessage = QStringLiteral("DONE.");  // the window's end line: doneText
    outcome = Outcome::completed;
    isSyncing = false;
    return end(run, outcome);
  }
  QString text = tallyText(uploadedCount, alreadyPresentCount, failures, run->unknown, run->olderCopies);
  if (failures > 0 && run->uploadReason.sharing > 0) text += QStringLiteral("；") + run->uploadReason.text(failures);
  if (run->unknown > 0) text += QStringLiteral("；") + RollSynToCosAction::registrationUnknownText();
  if (run->olderCopies > 0) text += QStringLiteral("；") + olderCopyText(run->olderCopies);
  if (run->copies > 0) text += QStringLiteral("；") + copyText(run->copies);
  // Never read as "nothing was spent" beside pictures that were, nor the other way.
  if (const QString spent = spentText(uploadedCount, run->unknown); !spent.isEmpty())
    text += QStringLiteral("；") + spent;
  // Not one picture uploaded: the run failed, it did not partly succeed.
  if (failures > 0 && uploadedCount == 0 && run->unknown == 0) return fail(run, text);
  currentPhase = SyncPhase::completed;
  statusMessage = QStringLiteral("部分完成：") + text;
  error = text;
  outcome = Outcome::partialFailure;
  isSyncing = false;
  end(run, outcome);
}

void RollSyncState::fail(const std::shared_ptr<Run>& run, const QString& description) {
  stopTimer();
  updateElapsed();
  currentPhase = SyncPhase::failed;
  statusMessage = errorLine(description);
  error = description;
  outcome = Outcome::failed;
  isSyncing = false;
  end(run, Outcome::failed);
}

void RollSyncState::cancel() {
  const std::shared_ptr<Run> run = m_run;
  if (!isCurrent(run) || run->cancelling) return;
  run->cancelling = true;
  run->cancel.cancel();
  if (run->stream) run->stream->close();
  // A picture the store may already hold is registered before the run ends,
  // so the next sync finds it listed. The abort's answer may come at once.
  const bool waits = run->upload && run->upload->cancel();
  if (!isCurrent(run)) return;
  if (waits) {
    statusMessage = QStringLiteral("正在取消...");
    return;
  }
  endCancelled(run);
}

void RollSyncState::endCancelled(const std::shared_ptr<Run>& run) {
  stopTimer();
  updateElapsed();
  currentPhase = SyncPhase::cancelled;
  statusMessage = QStringLiteral("已取消");
  outcome = Outcome::cancelled;
  isSyncing = false;
  end(run, Outcome::cancelled);
}

void RollSyncState::end(const std::shared_ptr<Run>& run, Outcome result) {
  run->ended = true;
  if (run->upload) run->upload->dropReadAhead();
  emit finished(result);
}

#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/BackgroundAnswers.h"
#include "platform/CancelToken.h"
#include "platform/Observable.h"
#include "roll/client/CosSigner.h"
#include "roll/client/RollHoldingLookup.h"
#include "roll/client/RollRecords.h"
#include "roll/client/RollSyncError.h"
#include "roll/client/RollSynToCosAction.h"

class IndexImageStream;
class QTimer;

// What a sync run asks of the roll client. Every `done` runs on the GUI thread;
// file work happens on workers. The standard one drives the real client;
// tests put fakes in its place.
class RollSyncBackend {
 public:
  virtual ~RollSyncBackend() = default;

  // The process-wide client (RollReqNewAction, RollIndexAction,
  // RollManagerService, RollSynToCosAction).
  static std::shared_ptr<RollSyncBackend> standard();

  // The folder's pictures as listed at the start, and their original order.
  struct FolderScan {
    QStringList names;
    QHash<QString, qint64> orders;
    // What each picture is (PictureContent::text()), by name; a name
    // missing here is matched by name alone.
    QHash<QString, QString> contents;
    // Names a sibling folder (same parent, same roll) holds too.
    QStringList sharedNames;
    // Pictures left out: their names are not valid UTF-8.
    int undecodable = 0;
  };

  // One index image's way into the roll. `unknown`: its object is stored and
  // its registration's answer was lost, and the roll did not list it when
  // read again; the next sync settles it.
  // One index image the run hands over, with what its picture is.
  struct PictureToSync {
    QString indexImagePath;
    std::optional<qint64> originalOrder;
    QString content;  // PictureContent::text() of the picture; empty: unknown
    QString picturePath;  // the picture the index image was made from
  };

  struct PictureResult {
    // `olderCopy`: the roll holds this picture as it was before it changed
    // (a rotation); nothing was sent or spent. `copyOfSent`: another file of
    // a picture this run sent (a copy in the folder); nothing sent or spent.
    enum class Kind { uploaded, alreadyPresent, failed, unknown, olderCopy, copyOfSent };
    Kind kind = Kind::failed;
    std::optional<RollFailure> failure;   // failed, unknown: why (insufficientQuota stops the run)
    std::optional<qint64> remainingQuota;  // uploaded: when the roll said
  };

  virtual void readExistingRollId(const QString& folderPath, std::function<void(std::optional<QString>)> done) = 0;
  virtual void getOrCreateRollId(const QString& folderPath, std::function<void(RollResult<QString>)> done) = 0;
  // Lists the folder and learns what each picture is (the roll's index
  // images tell it without reading a picture again).
  virtual void scanFolder(const QString& rollId, const QString& folderPath, std::function<void(FolderScan)> done) = 0;
  virtual void fetchRollDetail(const QString& rollId, std::function<void(RollResult<Roll>)> done) = 0;
  virtual void fetchSTSToken(const QString& rollId, std::function<void(RollResult<STSToken>)> done) = 0;
  virtual void fetchExistingPics(const QString& rollId,
                                 std::function<void(RollResult<std::vector<ExistingPic>>)> done) = 0;
  // Before a roll is bought for a folder: which of the person's rolls holds
  // its pictures (RollHoldingLookup); `reuse` takes an answer given for the
  // folder a moment ago. The standard one finds none.
  virtual void lookUpFolder(const QString& /*folderPath*/, bool /*reuse*/,
                            std::function<void(RollResult<FolderInRolls>)> done) {
    done(FolderInRolls{});
  }
  // Binds the folder to a roll that holds its pictures (RollReqNewAction::bindFoundRoll).
  virtual void bindFoundRoll(const QString& /*folderPath*/, const QString& rollId,
                             std::function<void(RollResult<QString>)> done) {
    done(rollId);
  }
  // Before a new roll is offered: why the folder could not keep its id
  // (RollReqNewAction::rollIdRefusalAsync), or none. The standard one finds none.
  virtual void rollIdRefusal(const QString& /*folderPath*/, std::function<void(std::optional<RollSyncError>)> done) {
    done(std::nullopt);
  }
  // How many of the scan's pictures the roll does not hold yet, in any form
  // (a picture twice in the folder counts once).
  virtual void countNotUploaded(const QString& folderPath, const FolderScan& scan,
                                std::shared_ptr<const std::vector<ExistingPic>> pics, std::function<void(int)> done) = 0;
  // Renders the index images onto `stream` (finished at the normal end);
  // `progress` after every picture, `done` last. Stops early once `cancel` is cancelled.
  virtual void generateIndexImages(const QString& rollId, const QString& folderPath,
                                   std::shared_ptr<IndexImageStream> stream,
                                   Background::Progress progress,
                                   std::function<void(std::optional<RollSyncError>)> done, CancelToken cancel) = 0;
  // Skips a picture the roll holds (by its content, under any name; an older
  // copy of it is told), else uploads and registers it. Destroying `abortOn`
  // aborts a transfer still going out; a picture the store already holds is
  // registered all the same. `done` comes in every case.
  virtual void syncPicture(const QString& rollId, const PictureToSync& picture, const STSToken& sts,
                           std::shared_ptr<const std::vector<ExistingPic>> pics, const QObject* abortOn,
                           std::function<void(PictureResult)> done) = 0;
  // Before the first upload: objects an earlier run stored without their
  // registration (a quit or a crash between the two) are registered now, or
  // forgotten when the store does not hold them. `done` gets the records made;
  // a failure stops the uploads, since what the roll holds cannot be told.
  virtual void settleUnregistered(const QString& /*rollId*/, const STSToken& /*sts*/,
                                  std::shared_ptr<const std::vector<ExistingPic>> /*pics*/,
                                  std::function<void(RollResult<std::vector<ExistingPic>>)> done) {
    done(std::vector<ExistingPic>{});
  }
  // The picture after the one going up: its file may be read meanwhile
  // (not when `pics` shows it in the roll already).
  virtual void readAhead(const QString& /*rollId*/, const PictureToSync& /*picture*/,
                         std::shared_ptr<const std::vector<ExistingPic>> /*pics*/) {}
  // The run ended before it sent the picture it had read ahead.
  virtual void dropReadAhead(const QString& /*rollId*/, const QString& /*indexImagePath*/) {}
  // Milliseconds of a steady clock (elapsed time).
  virtual qint64 nowMs();
};

// The engine behind the sync panel: binds a folder to a roll, renders its index
// images and uploads each one as soon as it is ready, one at a time, and
// publishes the run's phase, counters, progress, elapsed time and status.
// GUI thread only. One run at a time; every run has a generation and answers
// of an older run (after a quota stop or a cancel) change nothing.
class RollSyncState : public Observable {
  Q_OBJECT
 public:
  enum class SyncPhase { idle, requestingRollId, indexing, syncing, completed, failed, cancelled };
  // How the last run ended (none while one runs or before the first). A run
  // whose failures leave no picture uploaded is `failed`, not `partialFailure`.
  enum class Outcome { none, completed, partialFailure, failed, cancelled, quotaInsufficient };

  enum Field {
    IsSyncingField,
    ProgressField,
    StatusMessageField,
    ElapsedTimeField,
    IndexCurrentField,
    IndexTotalField,
    SyncCurrentField,
    SyncTotalField,
    CurrentPhaseField,
    OutcomeField,
    ErrorField,
    UploadedCountField,
    AlreadyPresentCountField,
    FailedCountField,
    RollIdField,
    UnknownCountField,
    OlderCopyCountField,
    BindingNoteField,
    CopyCountField,
  };

  explicit RollSyncState(std::shared_ptr<RollSyncBackend> backend = nullptr, QObject* parent = nullptr);
  ~RollSyncState() override;

  Published<bool> isSyncing{this, IsSyncingField, false};
  Published<double> progress{this, ProgressField, 0.0};  // 0...1
  Published<QString> statusMessage{this, StatusMessageField, QStringLiteral("准备同步...")};
  Published<double> elapsedTime{this, ElapsedTimeField, 0.0};  // seconds
  Published<int> indexCurrent{this, IndexCurrentField, 0};
  Published<int> indexTotal{this, IndexTotalField, 0};
  Published<int> syncCurrent{this, SyncCurrentField, 0};  // uploaded, skipped or failed
  Published<int> syncTotal{this, SyncTotalField, 0};      // pictures in the folder at the start
  Published<SyncPhase> currentPhase{this, CurrentPhaseField, SyncPhase::idle};
  Published<Outcome> outcome{this, OutcomeField, Outcome::none};
  // The reason a run failed or fell short; none after a clean run.
  Published<std::optional<QString>> error{this, ErrorField, std::nullopt};
  Published<int> uploadedCount{this, UploadedCountField, 0};
  Published<int> alreadyPresentCount{this, AlreadyPresentCountField, 0};
  // Pictures that did not reach the roll: upload failures and index images not made.
  Published<int> failedCount{this, FailedCountField, 0};
  Published<QString> rollId{this, RollIdField, QString()};
  // Pictures stored whose registration's outcome is unknown (PictureResult::Kind::unknown).
  Published<int> unknownCount{this, UnknownCountField, 0};
  // Pictures the roll holds as they were before they changed (PictureResult::Kind::olderCopy).
  Published<int> olderCopyCount{this, OlderCopyCountField, 0};
  // The folder had no roll of its own and was bound to one of the person's
  // rolls that holds its pictures: what the window says of it (empty otherwise).
  Published<QString> bindingNote{this, BindingNoteField, QString()};
  // Of `alreadyPresentCount`, the copies of a picture this run sent
  // (PictureResult::Kind::copyOfSent).
  Published<int> copyCount{this, CopyCountField, 0};

  // Begins a run for the folder; ignored (false) while one runs. The callback
  // gets the id when the run had to create a roll.
  bool start(const QString& folderPath, std::function<void(const QString& rollId)> onRollIdCreated = {});
  // Before a new roll is offered for sale: whether the folder's parent can
  // keep its id. When it cannot, the state says why as a failed run would
  // (nothing was bought) and `done(false)`; ignored (false) while a run runs.
  void checkRollIdCanBeKept(const QString& folderPath, std::function<void(bool)> done);
  // Stops the running index pass and uploads; ends in `cancelled`, at once or,
  // with a picture in flight, once that picture has settled (a stored object
  // is registered first; so is one an earlier run left being registered now).
  void cancel();

  // Picture time-outs in a row that stop a run: the store is not answering.
  static constexpr int kTimeoutsBeforeStop = 3;

  // "%02d:%02d" of the whole seconds; minutes grow past 59.
  QString elapsedTimeText() const { return elapsedText(elapsedTime); }
  static QString elapsedText(double seconds);
  // "上传 %1 张，已存在 %2 张，失败 %3 张": how a finished run went; with
  // "，结果未知 %4 张" after it when some are unknown, and "，ROLL 中为旧版本
  // %5 张" when the roll holds pictures as they were before they changed.
  static QString tallyText(int uploaded, int alreadyPresent, int failed, int unknown = 0, int olderCopies = 0);
  // What older copies mean for the person.
  static QString olderCopyText(int olderCopies);
  // Pictures that are copies of one this run sent: told as such, not as changed.
  static QString copyText(int copies);
  // What the run spent of the roll's quota; empty when that cannot be told
  // (a registration's outcome is unknown and nothing else was sent).
  static QString spentText(int uploaded, int unknown = 0);
  // The end line of a run where every picture made it: the tally, the
  // copies, and what was spent.
  static QString doneText(int uploaded, int alreadyPresent, int copies);
  // The red line: "错误: " and the reason, unless the reason already names
  // its kind ("文件错误: ...", "HTTP 错误: 500").
  static QString errorLine(const QString& description);
  // What the window says when a folder was bound to a roll that holds `held`
  // of its pictures instead of a new one.
  static QString foundRollText(const FolderInRolls& found);
  // What the sheet before a new roll says when the folder's pictures are in
  // an archived roll (FolderInRolls::inArchivedRoll), which takes none.
  static QString archivedRollText(const FolderInRolls& found);
  // 0.05 + 0.95 x handled / total.
  static double progressFor(int handled, int total);

  // Raised with every start; callbacks of older runs are dropped by it.
  quint64 generation() const { return m_generation; }

 signals:
  // Once per run, when it has ended in any way.
  void finished(RollSyncState::Outcome outcome);

 private:
  struct Run;
  void beginBookkeeping();
  void stopTimer();
  void updateElapsed();
  bool isCurrent(const std::shared_ptr<Run>& run) const;
  void gotExisting(const std::shared_ptr<Run>& run, bool wasBound);
  void lookUpRolls(const std::shared_ptr<Run>& run);
  void getOrCreate(const std::shared_ptr<Run>& run);
  void gotRollId(const std::shared_ptr<Run>& run, const QString& id);
  void gotScan(const std::shared_ptr<Run>& run, RollSyncBackend::FolderScan scan);
  void quotaPreCheck(const std::shared_ptr<Run>& run);
  void startTasks(const std::shared_ptr<Run>& run);
  void pictureDone(const std::shared_ptr<Run>& run, const RollSyncBackend::PictureResult& result,
                   const QString& fileName);
  void uploadTaskEnded(const std::shared_ptr<Run>& run, std::optional<RollFailure> failure);
  void maybeFinish(const std::shared_ptr<Run>& run);
  void quotaStop(const std::shared_ptr<Run>& run, const RollSyncError& quota);
  void complete(const std::shared_ptr<Run>& run);
  void endCancelled(const std::shared_ptr<Run>& run);
  void fail(const std::shared_ptr<Run>& run, const QString& description);
  void end(const std::shared_ptr<Run>& run, Outcome result);

  std::shared_ptr<RollSyncBackend> m_backend;
  std::shared_ptr<Run> m_run;
  quint64 m_generation = 0;
  QTimer* m_timer = nullptr;
  std::optional<qint64> m_startMs;
};

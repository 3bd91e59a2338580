#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/CancelToken.h"
#include "roll/session/RollSyncState.h"

class IndexImageStream;
class QObject;

// The upload half of one sync run, and the one owner of its state: the
// credentials and the roll's pictures (asked for at once, the list once more
// when it fails), the settle of what an earlier run left unregistered, the
// index image in flight and the one read ahead, and the abort of a transfer.
// Pictures go up one at a time, in the order the index pass hands them over;
// the run decides after each answer whether the next one goes (pump).
// GUI thread only. Destroying it aborts what is in flight and drops the read-ahead.
class RollUploadTask : public std::enable_shared_from_this<RollUploadTask> {
 public:
  using PictureResult = RollSyncBackend::PictureResult;
  struct Events {
    // Every answer of the roll's picture list (the quota check counts by it).
    std::function<void(const RollResult<std::vector<ExistingPic>>&)> picturesRead;
    // One picture's outcome; the run calls pump() for the next.
    std::function<void(const PictureResult&, const QString& fileName)> pictureDone;
    // No more pictures will go: the stream ended (no failure), or the task
    // could not go on (the failure).
    std::function<void(std::optional<RollFailure>)> ended;
    // After cancel(): the settle that was under way has ended.
    std::function<void()> settledAfterCancel;
  };
  // What the run knows of the folder once it is scanned.
  struct Folder {
    QHash<QString, qint64> orders;
    QHash<QString, QString> contents;
    QStringList sharedNames;
    QString path;
  };

  RollUploadTask(std::shared_ptr<RollSyncBackend> backend, QString rollId, CancelToken indexing, Events events);
  ~RollUploadTask();
  RollUploadTask(const RollUploadTask&) = delete;
  RollUploadTask& operator=(const RollUploadTask&) = delete;

  // Asks for the credentials and the roll's pictures.
  void fetch();
  // The index pass has begun: pictures arrive on `stream`.
  void begin(std::shared_ptr<IndexImageStream> stream, Folder folder);
  // Sends the next picture when none is in flight and one is waiting; ends
  // the task when the stream is done.
  void pump();
  // Stops: aborts a transfer going out. True when something is still to
  // settle (a picture in flight answers through pictureDone, a settle
  // through settledAfterCancel); nothing more goes up.
  bool cancel();
  // The index pass stopped with an error: the stream ends where it is.
  void indexFailed() { m_indexFailed = true; }
  bool indexStoppedEarly() const { return m_indexFailed; }
  // The read-ahead that will not be sent goes (the run ended).
  void dropReadAhead();

 private:
  void setUp();
  void refuseAmbiguous(const QString& name);
  void end(std::optional<RollFailure> failure);
  void askForPictures();
  // A picture sent in this run is one the roll holds: an equal one later in
  // the run finds it, as the next run would.
  void holdsNow(const RollSyncBackend::PictureToSync& picture);

  std::shared_ptr<RollSyncBackend> m_backend;
  QString m_rollId;
  CancelToken m_indexing;  // the run's index pass: nothing of a refused run goes up
  Events m_events;
  std::shared_ptr<IndexImageStream> m_stream;
  Folder m_folder;
  std::optional<RollResult<STSToken>> m_stsAnswer;
  std::optional<RollResult<std::vector<ExistingPic>>> m_picsAnswer;
  bool m_picsAskedAgain = false;
  bool m_begun = false;
  bool m_settling = false;
  bool m_ready = false;  // credentials and the roll's pictures in, earlier objects settled
  bool m_uploading = false;
  bool m_ended = false;
  bool m_cancelled = false;
  bool m_indexFailed = false;
  STSToken m_sts;
  std::shared_ptr<const std::vector<ExistingPic>> m_pics;
  QString m_readAhead;  // the picture read ahead and not yet taken
  // Destroyed on cancel: aborts the transfer in flight.
  std::unique_ptr<QObject> m_abortOn;
};

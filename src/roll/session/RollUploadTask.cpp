#include "roll/session/RollUploadTask.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <utility>

#include "platform/Log.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/RollSynToCosAction.h"

RollUploadTask::RollUploadTask(std::shared_ptr<RollSyncBackend> backend, QString rollId, CancelToken indexing,
                               Events events)
    : m_backend(std::move(backend)),
      m_rollId(std::move(rollId)),
      m_indexing(std::move(indexing)),
      m_events(std::move(events)),
      m_abortOn(std::make_unique<QObject>()) {}

RollUploadTask::~RollUploadTask() {
  m_ended = true;  // an answer the abort brings at once reaches nobody
  m_abortOn.reset();
  dropReadAhead();
}

void RollUploadTask::fetch() {
  std::weak_ptr<RollUploadTask> weak = weak_from_this();
  m_backend->fetchSTSToken(m_rollId, [weak](RollResult<STSToken> sts) {
    const auto self = weak.lock();
    if (!self || self->m_ended) return;
    self->m_stsAnswer = std::move(sts);
    self->setUp();
  });
  askForPictures();
}

void RollUploadTask::askForPictures() {
  std::weak_ptr<RollUploadTask> weak = weak_from_this();
  m_backend->fetchExistingPics(m_rollId, [weak](RollResult<std::vector<ExistingPic>> pics) {
    const auto self = weak.lock();
    if (!self || self->m_ended) return;
    self->m_picsAnswer = std::move(pics);
    if (self->m_events.picturesRead) self->m_events.picturesRead(*self->m_picsAnswer);
    if (!self->m_ended) self->setUp();
  });
}

void RollUploadTask::begin(std::shared_ptr<IndexImageStream> stream, Folder folder) {
  m_stream = std::move(stream);
  m_folder = std::move(folder);
  m_begun = true;
  setUp();
}

void RollUploadTask::setUp() {
  if (m_ended || m_cancelled || !m_begun || m_ready || m_settling) return;
  if (!m_stsAnswer || !m_picsAnswer) return;
  if (!m_stsAnswer->ok()) return end(m_stsAnswer->failure());
  if (!m_picsAnswer->ok()) {
    // Asked once more before giving up, as a quota check that could not be
    // made does not stop the run.
    if (m_picsAskedAgain) return end(m_picsAnswer->failure());
    m_picsAskedAgain = true;
    m_picsAnswer.reset();
    return askForPictures();
  }
  // Nothing goes up when a picture's record cannot be told from a sibling's.
  if (const auto name = RollSynToCosAction::ambiguousName(m_folder.sharedNames, m_picsAnswer->value()))
    return refuseAmbiguous(*name);
  m_sts = m_stsAnswer->value();
  auto pics = std::make_shared<const std::vector<ExistingPic>>(std::move(m_picsAnswer->value()));
  // An object an earlier run stored without its record is registered before
  // anything goes up, so its picture is not sent a second time.
  m_settling = true;
  std::weak_ptr<RollUploadTask> weak = weak_from_this();
  m_backend->settleUnregistered(m_rollId, m_sts, pics, [weak, pics](RollResult<std::vector<ExistingPic>> settled) {
    const auto self = weak.lock();
    if (!self || self->m_ended) return;
    self->m_settling = false;
    if (self->m_cancelled) {
      if (self->m_events.settledAfterCancel) self->m_events.settledAfterCancel();
      return;
    }
    if (!settled.ok()) return self->end(settled.failure());
    auto all = std::make_shared<std::vector<ExistingPic>>(*pics);
    all->insert(all->end(), settled.value().begin(), settled.value().end());
    self->m_pics = std::move(all);
    self->m_ready = true;
    self->pump();
  });
}

void RollUploadTask::pump() {
  if (m_ended || m_cancelled || !m_ready || m_uploading) return;
  // Finished first: every yield comes before the finish, so an empty queue then is final.
  const bool finished = m_stream->isFinished();
  const std::optional<QString> path = m_stream->tryNext();
  if (!path) {
    if (finished) end(std::nullopt);
    return;
  }
  const auto toSync = [this](const QString& indexPath) {
    const QString name = QFileInfo(indexPath).fileName();
    RollSyncBackend::PictureToSync picture{indexPath, std::nullopt, m_folder.contents.value(name),
                                           m_folder.path.isEmpty() ? QString() : QDir(m_folder.path).filePath(name)};
    if (auto it = m_folder.orders.constFind(name); it != m_folder.orders.constEnd()) picture.originalOrder = *it;
    return picture;
  };
  const RollSyncBackend::PictureToSync picture = toSync(*path);
  const QString fileName = QFileInfo(*path).fileName();
  m_uploading = true;
  if (m_readAhead == *path) m_readAhead.clear();
  // The next file is read while this picture goes up (one upload at a time all the same).
  if (const auto following = m_stream->peek()) {
    m_readAhead = *following;
    m_backend->readAhead(m_rollId, toSync(*following), m_pics);
  }
  std::weak_ptr<RollUploadTask> weak = weak_from_this();
  m_backend->syncPicture(m_rollId, picture, m_sts, m_pics, m_abortOn.get(),
                         [weak, fileName, picture](PictureResult result) {
                           const auto self = weak.lock();
                           if (!self || self->m_ended) return;
                           self->m_uploading = false;
                           if (result.kind == PictureResult::Kind::uploaded || result.kind == PictureResult::Kind::unknown)
                             self->holdsNow(picture);
                           if (self->m_events.pictureDone) self->m_events.pictureDone(result, fileName);
                         });
}

bool RollUploadTask::cancel() {
  if (m_ended) return false;
  m_cancelled = true;
  if (m_stream) m_stream->close();
  // Stops a transfer still going out; its answer may come at once.
  m_abortOn.reset();
  // A picture the store may already hold is registered before the run ends,
  // so the next sync finds it listed.
  return !m_ended && (m_uploading || m_settling);
}

void RollUploadTask::refuseAmbiguous(const QString& name) {
  const QString why = QStringLiteral("无法区分同名图片 ") + name +
                      QStringLiteral("：ROLL 中已有未注明文件夹的同名记录，同级文件夹中也有此文件名，未上传任何图片");
  Log::line(QStringLiteral("❌ [RollSynToCosAction] ") + why);
  m_indexing.cancel();  // nothing of this run goes up: its index pass can stop
  end(RollFailure(RollFailure::Source::transport, why));
}

void RollUploadTask::end(std::optional<RollFailure> failure) {
  if (m_ended) return;
  m_ended = true;
  if (m_events.ended) m_events.ended(std::move(failure));
}

void RollUploadTask::holdsNow(const RollSyncBackend::PictureToSync& picture) {
  if (picture.content.isEmpty() || !m_pics) return;
  const QFileInfo index(picture.indexImagePath);
  ExistingPic sent;
  sent.fileName = index.fileName();
  sent.sentThisRun = true;
  sent.localFileId = RollSynToCosAction::localFileId(index.dir().dirName(), index.fileName(), 0) + QLatin1Char('#') +
                     picture.content;
  auto pics = std::make_shared<std::vector<ExistingPic>>(*m_pics);
  pics->push_back(std::move(sent));
  m_pics = std::move(pics);
}

void RollUploadTask::dropReadAhead() {
  // Read ahead and never sent: its note would cost the next sync a HEAD.
  if (m_readAhead.isEmpty()) return;
  m_backend->dropReadAhead(m_rollId, std::exchange(m_readAhead, QString()));
}

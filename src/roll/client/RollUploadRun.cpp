// A run of uploads to one roll: plans what is missing, sends on a bounded
// number of workers, registers each picture, counts partial failures.
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include "platform/Log.h"
#include "roll/client/RollIds.h"
#include "roll/client/RollSynToCosAction.h"

RollUploadRun::RollUploadRun(RollSynToCosAction& action, QString rollId, QStringList filePaths, Options options,
                             QObject* parent)
    : QObject(parent), m_action(action), m_rollId(std::move(rollId)), m_paths(std::move(filePaths)),
      m_options(std::move(options)) {}

RollUploadRun::~RollUploadRun() { delete std::exchange(m_inflight, nullptr); }

QString RollUploadRun::outcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::completed: return QStringLiteral("completed");
    case Outcome::partialFailure: return QStringLiteral("partialFailure");
    case Outcome::failed: return QStringLiteral("failed");
    case Outcome::cancelled: return QStringLiteral("cancelled");
    case Outcome::quotaInsufficient: return QStringLiteral("quotaInsufficient");
  }
  return {};
}

void RollUploadRun::start() {
  // One object makes one run: a second call is ignored while the run goes on and also after it has
  // finished.
  if (m_running || m_done) return;
  m_running = true;
  // Counts every path given, including pictures the roll already has; those enter filesDone as
  // soon as the plan is ready.
  m_progress.filesTotal = int(m_paths.size());
  // The id names a folder and goes into URLs: nothing is touched with a bad one.
  if (!RollIds::isValid(m_rollId)) {
    m_result.error = RollFailure(RollSyncError::invalidURL());
    return finish(Outcome::failed);
  }
  // Context object handed to each upload. Its life bounds the transfers: cancel() and finish()
  // delete it to end the ones still running.
  m_inflight = new QObject;
  QPointer<RollUploadRun> self(this);
  // Uploads need the token, and the plan needs the existing pictures, so the two answers are
  // fetched in turn before any file is looked at. A cancel in this phase finishes the run at once,
  // and the late answer then returns on m_done.
  m_action.fetchSTSToken(m_rollId, [self](RollResult<STSToken> sts) {
    if (!self || self->m_done) return;
    if (self->m_cancelled) return self->finish(Outcome::cancelled);
    if (!sts.ok()) {
      self->m_result.error = sts.failure();
      return self->finish(Outcome::failed);
    }
    self->m_sts = sts.value();
    self->m_action.fetchExistingPics(self->m_rollId, [self](RollResult<std::vector<ExistingPic>> pics) {
      if (!self || self->m_done) return;
      if (self->m_cancelled) return self->finish(Outcome::cancelled);
      if (!pics.ok()) {
        self->m_result.error = pics.failure();
        return self->finish(Outcome::failed);
      }
      // Matching stats every file: on a worker.
      QtConcurrent::run(&self->m_action.fileWorkers(), [paths = self->m_paths, existing = pics.value()] {
        std::vector<Item> toSend;
        int present = 0;
        for (const QString& path : paths) {
          const QFileInfo info(path);
          if (RollSynToCosAction::matchUploadedPicture(info.fileName(), path, existing)) {
            ++present;
            continue;
          }
          toSend.push_back(Item{path, info.fileName(), info.size()});
        }
        return std::make_pair(std::move(toSend), present);
      }).then(self.data(), [self](std::pair<std::vector<Item>, int> plan) {
        if (self) self->planned(std::move(plan.first), plan.second);
      });
    });
  });
}

void RollUploadRun::planned(std::vector<Item> toSend, int alreadyPresent) {
  if (m_done) return;
  if (m_cancelled) return finish(Outcome::cancelled);
  // Until this is set, maybeFinish() must not take the still empty queue for a run with nothing
  // left to do.
  m_planned = true;
  m_result.alreadyPresent = alreadyPresent;
  m_progress.filesDone = alreadyPresent;
  // Only files to be sent add bytes, while the file counts also cover those already present.
  for (const Item& item : toSend) m_progress.bytesTotal += item.size;
  // The check and the sending use this one list.
  m_queue = std::move(toSend);
  // All or nothing: with a quota of 3 and 5 files to send, none goes out, notStarted is 5 and the
  // error carries current 3, needed 5, total 3. A quota equal to the queue passes, and without a
  // quota the check is skipped.
  if (m_options.picQuota && qint64(m_queue.size()) > *m_options.picQuota) {
    m_result.notStarted = int(m_queue.size());
    m_result.error = RollFailure(
        RollSyncError::insufficientQuota(*m_options.picQuota, qint64(m_queue.size()), *m_options.picQuota));
    return finish(Outcome::quotaInsufficient);
  }
  emitProgress();
  pump();
}

void RollUploadRun::pump() {
  if (m_done) return;
  // At least one worker, since a concurrency of 0 would start nothing and leave the queue waiting
  // for ever.
  const int limit = std::max(1, m_options.concurrency);
  while (!m_cancelled && !m_stopped && m_uploading < limit && m_next < m_queue.size()) {
    const Item item = m_queue[m_next++];
    ++m_uploading;
    uploadOne(item);
  }
  // With an empty queue the loop does nothing and this call ends the run as completed.
  maybeFinish();
}

void RollUploadRun::uploadOne(const Item& item) {
  const QString picId = RollSynToCosAction::makePicId();
  // Index images are JPEG whatever their name says.
  const QString key = RollSynToCosAction::cosKey(m_rollId, picId, QStringLiteral("jpg"));
  QPointer<RollUploadRun> self(this);
  m_action.uploadToCOS(
      item.path, key, m_sts,
      [self, item, picId, key](RollResult<QString> url) {
        if (!self) return;
        --self->m_uploading;
        // The partial count goes before the full size is added, or the file would count twice:
        // with 400 of 1000 bytes reported, 400 leave and 1000 come in. A failed file's bytes
        // simply leave the progress.
        self->m_sentBytes.remove(item.path);
        if (!url.ok()) {
          if (!self->m_cancelled) self->itemFailed(item, url.failure());
        } else {
          self->m_progress.bytesDone += item.size;
          // The object is stored now, but the picture counts as uploaded only when its
          // registration succeeds.
          self->m_toRegister.push_back(Uploaded{item, picId, key, url.value()});
          self->pumpRegistrations();
        }
        self->emitProgress();
        self->pump();
      },
      QStringLiteral("image/jpeg"), m_inflight,
      [self, path = item.path](qint64 n) {
        if (!self) return;
        // Each report replaces the one before it, so n is taken as the file's running total.
        self->m_sentBytes[path] = n;
        self->emitProgress();
      });
}

void RollUploadRun::pumpRegistrations() {
  // Registrations go one at a time: each one spends quota and the service
  // answers with what is left.
  if (m_registering || m_toRegister.empty() || m_done) return maybeFinish();
  // After a cancel or a quota refusal the waiting pictures are not registered and count as
  // notStarted. The list has to be emptied, because maybeFinish() waits for it.
  if (m_cancelled || m_stopped) {
    m_result.notStarted += int(m_toRegister.size());
    m_toRegister.clear();
    return maybeFinish();
  }
  // Copied out first, as erasing the front element would leave a reference to it dangling.
  Uploaded next = m_toRegister.front();
  m_toRegister.erase(m_toRegister.begin());
  m_registering = true;
  QPointer<RollUploadRun> self(this);
  // Orders are looked up by file name, not by path; a name without an entry is registered with no
  // order.
  const auto order = m_options.originalOrders.contains(next.item.name)
                         ? std::optional<qint64>(m_options.originalOrders.value(next.item.name))
                         : std::nullopt;
  m_action.registerPic(m_rollId, next.picId, next.item.name, next.key, next.url, next.item.path, order,
                       [self, next](RollResult<std::optional<qint64>> r) {
                         if (!self) return;
                         self->m_registering = false;
                         if (r.ok()) {
                           ++self->m_result.uploaded;
                           self->m_result.uploadedFiles << next.item.path;
                           if (r.value()) self->m_result.remainingQuota = r.value();
                           ++self->m_progress.filesDone;
                         } else {
                           // A quota refusal would meet the following pictures too, so no further
                           // upload or registration starts. Transfers already running are still
                           // waited for.
                           if (r.failure().kind() == RollSyncError::Case::insufficientQuota) self->m_stopped = true;
                           self->itemFailed(next.item, r.failure());
                         }
                         self->emitProgress();
                         self->pumpRegistrations();
                         self->pump();
                       },
                       QStringLiteral("image/jpeg"));
}

// Keeps the first failure as the run's error; later ones only add to the counts and the list. A
// failed file also counts as done, so filesDone can still reach filesTotal.
void RollUploadRun::itemFailed(const Item& item, const RollFailure& failure) {
  ++m_result.failed;
  ++m_progress.failed;
  ++m_progress.filesDone;
  m_result.failedFiles << item.path;
  if (!m_result.error) m_result.error = failure;
  Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 上传失败: ") + item.name + QStringLiteral(" - ") +
            failure.localizedDescription());
}

void RollUploadRun::emitProgress() {
  if (m_done) return;
  // m_progress holds the bytes of whole files only; the running transfers are added to a copy, so
  // repeated reports do not pile up.
  Progress p = m_progress;
  for (auto it = m_sentBytes.cbegin(); it != m_sentBytes.cend(); ++it) p.bytesDone += it.value();
  emit progressed(p);
}

void RollUploadRun::cancel() {
  if (!m_running || m_done || m_cancelled) return;
  m_cancelled = true;
  // Destroying the context aborts every transfer still running; their
  // replies finish (re-entering here) while it goes, so it is unhooked first.
  delete std::exchange(m_inflight, nullptr);
  maybeFinish();
}

void RollUploadRun::maybeFinish() {
  // Not over while a transfer runs or a registration is under way or waiting, even after a cancel.
  if (m_done || m_uploading > 0 || m_registering || !m_toRegister.empty()) return;
  if (!m_planned && !m_cancelled) return;
  if (m_cancelled) {
    // Files never handed to a worker: with 10 queued and m_next at 4, that is 6.
    m_result.notStarted += int(m_queue.size() - m_next);
    return finish(Outcome::cancelled);
  }
  if (m_stopped) {
    m_result.notStarted += int(m_queue.size() - m_next);
    return finish(Outcome::quotaInsufficient);
  }
  if (m_next < m_queue.size()) return;
  // Any failed file makes this partialFailure, even when none succeeded; the outcome failed is
  // used only by start(), when the run could not get going.
  finish(m_result.failed > 0 ? Outcome::partialFailure : Outcome::completed);
}

void RollUploadRun::finish(Outcome outcome) {
  if (m_done) return;
  // Set before the context is deleted, so that a reply arriving during the delete finds the run
  // over and cannot finish it twice.
  m_done = true;
  m_running = false;
  m_result.outcome = outcome;
  delete std::exchange(m_inflight, nullptr);
  emit finished(m_result);
}

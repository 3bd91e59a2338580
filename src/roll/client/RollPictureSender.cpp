#include "roll/client/RollPictureSender.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <utility>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/ImageBytes.h"
#include "platform/JsonInteger.h"
#include "platform/Log.h"
#include "roll/client/RollIds.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/UnsettledUploads.h"

RollPictureSender::RollPictureSender(RollSynToCosAction& client, QObject* parent) : QObject(parent), m_client(client) {}

RollPictureSender& RollPictureSender::shared() {
  static RollPictureSender* sender = new RollPictureSender(RollSynToCosAction::shared());
  return *sender;
}

RollPictureSender::IndexRead RollPictureSender::readIndexImage(const ReadFor& what) {
  Blocking::assertAllowed("RollPictureSender::readIndexImage");
  const QFileInfo info(what.path);
  IndexRead read;
  read.picId = what.picId;
  QFile file(what.path);
  if (file.open(QIODevice::ReadOnly)) {
    QByteArray data = file.readAll();
    if (file.error() == QFileDevice::NoError) read.bytes = std::move(data);
  }
  read.error = file.errorString();
  if (!read.bytes) return read;
  QJsonObject facts;
  facts.insert(QStringLiteral("file_size"), qint64(read.bytes->size()));
  // The picture's content goes with its record: a rename or a move of it
  // is known by it, and no picture is paid for twice.
  facts.insert(QStringLiteral("local_file_id"),
               RollSynToCosAction::localFileIdOf(
                   info.dir().dirName(), what.path,
                   ImageBytes::jpegTextOf(*read.bytes, QString::fromLatin1(RollIndexAction::kContentKey))));
  const QSize size = ImageBytes::jpegSize(*read.bytes);
  if (size.width() > 0 && size.height() > 0) {
    facts.insert(QStringLiteral("width"), size.width());
    facts.insert(QStringLiteral("height"), size.height());
  }
  const QString key = RollSynToCosAction::cosKey(what.rollId, what.picId, QStringLiteral("jpg"));
  read.registration = RollSynToCosAction::registrationBody(what.picId, info.fileName(), key, what.baseURL + QLatin1Char('/') + key, facts,
                                       what.order, QStringLiteral("image/jpeg"));
  // Before the PUT can go: a quit or a crash once the store has the object
  // leaves the note, and the next sync registers what was stored.
  UnsettledUploads::note(what.rollId, read.registration);
  return read;
}

RollPictureSender::ReadFor RollPictureSender::readFor(const QString& rollId, const QString& indexImagePath,
                                                        std::optional<qint64> order) {
  ReadFor what{indexImagePath, rollId, order, RollSynToCosAction::makePicId(), m_client.cosBaseURL};
  m_sending.insert(what.picId);
  return what;
}

void RollPictureSender::forgetNote(const QString& rollId, const QString& picId) {
  Background::post(&m_client.fileWorkers(), [rollId, picId] { UnsettledUploads::forget(rollId, picId); });
}

void RollPictureSender::readAhead(const QString& rollId, const QString& indexImagePath,
                                   std::optional<qint64> originalOrder) {
  for (const auto& pending : m_readAhead)
    if (pending->what.path == indexImagePath && pending->what.rollId == rollId && pending->what.order == originalOrder)
      return;
  auto pending = std::make_shared<PendingRead>();
  pending->what = readFor(rollId, indexImagePath, originalOrder);
  m_readAhead.push_back(pending);
  // Each run keeps one or two; sibling runs side by side keep theirs. Beyond
  // that a run went elsewhere without saying so.
  constexpr std::size_t kKept = 8;
  if (m_readAhead.size() > kKept) {
    const std::shared_ptr<PendingRead> oldest = m_readAhead.front();
    m_readAhead.erase(m_readAhead.begin());
    abandon(oldest);
  }
  QPointer<RollPictureSender> self(this);
  Background::run(&m_client.fileWorkers(), this, [what = pending->what] { return readIndexImage(what); },
                  [self, pending](IndexRead read) {
                    if (pending->abandoned) {
                      // Its note was written with the read: nothing of it goes up.
                      if (self) self->forgetNote(pending->what.rollId, pending->what.picId);
                      return;
                    }
                    if (!pending->waiter) return void(pending->read = std::move(read));
                    auto waiter = std::move(pending->waiter);
                    waiter(std::move(read));
                  });
}

void RollPictureSender::abandon(const std::shared_ptr<PendingRead>& pending) {
  pending->abandoned = true;
  m_sending.remove(pending->what.picId);
  // A read still running forgets its note when it lands.
  if (pending->read) forgetNote(pending->what.rollId, pending->what.picId);
  pending->read.reset();
}

void RollPictureSender::dropReadAhead(const QString& rollId, const QString& indexImagePath) {
  for (auto it = m_readAhead.begin(); it != m_readAhead.end(); ++it) {
    if ((*it)->what.path != indexImagePath || (*it)->what.rollId != rollId) continue;
    const std::shared_ptr<PendingRead> pending = *it;
    m_readAhead.erase(it);
    return abandon(pending);
  }
}

void RollPictureSender::startRead(const QString& rollId, const QString& indexImagePath, std::optional<qint64> order,
                                   std::function<void(IndexRead)> done) {
  for (auto it = m_readAhead.begin(); it != m_readAhead.end(); ++it) {
    const std::shared_ptr<PendingRead> pending = *it;
    if (pending->what.path != indexImagePath || pending->what.rollId != rollId || pending->what.order != order)
      continue;
    m_readAhead.erase(it);
    if (pending->read) return done(std::move(*pending->read));
    pending->waiter = std::move(done);
    return;
  }
  Background::run(&m_client.fileWorkers(), this, [what = readFor(rollId, indexImagePath, order)] { return readIndexImage(what); },
                  std::move(done));
}

void RollPictureSender::sendIndexImage(const QString& rollId, const QString& indexImagePath, const STSToken& sts,
                                        std::optional<qint64> originalOrder, Done<std::optional<qint64>> done,
                                        const QObject* abortOn) {
  // The object and its record come from one read, so the record describes
  // the very bytes stored even when the file is written again meanwhile.
  QPointer<RollPictureSender> self(this);
  QPointer<const QObject> guard(abortOn);
  const bool guarded = abortOn != nullptr;
  startRead(rollId, indexImagePath, originalOrder, [=](IndexRead read) {
    if (!self) return;
    // `settled`: the note can go (registered, or nothing can have been stored).
    const auto end = [self, rollId, picId = read.picId, done](RollResult<std::optional<qint64>> result, bool settled) {
      if (self) {
        self->m_sending.remove(picId);
        if (settled) self->forgetNote(rollId, picId);
      }
      done(std::move(result));
    };
    if (guarded && !guard) return end(RollFailure(RollFailure::Source::transport, QStringLiteral("cancelled")), true);
    if (!read.bytes) return end(RollSyncError::fileError(read.error), true);
    // A stored object is registered even when the caller has stopped meanwhile:
    // an object the roll does not list would be uploaded again by the next sync.
    self->m_client.putObject(
        *read.bytes, read.registration.value(QStringLiteral("cos_key")).toString(), sts,
        [self, rollId, body = read.registration, end](RollResult<QString> uploaded) {
          // The store's refusal stored nothing; a lost answer may hide a stored object.
          if (!uploaded.ok()) return end(uploaded.failure(), uploaded.failure().source != RollFailure::Source::transport);
          if (!self) return;
          const QString picId = body.value(QStringLiteral("pic_id")).toString();
          self->m_client.sendRegistration(rollId, body, [self, rollId, picId, end](RollResult<std::optional<qint64>> r) {
            if (r.ok() || !r.failure().leavesOutcomeUnknown() || !self) return end(r, r.ok());
            // The roll may have it: read again, never sent again. A picture
            // still unknown keeps its note for the next sync to settle.
            self->m_client.recoverRegistration(rollId, picId, r.failure(), [end](RollResult<std::optional<qint64>> found) {
              end(found, found.ok());
            });
          });
        },
        QStringLiteral("image/jpeg"), guard.data(), {});
  });
}

void RollPictureSender::settleUnregistered(const QString& rollId, const STSToken& sts, std::vector<ExistingPic> pics,
                                            Done<std::vector<ExistingPic>> done) {
  if (!RollIds::isValid(rollId)) return done(std::vector<ExistingPic>{});
  struct Settle {
    QString rollId;
    STSToken sts;
    std::vector<ExistingPic> pics;
    std::vector<UnsettledUploads::Note> notes;
    std::size_t index = 0;
    std::vector<ExistingPic> made;
    Done<std::vector<ExistingPic>> done;
    std::function<void()> next;
    void end(std::optional<RollFailure> failure) {
      auto d = std::move(done);
      next = nullptr;  // breaks the cycle
      if (!failure) return d(std::move(made));
      Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 无法确认上次未登记的上传: ") + failure->localizedDescription());
      d(*failure);
    }
  };
  auto state = std::make_shared<Settle>();
  state->rollId = rollId;
  state->sts = sts;
  state->pics = std::move(pics);
  state->done = std::move(done);
  QPointer<RollPictureSender> self(this);
  std::weak_ptr<Settle> weak = state;
  state->next = [self, weak] {
    const auto s = weak.lock();
    if (!s || !self) return;
    // Notes of pictures being sent now are theirs; a registered one only lost its answer.
    for (; s->index < s->notes.size(); ++s->index) {
      const UnsettledUploads::Note& n = s->notes[s->index];
      if (self->m_sending.contains(n.picId)) continue;
      const bool registered =
          std::any_of(s->pics.begin(), s->pics.end(), [&](const ExistingPic& p) { return p.picId == n.picId; });
      if (!registered) break;
      self->forgetNote(s->rollId, n.picId);
    }
    if (s->index == s->notes.size()) return s->end(std::nullopt);
    const UnsettledUploads::Note note = s->notes[s->index++];
    const QString key = note.registration.value(QStringLiteral("cos_key")).toString();
    self->m_client.headObject(key, s->sts, [self, s, note, key](RollResult<int> head) {
      if (!self) return;
      if (!head.ok()) return s->end(head.failure());
      if (head.value() == 404) {
        self->forgetNote(s->rollId, note.picId);
        return s->next();
      }
      if (head.value() < 200 || head.value() > 299) return s->end(RollFailure(RollSyncError::httpError(head.value())));
      const QString fileName = note.registration.value(QStringLiteral("file_name")).toString();
      const QString localId = note.registration.value(QStringLiteral("local_file_id")).toString();
      const qsizetype slash = localId.lastIndexOf(QLatin1Char('/'));
      // A record the picture got meanwhile (another run) stays its only one.
      if (slash > 0 && RollSynToCosAction::matchUploadedPicture(localId.left(slash), fileName, s->pics)) {
        Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 图片已有记录，存储中多出的对象未登记: ") + key);
        self->forgetNote(s->rollId, note.picId);
        return s->next();
      }
      Log::line(QStringLiteral("🔁 [RollSynToCosAction] 登记上次已上传、未登记的图片: ") + fileName);
      self->m_client.sendRegistration(s->rollId, note.registration, [self, s, note, fileName, localId](
                                                               RollResult<std::optional<qint64>> registered) {
        if (!self) return;
        if (!registered.ok()) return s->end(registered.failure());
        ExistingPic pic;
        pic.picId = note.picId;
        pic.fileName = fileName;
        pic.fileSize = JsonInteger::read(note.registration.value(QStringLiteral("file_size")));
        if (!localId.isEmpty()) pic.localFileId = localId;
        s->pics.push_back(pic);
        s->made.push_back(std::move(pic));
        self->forgetNote(s->rollId, note.picId);
        s->next();
      });
    });
  };
  Background::run(&m_client.fileWorkers(), this, [rollId] { return UnsettledUploads::notes(rollId); },
                  [state](std::vector<UnsettledUploads::Note> notes) {
                    state->notes = std::move(notes);
                    state->next();
                  });
}


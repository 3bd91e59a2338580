#include "roll/client/RollBinding.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>
#include <mutex>
#include <chrono>
#include <cerrno>
#include <memory>
#include <vector>

#include "account/LoginManager.h"
#include "account/api/AccountHttp.h"
#include "platform/AtomicWrite.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"
#include "roll/client/RollIdFile.h"
#include "roll/client/RollIds.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/RollManagerService.h"

namespace {

const QString kPrefix = QStringLiteral("[RollReqNewAction] ");
const QString kCreatePath = QStringLiteral("/api/brimtessa/rolls/create");
const QString kCannotSave = QStringLiteral("无法写入 RollId 文件");

// File work of the binding, one job after another: a read never sees half of
// a write of this process, and queued writes still land at quit.
QThreadPool* bindingPool() {
  static QThreadPool* pool = WorkerPools::newSerialPool("roll-binding", WorkerPools::Queued::finish);
  return pool;
}

// Creations under way, by roll-id file. Sibling folders share one binding:
// whoever asks about it meanwhile is answered once that creation has ended,
// never with a second roll (each costs a ticket). Binding jobs only, so one
// at a time.
using CreationWaiter = std::function<void(const RollResult<QString>&)>;
QHash<QString, std::vector<CreationWaiter>>& creationsUnderWay() {
  static QHash<QString, std::vector<CreationWaiter>> creations;
  return creations;
}

// True (and `waiter` kept) when a creation for `bindingFile` is under way. On a binding job.
bool waitForCreation(const QString& bindingFile, CreationWaiter waiter) {
  auto& creations = creationsUnderWay();
  const auto it = creations.find(bindingFile);
  if (it == creations.end()) return false;
  it->push_back(std::move(waiter));
  return true;
}

// The file and why, for the roll card: the person can act on neither alone.
QString cannotSaveText(const QString& file, const QString& why) {
  return kCannotSave + QStringLiteral("“") + file + QStringLiteral("”：") + why;
}

template <typename T>
void answerOnMain(const std::function<void(T)>& done, T value) {
  if (done) Background::onMain(nullptr, [done, value = std::move(value)] { done(value); });
}

// The answer to a creation was lost (or unreadable): the service may have
// made the roll and taken its ticket. Never sent again: the rolls are read,
// and the one bearing this creation's title, when there is one, is the
// folder's roll.
void recoverCreate(RollManagerService* service, const QJsonObject& body, const QString& why, RollReqNewAction::Done done) {
  Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("创建结果未知: ") + why);
  const QString title = body.value(QStringLiteral("title")).toString();
  service->fetchRolls(100, 0, std::nullopt, [title, done](RollResult<std::vector<Roll>> rolls) {
    if (rolls.ok())
      for (const Roll& roll : rolls.value())
        if (roll.title == title && RollIds::isValid(roll.rollId)) {
          Log::line(QStringLiteral("✅ ") + kPrefix + QStringLiteral("找到本次创建的 ROLL: ") + roll.rollId);
          return done(roll.rollId);
        }
    done(RollFailure(RollFailure::Source::transport, RollReqNewAction::createUnknownText()));
  });
}

// One send of the create request and the reading of its reply. `isResend`: a
// second 401 ends the call.
void sendCreate(RollManagerService* service, const QJsonObject& body, bool isResend, RollReqNewAction::Done done) {
  auto prepared = service->makeRequest(QStringLiteral("POST"), kCreatePath, body);
  if (!prepared.ok()) return done(prepared.failure());
  const RollManagerService::Prepared request = prepared.value();
  QPointer<RollManagerService> guard(service);
  // Exactly once: the network manager sends again when a connection closes before the answer.
  RollManagerService::sendOnce(request, service, [guard, body, isResend, done](const AccountHttp::Reply& reply) {
    const auto unknown = [&](const QString& why) {
      if (!guard) return done(RollFailure(RollFailure::Source::transport, RollReqNewAction::createUnknownText()));
      recoverCreate(guard, body, why, done);
    };
    if (!reply.transportOk) return unknown(reply.errorString);
    if (reply.status == 401) {
      if (isResend) return done(RollSyncError::notAuthenticated());
      return LoginManager::shared().handle401Error([guard, body, done](bool renewed) {
        const auto& info = LoginManager::shared().userInfo.get();
        if (!guard || !renewed || !info || !info->authToken) return done(RollSyncError::notAuthenticated());
        // Same body (same title), the renewed token.
        sendCreate(guard, body, true, done);
      });
    }
    QString unsure;
    auto created = RollReqNewAction::readCreateReply(reply.status, reply.body, &unsure);
    if (!unsure.isEmpty()) return unknown(unsure);
    done(std::move(created));
  });
}

}  // namespace

RollResult<QString> RollReqNewAction::readCreateReply(int status, const QByteArray& body, QString* unsure) {
  unsure->clear();
  if (status >= 200 && status <= 299) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A 2xx that cannot be read may still have made the roll.
    if (parseError.error != QJsonParseError::NoError) {
      *unsure = QStringLiteral("JSON: ") + parseError.errorString();
      return RollSyncError::invalidResponse();
    }
    const QJsonObject top = doc.object();
    const QJsonValue success = top.value(QStringLiteral("success"));
    const QJsonValue data = top.value(QStringLiteral("data"));
    if (!doc.isObject() || !success.isBool() || !success.toBool() || !data.isObject())
      return RollSyncError::invalidResponse();
    const QJsonValue rollId = data.toObject().value(QStringLiteral("roll_id"));
    if (!rollId.isString()) {
      *unsure = QStringLiteral("roll_id");
      return RollSyncError::invalidResponse();
    }
    // The id becomes a file's content and folder names beside the pictures.
    if (!RollIds::isValid(rollId.toString())) {
      Log::line(QStringLiteral("❌ ") + kPrefix + QStringLiteral("服务返回的 RollId 无效"));
      return RollSyncError::invalidResponse();
    }
    return rollId.toString();
  }
  if (status == 400) {
    const QJsonObject obj = QJsonDocument::fromJson(body).object();
    const QJsonValue error = obj.value(QStringLiteral("error"));
    if (error.isString() && error.toString().contains(QStringLiteral("Insufficient ROLL_TICKETS")))
      return RollSyncError::insufficientBalance(0, 1);
  }
  return RollSyncError::httpError(status);
}

const QString& RollReqNewAction::rollIdFileName() {
  static const QString name = QStringLiteral(".idx_rollid");
  return name;
}

RollReqNewAction& RollReqNewAction::shared() {
  static RollReqNewAction* action = new RollReqNewAction(RollManagerService::shared());
  return *action;
}

RollReqNewAction::RollReqNewAction(RollManagerService& service) : m_service(service) {}

QString RollReqNewAction::rollIdFilePath(const QString& folderPath) {
  const QString parent = QFileInfo(QDir::cleanPath(folderPath)).path();
  return QDir(parent).filePath(rollIdFileName());
}

std::optional<QString> RollReqNewAction::readExistingRollId(const QString& folderPath) const {
  return readRollIdFile(folderPath);
}

namespace {
// The valid id a read found, or none (an invalid one logged).
std::optional<QString> idIn(const RollIdFile::Seen& seen, const QString& path) {
  if (!seen.readable) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = QString(utf8.decode(seen.bytes)).trimmed();
  if (utf8.hasError() || text.isEmpty()) return std::nullopt;
  if (seen.tooLarge || !RollIds::isValid(text)) {
    // The content is not echoed: it is whatever the card carried.
    Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("忽略无效的 RollId 文件: ") + path);
    return std::nullopt;
  }
  return text;
}

// The lock of a binding, released by whoever writes last.
using HeldLock = std::shared_ptr<std::unique_ptr<RollIdFile::Lock>>;
}  // namespace

std::optional<QString> RollReqNewAction::readRollIdFile(const QString& folderPath) {
  Blocking::assertAllowed("RollReqNewAction::readExistingRollId");
  const QString path = rollIdFilePath(folderPath);
  return idIn(RollIdFile::read(path), path);
}

void RollReqNewAction::readExistingRollIdAsync(const QString& folderPath,
                                               std::function<void(std::optional<QString>)> done) const {
  Background::post(bindingPool(), [this, folderPath, done = std::move(done)] {
    auto answer = [this, folderPath, done] { answerOnMain(done, readExistingRollId(folderPath)); };
    if (!waitForCreation(rollIdFilePath(folderPath), [answer](const RollResult<QString>&) { answer(); })) answer();
  });
}

void RollReqNewAction::rollIdRefusalAsync(const QString& folderPath,
                                          std::function<void(std::optional<RollSyncError>)> done) const {
  Background::post(bindingPool(), [folderPath, done = std::move(done)] {
    std::optional<RollSyncError> refusal;
    QString why;
    if (!readRollIdFile(folderPath) && !canSaveRollId(folderPath, &why))
      refusal = RollSyncError::fileError(cannotSaveText(rollIdFilePath(folderPath), why));
    answerOnMain(done, refusal);
  });
}

void RollReqNewAction::getOrCreateRollId(const QString& folderPath, Done done) {
  Background::post(bindingPool(), [this, folderPath, done = std::move(done)] {
    const QString bindingFile = rollIdFilePath(folderPath);
    if (waitForCreation(bindingFile, [done](const RollResult<QString>& created) { answerOnMain(done, created); })) {
      Log::line(QStringLiteral("📋 ") + kPrefix + QStringLiteral("等待正在申请的 RollId: ") + bindingFile);
      return;
    }
    const auto found = [done](const QString& existing) {
      Log::line(QStringLiteral("📋 ") + kPrefix + QStringLiteral("找到已存在的 RollId: ") + existing);
      answerOnMain(done, RollResult<QString>(existing));
    };
    // A bound folder is read alone (a card may be read-only).
    if (const auto existing = readRollIdFile(folderPath)) return found(*existing);
    // Checked before asking: a folder that cannot keep the id would make
    // every retry spend another ticket on another roll.
    QString why;
    const auto refuse = [done, bindingFile](const QString& reason) {
      Log::line(QStringLiteral("❌ ") + kPrefix + kCannotSave + QStringLiteral(": ") + reason);
      answerOnMain(done, RollResult<QString>(RollSyncError::fileError(cannotSaveText(bindingFile, reason))));
    };
    if (!canSaveRollId(folderPath, &why)) return refuse(why);
    // From the read to the write: another copy of QEL binding this folder
    // waits here, then reads the id this one wrote.
    const HeldLock lock = std::make_shared<std::unique_ptr<RollIdFile::Lock>>(RollIdFile::Lock::take(bindingFile, &why));
    if (!*lock) return refuse(why);
    const auto seen = std::make_shared<const RollIdFile::Seen>(RollIdFile::read(bindingFile));
    if (const auto existing = idIn(*seen, bindingFile)) return found(*existing);
    Log::line(QStringLiteral("📋 ") + kPrefix + QStringLiteral("申请新的 RollId..."));
    creationsUnderWay().insert(bindingFile, {});
    requestNewRollId([folderPath, bindingFile, done, lock, seen](RollResult<QString> created) {
      Background::post(bindingPool(), [folderPath, bindingFile, done, lock, seen, created = std::move(created)] {
        RollResult<QString> result = created;
        if (created.ok()) {
          QString error;
          if (RollIdFile::write(bindingFile, created.value(), *seen, &error) != RollIdFile::Written::ok) {
            // The roll exists and its ticket is spent: its id is told, so the
            // person finds it in the roll list.
            Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("保存 RollId 失败: ") + error +
                      QStringLiteral("（新建的 ROLL ") + created.value() + QStringLiteral(" 未关联到此文件夹）"));
            result = RollSyncError::fileError(cannotSaveText(bindingFile, error) + QStringLiteral("；新建的 ROLL ") +
                                              created.value() + QStringLiteral(" 未关联到此文件夹"));
          } else {
            Log::line(QStringLiteral("✅ ") + kPrefix + QStringLiteral("RollId 已保存到: ") + bindingFile);
            recordRollIdMapping(created.value(), folderPath);
            Log::line(QStringLiteral("✅ ") + kPrefix + QStringLiteral("RollId 申请成功: ") + created.value());
          }
        }
        lock->reset();  // written (or not to be): the next copy may read
        const std::vector<CreationWaiter> waiters = creationsUnderWay().take(bindingFile);
        answerOnMain(done, result);
        for (const CreationWaiter& waiter : waiters) waiter(result);
      });
    });
  });
}

void RollReqNewAction::bindFoundRoll(const QString& folderPath, const QString& rollId, Done done) {
  Background::post(bindingPool(), [folderPath, rollId, done = std::move(done)] {
    const QString bindingFile = rollIdFilePath(folderPath);
    // A creation of this process for the file answers first; then this binds.
    if (waitForCreation(bindingFile, [folderPath, rollId, done](const RollResult<QString>&) {
          answerOnMain(done, bindFound(folderPath, rollId));
        }))
      return;
    answerOnMain(done, bindFound(folderPath, rollId));
  });
}

RollResult<QString> RollReqNewAction::bindFound(const QString& folderPath, const QString& rollId) {
  const QString bindingFile = rollIdFilePath(folderPath);
  // Bound meanwhile (another copy, another panel): that binding stands.
  if (const auto existing = readRollIdFile(folderPath)) return *existing;
  QString why;
  if (!canSaveRollId(folderPath, &why)) return RollSyncError::fileError(cannotSaveText(bindingFile, why));
  const std::unique_ptr<RollIdFile::Lock> lock = RollIdFile::Lock::take(bindingFile, &why);
  if (!lock) return RollSyncError::fileError(cannotSaveText(bindingFile, why));
  const RollIdFile::Seen seen = RollIdFile::read(bindingFile);
  if (const auto existing = idIn(seen, bindingFile)) return *existing;
  if (RollIdFile::write(bindingFile, rollId, seen, &why) != RollIdFile::Written::ok) {
    Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("保存 RollId 失败: ") + why);
    return RollSyncError::fileError(cannotSaveText(bindingFile, why));
  }
  recordRollIdMapping(rollId, folderPath);
  Log::line(QStringLiteral("✅ ") + kPrefix + QStringLiteral("已关联到已有 ROLL: ") + rollId + QStringLiteral(" -> ") +
            folderPath);
  return rollId;
}

void RollReqNewAction::requestNewRollId(Done done) {
  const double seconds =
      double(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count()) /
      1e6;
  const QJsonObject body{{QStringLiteral("title"), newRollTitle(seconds)}};
  QPointer<RollManagerService> service(&m_service);
  // The sign-in session and the network live on the GUI thread.
  Dispatch::mainAsync([service, body, done = std::move(done)] {
    if (!service) return done(RollSyncError::notAuthenticated());
    LoginManager::shared().ensureTokenValid([service, body, done](bool) {
      if (!service) return done(RollSyncError::notAuthenticated());
      if (!RollManagerService::currentAuthToken()) return done(RollSyncError::notAuthenticated());
      sendCreate(service, body, false, done);
    });
  });
}

namespace {
// Why the folder refuses a new file: whose it is, when that is the reason.
QString rollFolderRefusal(const QString& folder) {
  const FileAccess::WriteCheck check = FileAccess::writeCheck(folder);
  if (check.block == FileAccess::WriteBlock::otherOwner)
    return QStringLiteral("文件夹“%1”属于用户 %2，当前用户没有写入权限").arg(folder, FileAccess::userName(check.owner));
  return FileAccess::userReason(check.err ? check.err : EACCES);
}
}  // namespace

bool RollReqNewAction::canSaveRollId(const QString& folderPath, QString* why) {
  Blocking::assertAllowed("RollReqNewAction::canSaveRollId");
  const QString filePath = rollIdFilePath(folderPath);
  const QFileInfo parent(QFileInfo(filePath).path());
  auto fail = [why](const QString& reason) {
    if (why) *why = reason;
    return false;
  };
  if (!parent.isDir()) return fail(QStringLiteral("上级文件夹不存在: ") + parent.filePath());
  const QFileInfo file(filePath);
  if (file.isSymLink() || (file.exists() && !file.isFile())) return fail(QStringLiteral("已有非文件占用: ") + filePath);
  // A real file made and removed: permission bits say nothing for root or a read-only mount.
  const QByteArray probe =
      QFile::encodeName(parent.filePath() + QLatin1Char('/') + AtomicWrite::temporaryName(rollIdFileName()));
  const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    return fail(err == EACCES || err == EPERM ? rollFolderRefusal(parent.filePath()) : FileAccess::userReason(err));
  }
  ::close(fd);
  ::unlink(probe.constData());
  return true;
}

bool RollReqNewAction::bindRollId(const QString& rollId, const QString& folderPath, const QString& component,
                                  Overwrite overwrite) {
  Blocking::assertAllowed("RollReqNewAction::bindRollId");
  const QString prefix = QStringLiteral("[") + component + QStringLiteral("] ");
  const QString path = rollIdFilePath(folderPath);
  // A file that holds the id already is all there is to do (a card may be read-only).
  if (const RollIdFile::Seen first = RollIdFile::read(path);
      first.readable && !first.tooLarge && QString::fromUtf8(first.bytes).trimmed() == rollId)
    return true;
  QString why;
  const std::unique_ptr<RollIdFile::Lock> lock = RollIdFile::Lock::take(path, &why);
  if (!lock) {
    Log::line(QStringLiteral("⚠️ ") + prefix + QStringLiteral("更新 RollId 文件失败: ") + why);
    return false;
  }
  const RollIdFile::Seen seen = RollIdFile::read(path);
  if (seen.present && !seen.regularFile) {
    Log::line(QStringLiteral("⚠️ ") + prefix + QStringLiteral("更新 RollId 文件失败: ") + QStringLiteral("已有非文件占用: ") + path);
    return false;
  }
  if (seen.present) {
    if (!seen.readable) return false;
    if (!seen.tooLarge && QString::fromUtf8(seen.bytes).trimmed() == rollId) return true;
    if (overwrite == Overwrite::onlyUnbound && idIn(seen, path)) return false;
  }
  const RollIdFile::Written written = RollIdFile::write(path, rollId, seen, &why);
  if (written == RollIdFile::Written::ok) {
    Log::line(QStringLiteral("✅ ") + prefix +
              (seen.present ? QStringLiteral("已更新 RollId 文件: ") : QStringLiteral("已创建 RollId 文件: ")) + path +
              QStringLiteral(" -> ") + rollId);
    return true;
  }
  Log::line(QStringLiteral("⚠️ ") + prefix +
            (seen.present ? QStringLiteral("更新 RollId 文件失败: ") : QStringLiteral("创建 RollId 文件失败: ")) + why);
  return false;
}

void RollReqNewAction::followMoves(const std::vector<FileMoves::Move>& moves, std::function<void()> done) {
  // The folders pictures went into, each with the folder they came from.
  QList<std::pair<QString, QString>> into;
  for (const FileMoves::Move& move : moves) {
    if (move.intoTrash || !RollIndexAction::isPictureName(QFileInfo(move.target).fileName())) continue;
    const QString from = QFileInfo(QDir::cleanPath(move.source)).path();
    const QString to = QFileInfo(QDir::cleanPath(move.target)).path();
    if (to == from || QFileInfo(to).path() != from) continue;
    const std::pair<QString, QString> pair{from, to};
    if (!into.contains(pair)) into << pair;
  }
  if (into.isEmpty()) {
    if (done) done();
    return;
  }
  Background::post(bindingPool(), [into, done = std::move(done)] {
    for (const auto& [from, to] : into) {
      const std::optional<QString> id = readRollIdFile(from);
      if (!id) continue;
      // A roll the sub-folders got meanwhile (another copy of QEL, a
      // creation of ours) stays theirs.
      const QString folder = to;
      const auto bind = [id = *id, folder] {
        bindRollId(id, folder, QStringLiteral("RollReqNewAction"), Overwrite::onlyUnbound);
      };
      if (!waitForCreation(rollIdFilePath(folder), [bind](const RollResult<QString>&) { bind(); })) bind();
    }
    if (done) done();
  });
}

void RollReqNewAction::installMoveFollower() {
  static std::once_flag once;
  std::call_once(once, [] {
    FileMoves::addObserver([](const std::vector<FileMoves::Move>& moves) { followMoves(moves); });
  });
}

void RollReqNewAction::bindRollIdAsync(const QString& rollId, const QString& folderPath, const QString& component,
                                       std::function<void(bool)> done) {
  Background::post(bindingPool(), [rollId, folderPath, component, done = std::move(done)] {
    // A creation of this process holds the file's lock until its answer:
    // this write comes after it, or the lane would wait on its own lock.
    const auto bind = [rollId, folderPath, component, done] {
      answerOnMain(done, bindRollId(rollId, folderPath, component));
    };
    if (!waitForCreation(rollIdFilePath(folderPath), [bind](const RollResult<QString>&) { bind(); })) bind();
  });
}

void RollReqNewAction::recordRollIdMapping(const QString& rollId, const QString& folderPath) {
  if (rollId.isEmpty() || folderPath.isEmpty()) return;
  const QString folder = QDir::cleanPath(folderPath);
  UserDefaults& defaults = UserDefaults::standard();
  const QString rollKey = QStringLiteral("rollId_") + rollId;
  const QString folderKey = QStringLiteral("folderPath_") + folder;
  // One folder per roll and one roll per folder: the old partners let go,
  // but only where they still name each other.
  const QString oldFolder = defaults.string(rollKey);
  if (!oldFolder.isEmpty() && oldFolder != folder && defaults.string(QStringLiteral("folderPath_") + oldFolder) == rollId)
    defaults.remove(QStringLiteral("folderPath_") + oldFolder);
  const QString oldRoll = defaults.string(folderKey);
  if (!oldRoll.isEmpty() && oldRoll != rollId && defaults.string(QStringLiteral("rollId_") + oldRoll) == folder)
    defaults.remove(QStringLiteral("rollId_") + oldRoll);
  defaults.set(rollKey, folder);
  defaults.set(folderKey, rollId);
  Log::line(QStringLiteral("✅ ") + kPrefix + QStringLiteral("RollId 已记录到用户信息: ") + rollId + QStringLiteral(" -> ") + folderPath);
}

QString RollReqNewAction::createUnknownText() {
  return QStringLiteral("创建结果未知：未收到服务器的答复，已重新读取 ROLL 列表，未找到本次创建的 ROLL；请核对 ROLL 列表与余额后再决定是否重试");
}

QString RollReqNewAction::newRollTitle(double secondsSince1970) {
  QString text = QString::number(secondsSince1970, 'f', QLocale::FloatingPointShortest);
  if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  return QStringLiteral("ROLL-") + text;
}

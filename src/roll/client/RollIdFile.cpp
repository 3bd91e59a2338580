#include "roll/client/RollIdFile.h"

#include <sys/stat.h>

#include <QFile>
#include <QMutex>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"

namespace RollIdFile {

namespace {

// Far more than any id with blanks around it; a card's stray large file is not read whole.
constexpr qint64 kMaxBytes = 64 * 1024;

QMutex& hookLock() {
  static QMutex lock;
  return lock;
}
std::function<void(const QString&)>& hook() {
  static std::function<void(const QString&)> h;
  return h;
}
std::function<void(const QString&)>& waitingHook() {
  static std::function<void(const QString&)> h;
  return h;
}

bool readBack(const QString& path, const QByteArray& bytes, QString* error) {
  QFile back(path);
  if (back.open(QIODevice::ReadOnly) && back.read(kMaxBytes) == bytes) return true;
  if (error) *error = QStringLiteral("读回的内容与 RollId 不一致");
  return false;
}

}  // namespace

QString Lock::lockPath(const QString& rollIdFilePath) { return FileLock::lockPathOf(rollIdFilePath); }

std::unique_ptr<Lock> Lock::take(const QString& rollIdFilePath, QString* why, int waitMs) {
  Blocking::assertAllowed("RollIdFile::Lock::take");
  const auto started = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    FileLock lock(rollIdFilePath, FileLock::Wait::tryOnly);
    if (lock.held()) return std::unique_ptr<Lock>(new Lock(std::move(lock)));
    if (!lock.busy()) {
      if (why) *why = FileAccess::userReason(lock.error());
      return nullptr;
    }
    if (!std::exchange(told, true)) {
      QMutexLocker locked(&hookLock());
      if (waitingHook()) waitingHook()(rollIdFilePath);
    }
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(waitMs)) {
      if (why) *why = QStringLiteral("另一个 QEL 正在为此文件夹申请或写入 RollId，请稍后再试");
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Lock::~Lock() = default;

Seen read(const QString& path) {
  Blocking::assertAllowed("RollIdFile::read");
  Seen seen;
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    // Held as absent: a later write creates it only while the name stays free.
    auto file = std::make_shared<WriteBack::File>();
    if (errno == ENOENT && file->open(path, WriteBack::File::Access::read, WriteBack::File::Missing::hold) &&
        !file->exists())
      seen.file = std::move(file);
    return seen;
  }
  seen.present = true;
  // Only a regular file is opened: a pipe left at the name would wait for a writer.
  if (!S_ISREG(st.st_mode)) return seen;
  seen.regularFile = true;
  auto file = std::make_shared<WriteBack::File>();
  if (!file->open(path)) return seen;
  seen.file = file;
  QByteArray bytes;
  if (!file->read(0, kMaxBytes + 1, &bytes)) return seen;
  seen.tooLarge = bytes.size() > kMaxBytes;
  seen.bytes = std::move(bytes);
  seen.readable = true;
  return seen;
}

QString changedText() { return QStringLiteral("RollId 文件已被其他程序修改，未覆盖"); }

Written write(const QString& path, const QString& rollId, const Seen& seen, QString* error) {
  Blocking::assertAllowed("RollIdFile::write");
  {
    QMutexLocker locked(&hookLock());
    if (hook()) hook()(path);
  }
  const auto changed = [error] {
    if (error) *error = changedText();
    return Written::changed;
  };
  // Over the very file read, or where there was none; anything else is another program's.
  if (!seen.file || !seen.file->isOpen() || (seen.present && !seen.readable)) return changed();
  if (seen.present) {
    // An edit in place within one tick of the clock keeps size and time: the bytes tell.
    QByteArray now;
    if (!seen.file->read(0, kMaxBytes + 1, &now) || now != seen.bytes) return changed();
  }
  const QByteArray bytes = rollId.toUtf8();
  int code = 0;
  QString why;
  if (!seen.file->replace(bytes, &why, &code)) {
    if (code == WriteBack::kChangedElsewhere) return changed();
    if (error) *error = why;
    return Written::failed;
  }
  return readBack(path, bytes, error) ? Written::ok : Written::failed;
}

void setWaitingForTesting(std::function<void(const QString& rollIdFilePath)> h) {
  QMutexLocker locked(&hookLock());
  waitingHook() = std::move(h);
}

void setBeforeWriteForTesting(std::function<void(const QString& path)> h) {
  QMutexLocker locked(&hookLock());
  hook() = std::move(h);
}

}  // namespace RollIdFile

#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/FileLock.h"
#include "platform/WriteBack.h"

// The roll-id file's reads and writes as every copy of QEL makes them: a
// writer holds the file's FileLock (".idx_rollid.lock" beside it) from its
// read to its write (another copy binding the same folder waits, then finds
// the id), and writes through WriteBack only over the file it read, or only
// where there was none.
// Blocking calls: not on the GUI thread.
namespace RollIdFile {

// The lock of one roll-id file, held while this lives, with a bounded wait
// (a create request may hold it for its whole time-out).
class Lock {
 public:
  // Waits up to `waitMs` for another copy's lock. None, with `why`, when the
  // lock file cannot be had or the wait ran out; a file system without flock
  // gives a lock that holds nothing (this process still makes one creation
  // per file at a time).
  static std::unique_ptr<Lock> take(const QString& rollIdFilePath, QString* why, int waitMs = kWaitMs);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Longer than one create request and its time-out.
  static constexpr int kWaitMs = 120000;
  static QString lockPath(const QString& rollIdFilePath);

 private:
  explicit Lock(FileLock lock) : m_lock(std::move(lock)) {}
  FileLock m_lock;
};

// What a read of the file saw: whether anything was at the name, the file it
// was (held open, so its inode cannot pass to a new file meanwhile), and its
// text.
struct Seen {
  bool present = false;  // anything at the name, a file or not
  bool regularFile = false;
  bool readable = false;  // a regular file, opened and read
  QByteArray bytes;  // up to a cap: a file far larger is no roll id
  bool tooLarge = false;
  std::shared_ptr<WriteBack::File> file;  // held from the read to the write
};
Seen read(const QString& path);

// Writes `rollId` (UTF-8, no line end) at `path`, by an atomic write read
// back, only while the name is as `seen` saw it: no entry, or the very file
// unchanged (WriteBack's check, and the same bytes: a card's clock ticks too
// coarsely to show every edit). `changed`: another program wrote meanwhile,
// and nothing was written.
enum class Written { ok, changed, failed };
Written write(const QString& path, const QString& rollId, const Seen& seen, QString* error);

// The text a write refused for a change says.
QString changedText();

// Runs inside write(), before its check (tests: another program's save).
void setBeforeWriteForTesting(std::function<void(const QString& path)> hook);
// Runs once per Lock::take that finds the lock held and waits (tests).
void setWaitingForTesting(std::function<void(const QString& rollIdFilePath)> hook);

}  // namespace RollIdFile

#pragma once
#include <QString>
#include <functional>

// The lock every copy of QEL takes before it reads a shared store to write it
// back (a folder's label sidecar, the settings, a bundle's manifest, an
// `_index`): an flock on a hidden file beside the store, so two of our
// writers read, merge and write one after the other and neither loses the
// other's entries. Other programs do not know it; WriteBack keeps their saves.
//
// The lock file goes when the lock is let go: a card's folder keeps nothing
// of it. A waiter that then finds its lock file gone takes the new one.
// Workers only: taking it may wait for another process.
//
// A lock that could not be taken (a folder, a link or another user's file at
// its name, a folder we may not write) means the store is not written: its
// writer refuses with refusal(). Whether it was taken must be asked: a lock
// that goes without anyone having asked stops the program, so no writer can
// go on without it unnoticed.
class FileLock {
 public:
  enum class Wait { block, tryOnly };

  FileLock() = default;
  // Takes the lock of the store at `storePath` (its lock file: lockPathOf).
  // A file system that keeps no such locks gives a lock that holds nothing:
  // there is no other holder to wait for.
  explicit FileLock(const QString& storePath, Wait wait = Wait::block);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const {
    m_asked = true;
    return m_fd >= 0;
  }
  // Wait::tryOnly found it held by another.
  bool busy() const {
    m_asked = true;
    return m_busy;
  }
  // Why it could not be taken: 0 when held or busy.
  int error() const {
    m_asked = true;
    return m_error;
  }
  // "无法锁定 <lock file>：<reason>", for the person; empty when held.
  QString refusal() const;
  QString lockPath() const { return m_lockPath; }
  void release();

  // "<folder>/.<name>.lock" (a hidden name keeps one dot).
  static QString lockPathOf(const QString& storePath);

  // While one lives, a lock the calling thread must wait for (another holds
  // it) first calls `waiting` with the store's folder, on that thread.
  class WhileWaiting {
   public:
    explicit WhileWaiting(std::function<void(const QString& folder)> waiting);
    ~WhileWaiting();
    WhileWaiting(const WhileWaiting&) = delete;
    WhileWaiting& operator=(const WhileWaiting&) = delete;

   private:
    std::function<void(const QString&)> m_waiting;
    WhileWaiting* m_previous;
  };

 private:
  QString m_lockPath;
  int m_fd = -1;
  bool m_busy = false;
  int m_error = 0;
  mutable bool m_asked = true;  // nothing taken yet: nothing to ask
};

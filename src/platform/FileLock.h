#pragma once
#include <QString>

// The lock every copy of QEL takes before it reads a shared store to write it
// back (a folder's label sidecar, the settings, a bundle's manifest, an
// `_index`): an flock on a hidden file beside the store, so two of our
// writers read, merge and write one after the other and neither loses the
// other's entries. Other programs do not know it; WriteBack keeps their saves.
//
// The lock file goes when the lock is let go: a card's folder keeps nothing
// of it. A waiter that then finds its lock file gone takes the new one.
// Workers only: taking it may wait for another process.
class FileLock {
 public:
  enum class Wait { block, tryOnly };

  FileLock() = default;
  // Takes the lock of the store at `storePath` (its lock file: lockPathOf).
  explicit FileLock(const QString& storePath, Wait wait = Wait::block);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return m_fd >= 0; }
  // Wait::tryOnly found it held by another.
  bool busy() const { return m_busy; }
  // Why it could not be taken (the lock file cannot be made in a read-only
  // folder): 0 when held or busy. A store whose lock cannot be taken cannot
  // be written either; its writer finds out why when it writes.
  int error() const { return m_error; }
  void release();

  // "<folder>/.<name>.lock" (a hidden name keeps one dot).
  static QString lockPathOf(const QString& storePath);

 private:
  QString m_lockPath;
  int m_fd = -1;
  bool m_busy = false;
  int m_error = 0;
};

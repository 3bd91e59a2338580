#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

// The object store's files, reached only through real folders: every part of
// a key is opened relative to its parent without following a link, so a link
// planted anywhere in the tree never leads a read, write or delete out of it.
// Failures leave errno set (ELOOP: a link in the way, ENOTDIR or EISDIR: a
// file or folder where the other is wanted, ENOENT: nothing there).
namespace localservice::objectfiles {

// An open descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release();

 private:
  int m_fd = -1;
};

// The folder at `path` itself (the store's root, chosen by whoever runs it).
Fd openRoot(const QString& path);
// The folder `parts` below `folder`, each part a real folder; missing ones
// are made (owner only) when `create` is set.
Fd openFolder(int folder, const QStringList& parts, bool create);
// The regular file `name` in `folder`, for reading.
Fd openObject(int folder, const QString& name);
bool isObject(int folder, const QString& name);
// Removes `name` in `folder` and everything below it; links are removed, never
// followed. True when nothing is left (or nothing was there).
bool removeTree(int folder, const QString& name);

// A note kept with an open file's bytes (an extended attribute of the user
// namespace); empty when there is none or the file system keeps none.
QByteArray note(int fd, const char* name);
// Best effort: false when the file system keeps no notes.
bool setNote(int fd, const char* name, const QByteArray& value);

// An object arriving in pieces. It is written to a new temporary in the
// staging folder; once whole it is checked to the last byte and synced, and
// only then renamed over the object, so a short or failed write (a full disk,
// a client that stops) leaves the object stored before as it was. Dropped
// before it is committed, the temporary goes.
class Incoming {
 public:
  explicit Incoming(int stagingFolder) : m_staging(stagingFolder) {}
  ~Incoming();
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;

  bool open(QString* error);
  bool append(const char* data, std::size_t size, QString* error);
  // A note that goes with the object (see setNote).
  void setNote(const char* name, const QByteArray& value);
  // All `expected` bytes written: size checked, synced and closed.
  bool finish(qint64 expected, QString* error);
  // Renamed to `name` in `folder`; a link or anything but a regular file at
  // the name is refused. Every version of a name gets a modification second
  // of its own (one past the replaced version's when that is now or later),
  // so that a time of modification names one version.
  bool commit(int folder, const QString& name, QString* error);

 private:
  void abandon();

  int m_staging;
  Fd m_file;
  QByteArray m_name;
  qint64 m_written = 0;
  bool m_committed = false;
};

}  // namespace localservice::objectfiles

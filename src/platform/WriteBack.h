#pragma once
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <functional>
#include <vector>

#include "platform/AtomicWrite.h"

// A file read now and written back later, written only over the file that
// was read. The descriptor it was read from is kept; just before each write
// the path must still name that file (device and inode) and the file must be
// unchanged since it was read (size and modification time to the
// nanosecond). A patch or a rewrite in place goes through that descriptor, a
// replace renames a new file over the name (AtomicWrite) only after the same
// check. When another program replaced, edited or removed the file meanwhile
// nothing is written and the write fails with kChangedElsewhere. Where the
// file's clock counts whole seconds (a card), an edit in place that keeps the
// size within that second changes neither: there the bytes read are read
// again and compared before each write.
//
// A file that did not exist when it was opened is held as absent: a replace
// creates it only while nothing has appeared at the name.
//
// Not thread-safe: one holder at a time. Workers only (it reads and writes).
namespace WriteBack {

// The errno a write gets when the file is no longer the one read. The
// kernel's own meaning, a handle whose file was replaced by another client,
// is the same fact. FileAccess::userReason reads it as changedText().
inline constexpr int kChangedElsewhere = ESTALE;
QString changedText();  // "文件已被其他程序修改"

class File {
 public:
  enum class Access { read, readWrite };
  enum class Missing { fail, hold };  // a missing file: an error, or held as absent

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` (a link at the name is refused). False with error() set;
  // with Missing::hold a file that is not there opens as absent.
  bool open(const QString& path, Access access = Access::read, Missing missing = Missing::fail);
  void close();

  bool isOpen() const { return m_fd >= 0 || m_absent; }
  bool exists() const { return m_fd >= 0; }
  QString path() const { return m_path; }
  int descriptor() const { return m_fd; }
  qint64 size() const { return m_stamp.st_size; }
  // The file as read: device, inode, size, modification time.
  const struct stat& stamp() const { return m_stamp; }

  // Reads through the held descriptor; false with error() set.
  bool readAll(QByteArray* out);
  bool read(qint64 offset, qint64 size, QByteArray* out);

  // 0 when the path still names the held file, unchanged since it was read
  // (or absent, for a file held as absent); kChangedElsewhere when not, or
  // the errno of a look that failed.
  int check() const;

  // Writes `bytes` at `offset` through the held descriptor and syncs it.
  bool patch(qint64 offset, const QByteArray& bytes, QString* error = nullptr, int* code = nullptr);
  // Writes `bytes` as the whole content through the held descriptor (the
  // file keeps its inode, owner and attributes) and syncs it.
  bool rewrite(const QByteArray& bytes, QString* error = nullptr, int* code = nullptr);
  // Writes `bytes` to a new file renamed over the name. The file is closed
  // afterwards, written or not: open it again to go on.
  bool replace(const QByteArray& bytes, QString* error = nullptr, int* code = nullptr,
               const AtomicWrite::Options& options = {});
  // Removes the file from its folder. Closed afterwards too.
  bool remove(QString* error = nullptr, int* code = nullptr);

  int error() const { return m_error; }
  QString errorText() const;

 private:
  // The check made just before a write, the test hook first; sets `error`.
  int checkBeforeWrite(QString* error, int* code);
  bool failed(int err, QString* error, int* code, const QString& what);
  bool restamp();
  // What was read, by range, where the clock cannot tell a save in its tick.
  void noteRead(qint64 offset, const QByteArray& bytes);
  int sameBytes() const;

  struct ReadRange {
    qint64 offset;
    qint64 size;
    size_t hash;
  };
  std::vector<ReadRange> m_read;
  QString m_path;
  int m_fd = -1;
  bool m_absent = false;
  int m_error = 0;
  struct stat m_stamp {};
};

// For tests and the state model: runs with a file's path at the last moment
// before each check that precedes a write (after a replace's new file is on
// disk, just before its rename), on the writing thread, so "another program"
// can save there. It must act as another program would, with plain file
// calls, never through our writers. Null removes it.
void setBeforeWriteHook(std::function<void(const QString& path)> hook);

}  // namespace WriteBack

#pragma once
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

#include "platform/FileMoves.h"

class UserDefaults;

// Tags remembered in memory for files whose own tags could not be changed.
// Written to "QEL_MemoryTags" on every change, never read back: each launch
// starts empty. An entry belongs to the file that was at the path when it
// was made, while its content is unchanged (device, inode, birth time, size
// and modification time; a change of its mode or owner, ours or another
// program's, is no change of the picture): a file missing then gets none,
// and a file that takes the name later (a rename, a new file) never shows
// the tags of the one before. A move made by us (FileMoves) takes the file's
// entry along to its new path, and a change of ours in place (OwnChange: a
// rotation) keeps it.
class MemoryTagManager {
 public:
  static MemoryTagManager& shared();

  QMap<QString, QStringList> memoryTags() const;
  // The tags remembered for the file now at `path`.
  QStringList tags(const QString& path) const;
  // False when there is no file at `path` to remember the tag for.
  bool addTag(const QString& tag, const QString& path);
  void removeTag(const QString& tag, const QString& path);

 private:
  struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 born = 0;  // nanoseconds; 0 where the file system keeps none
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const Identity&) const = default;
  };

 public:
  // Our own change of the file at `path` in place, from construction to
  // destruction: an entry that stood for the file before it stands for it
  // after, when it is still the same file (device, inode and birth time).
  class OwnChange {
   public:
    explicit OwnChange(const QString& path);
    ~OwnChange();
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;

   private:
    QString m_path;
    std::optional<Identity> m_before;  // set when an entry stood for the file
  };

 private:
  struct Entry {
    QStringList tags;
    Identity file;
  };
  static std::optional<Identity> identityOf(const QString& path);
  MemoryTagManager();
  // Files of ours moved: their remembered tags go with them.
  void followMoves(const std::vector<FileMoves::Move>& moves);
  void saveLocked();

  mutable QMutex m_mutex;
  QMap<QString, Entry> m_memoryTags;
  UserDefaults& m_userDefaults;
  const QString m_memoryTagsKey = QStringLiteral("QEL_MemoryTags");
};

// Reads and writes the tags (colour labels) of image files. Holds no state.
class TagOperationService {
 public:
  enum class Operation { add, remove };

  static TagOperationService& shared();

  // The file's tags; when it has none or they cannot be read, the tags
  // remembered for exactly this path; else an empty list. Opens no scope.
  QStringList readSystemTags(const QString& path) const;
  // The file's tags inside the folder's scope; empty on any failure.
  QStringList readFileTags(const QUrl& fileURL, const QUrl& folderURL) const;
  // The three writes return false, with the reason in words in `error`, when
  // the file's tags were not changed; the caller shows it. A name the tag
  // list cannot hold (FileTags::nameProblem: a comma) is refused by the add
  // and the set with that reason, never split and never kept in memory.
  // Replaces the file's tags (an empty list clears them).
  bool setSystemTags(const QUrl& fileURL, const QUrl& folderURL, const QStringList& tags,
                     QString* error = nullptr) const;
  // Appends the tag when absent; remembers it in memory when the file
  // cannot be written.
  bool addSystemTag(const QUrl& fileURL, const QUrl& folderURL, const QString& tag, QString* error = nullptr) const;
  // Removes every occurrence of the tag, from the file and from memory.
  bool removeSystemTag(const QUrl& fileURL, const QUrl& folderURL, const QString& tag,
                       QString* error = nullptr) const;
  // Applies the intended change to the memory when the file refused it; a
  // file that is not there gets nothing remembered.
  void fallbackToMemoryTags(const QUrl& fileURL, const QString& tag, Operation operation) const;

  // ["a", "b"]
  static QString describe(const QStringList& tags);

 private:
  // The add and the remove: one tag, every other tag of the file kept as it is.
  bool changeSystemTag(Operation operation, const QUrl& fileURL, const QUrl& folderURL, const QString& tag,
                       QString* failure) const;
};

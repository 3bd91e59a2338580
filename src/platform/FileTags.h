#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/FileTagsNotices.h"

// Colour labels and other tags of files, stored the freedesktop way: the
// extended attribute "user.xdg.tags", comma-separated UTF-8, order kept.
// Where the file system refuses user attributes (FAT/exFAT cards), the tags of
// a folder's files go to the hidden ".qel-tags.json" in that folder instead,
// written atomically and read back the same way. Any other refusal (EPERM on
// an immutable file, EACCES, ENOSPC) is an error for the caller to show.
namespace FileTags {

inline constexpr char kAttributeName[] = "user.xdg.tags";
inline constexpr char kSidecarName[] = ".qel-tags.json";

struct Error {
  int code = 0;          // errno value
  QString domain;        // "POSIX"
  QString localizedDescription;  // in words for the person (FileAccess::userReason)
  QString description;   // with domain, code and path
};

// The file's tags (empty when it has none). False, with `error`, when the
// file is missing or its tags cannot be read. Inside a FolderRead the
// folder's answers are shared.
bool readTags(const QString& path, QStringList& tags, Error* error = nullptr);

// The reads of many files' tags as one (a folder's load): while it is open,
// readTags on its thread (and on threads that Join it) asks each folder once
// whether it keeps attributes and parses its sidecar once, not once per file.
// A sidecar this process writes meanwhile is read again; another program's
// change is seen by every read after this one. A FolderRead opened inside
// another on the same thread shares the outer one.
class FolderRead {
 public:
  FolderRead();
  // One that only threads that Join it use (a read shared out to workers).
  struct Detached {};
  explicit FolderRead(Detached);
  ~FolderRead();
  FolderRead(const FolderRead&) = delete;
  FolderRead& operator=(const FolderRead&) = delete;

  // The reads of the calling thread use `read` while it lives.
  class Join {
   public:
    explicit Join(FolderRead& read);
    ~Join();
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;

   private:
    void* m_previous;
  };

  struct State;

 private:
  std::shared_ptr<State> m_state;  // null when the thread's outer read is used
};
// The attribute's value as tags: comma-separated pieces, empty ones dropped,
// each read as UTF-8 (another program's piece may not be).
QStringList tagsOfAttribute(const QByteArray& value);
// The value that stores `tags` where the attribute holds `current`: a tag
// read from a piece that is not UTF-8 goes back as that piece, so another
// program's bytes survive our writes; duplicates by bytes are dropped.
QByteArray attributeFor(const QStringList& tags, const QByteArray& current);
// Why `name` cannot be a tag, for the person; empty when it can. The
// attribute is a comma-separated list that other desktop tools read too, so a
// name holding a comma would come back as two tags.
QString nameProblem(const QString& name);
// Replaces the file's tags; an empty list removes them. Duplicates are dropped
// (the first occurrence stays). A name with a problem refuses the whole write
// (EINVAL, the reason in localizedDescription): nothing is split. A tag the
// attribute holds as bytes that are not UTF-8 (another program's) is written
// back with those bytes when the list still names it.
bool writeTags(const QString& path, const QStringList& tags, Error* error = nullptr);
// Adds `tag` at the end when absent, or removes it, in one read and write:
// every other tag keeps its bytes and place.
bool addTag(const QString& path, const QString& tag, Error* error = nullptr);
bool removeTag(const QString& path, const QString& tag, Error* error = nullptr);

// A label that could not go with its file (the file went all the same).
struct Stray {
  QString source;
  QString target;
  int code = 0;     // errno of the sidecar that could not be written
  QString reason;   // in words for the person
};
// "N 个文件的标签未能随文件移动：<reason>（<their names>）", empty for none: the
// one text every operation that moves or copies files adds to what it says.
QString straysText(const std::vector<Stray>& strays);

// A file of ours was moved (renamed) from `source` to `target`: its labels
// go with it, as an attribute goes with a renamed file. Where the file
// system keeps no attributes, its sidecar entry moves to the target's name
// in the target folder's sidecar; when the file brings no entry, one already
// under the target's name stays (no step drops a label it did not move).
// A file moved into a Trash leaves its entry in its own folder's sidecar,
// marked with the file's size and time, so nothing of ours lands in the
// Trash and the label is back when the file returns by any tool. The move
// observers (FileMoves) hear of it, inside a Batch when it finishes. False,
// with the reason, when a sidecar could not be updated (the file has moved
// all the same). Inside a Batch the sidecars are written when it finishes.
bool fileMoved(const QString& source, const QString& target, QString* error = nullptr);
// A file of ours is about to change in place (a rotation): a label it has
// only through a marked sidecar entry (found back from the Trash, a planned
// move stopped halfway) goes under its name first, or the change would lose it.
void settle(const QString& path);
// A file was copied from `source` to `target`: the target gets the source's
// labels where the copy could not carry them (a sidecar on either side).
bool fileCopied(const QString& source, const QString& target, QString* error = nullptr);

// The sidecar side of an operation of many moves and copies, written once
// per folder instead of once per file. While it is open, the moves and copies
// made on its thread (and on threads that Join it) are only noted; `finish`
// reads each sidecar afresh, applies them and writes it, so what another
// program wrote there meanwhile stays. A batch opened inside another on the
// same thread adds to the outer one, which reports.
class Batch {
 public:
  Batch();
  // A batch that only threads that Join it add to (one whose moves and
  // copies run on several workers).
  struct Detached {};
  explicit Batch(Detached);
  ~Batch();  // finishes, logging what could not follow
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The moves the operation is about to make (source, target). Their labels
  // are written ahead in the targets' folders before the first move, so a
  // stop or a card pulled anywhere in between leaves every file its label; a
  // planned move that does not happen takes its copy away again at `finish`.
  // What was written ahead stands for the moved file only while the source's
  // entry says the same: a label changed since, a new plan for the name or a
  // move onto it ends it, so a planned label never outlives its plan.
  void plan(const std::vector<std::pair<QString, QString>>& moves);
  // Writes the sidecars; the labels that could not follow (also logged). A
  // planned move's label written ahead has followed, whatever the last write.
  std::vector<Stray> finish();
  // Writes what the operation has done so far and stays open, so a stop
  // (a card pulled out) after it loses no label of what went before. The
  // labels that could not follow, as `finish` tells them; planned moves not
  // made yet keep what was written ahead.
  std::vector<Stray> writeSoFar();

  // The moves and copies of the calling thread join `batch` while it lives.
  class Join {
   public:
    explicit Join(Batch& batch);
    ~Join();
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;

   private:
    void* m_previous;
  };

  struct State;

 private:
  std::shared_ptr<State> m_state;  // null when the thread's outer batch takes the changes
};
// The entries that can still be read from a sidecar cut short: every
// complete "name": ["tag", ...] pair before the damage.
QHash<QString, QStringList> salvageSidecar(const QByteArray& bytes);

// The attribute layer, replaceable so tests can play a card that refuses user
// attributes. Each call returns 0 or an errno value (ENODATA: no attribute).
class XattrBackend {
 public:
  virtual ~XattrBackend() = default;
  virtual int get(const QByteArray& path, const char* name, QByteArray& value) = 0;
  virtual int set(const QByteArray& path, const char* name, const QByteArray& value) = 0;
  virtual int remove(const QByteArray& path, const char* name) = 0;
};
XattrBackend& systemBackend();
// nullptr restores the system backend. The backend must outlive its use.
void setBackend(XattrBackend* backend);

}  // namespace FileTags

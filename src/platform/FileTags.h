#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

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
  QString localizedDescription;
  QString description;   // with domain, code and path
};

// The file's tags (empty when it has none). False, with `error`, when the
// file is missing or its tags cannot be read.
bool readTags(const QString& path, QStringList& tags, Error* error = nullptr);
// Why `name` cannot be a tag, for the person; empty when it can. The
// attribute is a comma-separated list that other desktop tools read too, so a
// name holding a comma would come back as two tags.
QString nameProblem(const QString& name);
// Replaces the file's tags; an empty list removes them. Duplicates are dropped
// (the first occurrence stays). A name with a problem refuses the whole write
// (EINVAL, the reason in localizedDescription): nothing is split.
bool writeTags(const QString& path, const QStringList& tags, Error* error = nullptr);
// Gives `target` the tags of `source` when `source` has any.
bool copyTags(const QString& source, const QString& target, Error* error = nullptr);

// A file of ours was moved (renamed) from `source` to `target`: its labels
// go with it, as an attribute goes with a renamed file. Where the file
// system keeps no attributes, its sidecar entry moves to the target's name
// in the target folder's sidecar, and an entry left there under that name by
// a file gone before is dropped. Every move observer hears of it. False, with
// the reason, when a sidecar could not be updated (the file has moved all the
// same).
bool fileMoved(const QString& source, const QString& target, QString* error = nullptr);
// A file was copied from `source` to `target`: the target gets the source's
// labels where the copy could not carry them (a sidecar on either side).
bool fileCopied(const QString& source, const QString& target, QString* error = nullptr);
// Told of every move made through fileMoved, on the moving thread, after it.
using MoveObserver = std::function<void(const QString& source, const QString& target)>;
void addMoveObserver(MoveObserver observer);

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

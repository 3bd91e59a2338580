#pragma once
// The sidecar side of FileTags: what a move, a copy or a label write does to
// the ".qel-tags.json" of the folders involved, applied under one lock with
// each sidecar read afresh and written once.
#include <sys/stat.h>
#include <sys/types.h>

#include <QJsonObject>
#include <QHash>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "platform/FileTags.h"

namespace FileTagsSidecar {

// What tells a file from a later one of the same name; a rename keeps it.
struct Fingerprint {
  qint64 size = -1;
  qint64 modifiedNs = 0;
};
Fingerprint fingerprintOf(const QString& path, dev_t* device = nullptr);
Fingerprint fingerprintOf(const struct stat& st);

struct Change {
  enum class Kind {
    move,    // the file went from source to target
    copy,    // target is a copy of source (both in sidecar folders)
    give,    // target is a copy that gets `tags` (its source keeps attributes)
    assign,  // the target's tags become `tags` (an empty list removes them)
    add,     // `tags` (one) is added to the target's
    remove,  // `tags` (one) is taken from the target's
    settle,  // the label the target has through a marked entry goes under its name
  };
  static Change of(Kind kind, const QString& source, const QString& target, const QStringList& tags = {}) {
    Change c;
    c.kind = kind;
    c.source = source;
    c.target = target;
    c.tags = tags;
    return c;
  }

  Kind kind = Kind::move;
  QString source;
  QString target;
  QStringList tags;
  Fingerprint file;  // the file moved or copied (the source of a copy), or the target written
  dev_t device = 0;  // its volume when noted
  // Filled in by apply:
  QStringList carried;  // the labels the change moved or wrote
  int err = 0;          // why the sidecar holding them could not be read or written
  QString why;          // that in words when its lock refused the write ("无法锁定 …：…")
  QString sidecar;      // that sidecar
  // A move or copy whose source sidecar could not be read (its card pulled
  // out): any label it had stays under the old name, unknown here.
  bool sourceUnread = false;
};

// A planned move whose label was written ahead in the target's folder, under
// a planned entry (`key`) that stands for the file only while its source's
// own entry says the same: it never outlives its plan.
struct Ahead {
  QString source;
  QString target;
  QStringList tags;
  QString key;
};

// Reads each sidecar the changes touch, applies them in order, takes back the
// ahead entries of planned moves that did not happen, and writes each sidecar
// once: a folder that gains labels before one that loses them, and a label
// whose new sidecar could not be written stays under its old name.
void apply(std::vector<Change>& changes, const std::vector<Ahead>& unused = {});
// Writes the labels of the planned moves ahead, in their targets' folders.
// Until `release`, what the plan wrote counts as under way.
std::vector<Ahead> writeAhead(const std::vector<std::pair<QString, QString>>& moves);
void release(const std::vector<Ahead>& ahead);
// A damaged sidecar set aside while it was read, told once no lock is held.
struct Damage {
  QString folder;
  QString aside;
  int salvaged = 0;
};
void tell(const std::vector<Damage>& damage);

// A label a file trashed on a card left in its folder's sidecar, when that
// folder went to the Trash after it: the marked entry in the trashed folder.
struct LeftInTrash {
  QString folder;  // inside the Trash: the sidecar's folder
  QString key;
  QStringList tags;
  Fingerprint file;
};
using LeftInTrashByName = QHash<QString, QList<LeftInTrash>>;
// Those of the files of `folder` (a folder that exists), by file name.
LeftInTrashByName leftInTrash(const QString& folder);

// A folder's sidecar as read once for the reads of many of its files.
struct Snapshot {
  QJsonObject map;
  // Names with marked entries (a file gone to the Trash, a planned move's
  // label), and those entries' keys.
  QHash<QString, QStringList> marked;
  int err = 0;            // why it could not be read
  QString sidecar;        // its path
  quint64 writes = 0;     // this process's sidecar writes before it was read
  // What its files left in a trashed copy of the folder: looked up when a
  // file first has no entry here (the holder of the snapshot keeps it to one thread).
  mutable std::shared_ptr<const LeftInTrashByName> leftInTrash;
};
// Reads the folder's sidecar; a damaged one found there goes to `damage`.
Snapshot snapshot(const QString& folder, std::vector<Damage>& damage);
// This process has written a sidecar since `s` was read.
bool outdated(const Snapshot& s);
// The tags `s` (the sidecar of `folder`) holds for the file `name` whose size
// and time are `file`. `marked` is set when they come from a marked entry
// (the file is back under a name its entry is not under yet).
QStringList tagsIn(const Snapshot& s, const QString& folder, const QString& name, const Fingerprint& file,
                   bool* marked = nullptr);

// The plain entries of `s` (the sidecar of `folder`) that no file in the
// folder is named by: a file another program renamed or deleted. Reads the
// folder: workers only.
QStringList orphans(const Snapshot& s, const QString& folder);

}  // namespace FileTagsSidecar

#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The one way to list a folder: one level, "." and ".." left out, in the
// order the file system gives. Names are the bytes on disk decoded by
// QFile::decodeName; `rawName` keeps the bytes, so a name that does not
// decode still reaches its entry. A folder that cannot be read (missing, no
// permission, an I/O error part way) says so in `error` instead of passing
// for an empty one.
namespace FolderListing {

enum class Kind : unsigned { file = 1, folder = 2, link = 4, other = 8 };
inline constexpr unsigned kAllKinds = 15;
constexpr unsigned operator|(Kind a, Kind b) { return unsigned(a) | unsigned(b); }
constexpr unsigned operator|(unsigned a, Kind b) { return a | unsigned(b); }

struct Entry {
  QString name;
  QByteArray rawName;
  Kind kind = Kind::other;    // the entry itself: d_type, else lstat
  Kind target = Kind::other;  // through a link what it points to, `link` when that is nothing; else `kind`

  bool isHidden() const { return rawName.startsWith('.'); }
  // False when the name does not survive decoding: a path built from `name`
  // would miss the entry.
  bool nameDecodes() const;
};

struct Options {
  unsigned kinds = kAllKinds;  // the kinds listed, matched against `target` when following links, else `kind`
  bool followLinks = true;
  bool hidden = false;  // names starting with "."
};

// A few spellings for common asks.
inline Options everything() { return {kAllKinds, true, true}; }
inline Options visible() { return {kAllKinds, true, false}; }

struct Listing {
  QList<Entry> entries;
  int error = 0;  // errno of the open or of a read part way; the entries read before it stay

  bool ok() const { return error == 0; }
  QString errorText() const;
  QStringList names() const;
};

Listing list(const QString& folder, const Options& options = {});
// The folder named by the bytes of its path: one reached through a name
// that does not decode (an Entry's `rawName`), which no QString path reaches.
Listing listBytes(const QByteArray& folder, const Options& options = {});
// Whether `folder` holds an entry that `name` stands for only as its lossy
// decoding: a name that does not decode (listing it, Qt replaced the bytes
// it could not read), so a path built from `name` says "missing" of an
// entry that is there.
bool holdsUndecodable(const QString& folder, const QString& name);
// The folder open at `folderFd`, read from its start through a duplicate
// (the caller keeps its descriptor; the two share one position): walks that
// must not be led elsewhere by a link swapped in for a folder open each
// level relative to its parent.
Listing listAt(int folderFd, const Options& options = {});

// Stable name order: QString::compare with `cs`, the order QDir's name sort
// and QStringList::sort give.
void sortByName(QList<Entry>& entries, Qt::CaseSensitivity cs = Qt::CaseSensitive);

}  // namespace FolderListing

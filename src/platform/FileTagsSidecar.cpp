#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>

#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/FileTagsPrivate.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Trash.h"
#include "platform/WriteBack.h"

namespace {

using FileTagsSidecar::Change;
using FileTagsSidecar::Fingerprint;

// One lock for every sidecar keeps read-modify-write cycles of this process
// apart; each folder's FileLock keeps them apart from other copies of QEL.
QMutex& sidecarMutex() {
  static QMutex m;
  return m;
}

struct SidecarPlace {
  QString folder;
  QString name;
};
SidecarPlace sidecarPlaceOf(const QString& path) {
  const QFileInfo info(path);
  return {info.absolutePath(), info.fileName()};
}
QString sidecarIn(const QString& folder) { return folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName); }

// Marked entries stand for a file that may not be under their name yet:
// never a file name (each holds a "/"), so only a file with the entry's size
// and time finds it. A file gone to the Trash leaves
// "<name>/trashed/<size>/<time>"; a planned move writes its label ahead as
// "<target name>/planned/<size>/<time>/<source, relative to the folder>".
const QString kTrashedMark = QStringLiteral("/trashed/");
const QString kPlannedMark = QStringLiteral("/planned/");
QString trashedKey(const QString& name, const Fingerprint& file) {
  return name + kTrashedMark + QStringLiteral("%1/%2").arg(file.size).arg(file.modifiedNs);
}
QString plannedKey(const QString& name, const Fingerprint& file, const QString& source) {
  return name + kPlannedMark + QStringLiteral("%1/%2/").arg(file.size).arg(file.modifiedNs) + source;
}

struct Marked {
  bool planned = false;
  QString name;
  Fingerprint file;
  QString source;  // planned: where the file was, relative to the folder
  bool matches(const Fingerprint& f) const { return f.size >= 0 && f.size == file.size && f.modifiedNs == file.modifiedNs; }
};

std::optional<Marked> parseMarked(const QString& key) {
  const qsizetype slash = key.indexOf(QLatin1Char('/'));
  if (slash <= 0) return std::nullopt;
  Marked m;
  m.name = key.left(slash);
  QStringView rest = QStringView(key).mid(slash);
  if (rest.startsWith(kTrashedMark)) {
    rest = rest.mid(kTrashedMark.size());
  } else if (rest.startsWith(kPlannedMark)) {
    m.planned = true;
    rest = rest.mid(kPlannedMark.size());
  } else {
    return std::nullopt;
  }
  const qsizetype a = rest.indexOf(QLatin1Char('/'));
  if (a <= 0) return std::nullopt;
  const qsizetype b = rest.indexOf(QLatin1Char('/'), a + 1);
  bool sizeOk = false, timeOk = false;
  m.file.size = rest.left(a).toLongLong(&sizeOk);
  m.file.modifiedNs = (b < 0 ? rest.mid(a + 1) : rest.mid(a + 1, b - a - 1)).toLongLong(&timeOk);
  if (!sizeOk || !timeOk || (b >= 0) != m.planned) return std::nullopt;
  if (m.planned) m.source = rest.mid(b + 1).toString();
  if (m.planned && m.source.isEmpty()) return std::nullopt;
  return m;
}

// The planned entries a running operation wrote ("<sidecar>\n<key>"): they
// stand whatever their source says, until the operation finishes.
QMutex& underWayMutex() {
  static QMutex m;
  return m;
}
QSet<QString>& underWay() {
  static QSet<QString> keys;
  return keys;
}
QString underWayKey(const QString& folder, const QString& key) { return folder + QLatin1Char('\n') + key; }
bool isUnderWay(const QString& folder, const QString& key) {
  QMutexLocker lock(&underWayMutex());
  return underWay().contains(underWayKey(folder, key));
}

// Reads what it can of a sidecar that does not parse as a whole. Tokens are
// cut out here and decoded by QJsonDocument, so escapes follow JSON exactly.
class Salvager {
 public:
  explicit Salvager(const QByteArray& bytes) : m_b(bytes) {}

  QHash<QString, QStringList> run() {
    QHash<QString, QStringList> entries;
    if (!take('{')) return entries;
    do {
      QString name;
      QStringList tags;
      if (!string(name) || !take(':') || !list(tags)) break;
      entries.insert(name, tags);
    } while (take(','));
    return entries;
  }

 private:
  void skipSpace() {
    while (m_i < m_b.size() && (m_b[m_i] == ' ' || m_b[m_i] == '\t' || m_b[m_i] == '\n' || m_b[m_i] == '\r')) ++m_i;
  }
  bool take(char c) {
    skipSpace();
    if (m_i >= m_b.size() || m_b[m_i] != c) return false;
    ++m_i;
    return true;
  }
  bool peek(char c) {
    skipSpace();
    return m_i < m_b.size() && m_b[m_i] == c;
  }
  bool string(QString& out) {
    if (!peek('"')) return false;
    qsizetype j = m_i + 1;
    while (j < m_b.size() && m_b[j] != '"') j += m_b[j] == '\\' ? 2 : 1;
    if (j >= m_b.size()) return false;  // cut inside the string
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + m_b.mid(m_i, j - m_i + 1) + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.array().at(0).isString()) return false;
    out = doc.array().at(0).toString();
    m_i = j + 1;
    return true;
  }
  bool list(QStringList& tags) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      QString tag;
      if (!string(tag)) return false;
      if (!tag.isEmpty()) tags << tag;
    } while (take(','));
    return take(']');
  }

  const QByteArray& m_b;
  qsizetype m_i = 0;
};

using FileTagsSidecar::Damage;

// Sidecar writes (and damaged ones set aside) of this process: a snapshot read
// before the last one is read again. Changed under the sidecar lock only.
std::atomic<quint64> g_sidecarWrites{0};

// 0, or the errno. A sidecar left with no entry goes: an empty one would stay
// behind in a folder that holds nothing of ours (a Trash's "files" too).
// Written only over the sidecar `held` read (WriteBack): one another program
// saved or removed since gives WriteBack::kChangedElsewhere, nothing written.
int saveSidecar(WriteBack::File& held, const QJsonObject& map) {
  ++g_sidecarWrites;
  int err = 0;
  if (map.isEmpty()) return held.remove(nullptr, &err) ? 0 : err;
  if (held.replace(QJsonDocument(map).toJson(QJsonDocument::Indented), nullptr, &err)) return 0;
  return err ? err : EIO;
}

// 0, or the errno when a sidecar exists but cannot be read or set aside. A
// damaged one (cut short, not an object) is kept under another name for the
// user, and a new one starts with every entry still readable from it: the
// next write must not replace the labels of every other file in the folder
// with nothing.
// Read through `held`, which stays open for the write back.
int loadSidecar(const QString& sidecar, QJsonObject& map, std::vector<Damage>& damage, WriteBack::File& held) {
  map = QJsonObject();
  if (!held.open(sidecar, WriteBack::File::Access::read, WriteBack::File::Missing::hold)) {
    const int err = held.error();
    return err == EACCES || err == EPERM ? EACCES : err == ELOOP || err == EISDIR ? err : EIO;
  }
  // No sidecar: no labels, while its folder is there; a folder gone (its
  // card pulled out) says nothing of the labels it had.
  if (!held.exists()) return QFileInfo(QFileInfo(sidecar).absolutePath()).isDir() ? 0 : ENOENT;
  QByteArray bytes;
  if (!held.readAll(&bytes)) return EIO;
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error == QJsonParseError::NoError && doc.isObject()) {
    map = doc.object();
    return 0;
  }
  const QString aside =
      sidecar + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  ++g_sidecarWrites;
  if (!QFile::rename(sidecar, aside)) {
    Log::line(QStringLiteral("FileTags - ⚠️ 标签文件已损坏，且无法移开: ") + sidecar);
    return EIO;
  }
  Log::line(QStringLiteral("FileTags - ⚠️ 标签文件已损坏，已另存为: ") + aside);
  const QHash<QString, QStringList> salvaged = FileTags::salvageSidecar(bytes);
  for (auto it = salvaged.cbegin(); it != salvaged.cend(); ++it)
    if (!it.value().isEmpty()) map.insert(it.key(), QJsonArray::fromStringList(it.value()));
  // The name is free now: what is written next starts there.
  held.open(sidecar, WriteBack::File::Access::read, WriteBack::File::Missing::hold);
  if (!map.isEmpty()) {
    if (const int err = saveSidecar(held, map))
      Log::line(QStringLiteral("FileTags - ❌ 无法写入恢复的标签: %1 (%2)").arg(sidecar, FileAccess::userReason(err)));
    else
      Log::line(QStringLiteral("FileTags - 已从损坏的标签文件恢复 %1 个文件的标签").arg(map.size()));
    held.open(sidecar, WriteBack::File::Access::read, WriteBack::File::Missing::hold);
  }
  damage.push_back({QFileInfo(sidecar).absolutePath(), aside, int(map.size())});
  return 0;
}

QStringList tagList(const QJsonValue& value) {
  QStringList tags;
  for (const QJsonValue& v : value.toArray())
    if (v.isString() && !v.toString().isEmpty()) tags << v.toString();
  return tags;
}

QString folderOfPath(const QString& path) { return QFileInfo(path).absolutePath(); }

// The folder's sidecar read, under the sidecar lock; `held` keeps the file read.
FileTagsSidecar::Snapshot loadSnapshot(const QString& folder, std::vector<Damage>& damage, WriteBack::File& held) {
  FileTagsSidecar::Snapshot s;
  s.sidecar = sidecarIn(folder);
  s.err = loadSidecar(s.sidecar, s.map, damage, held);
  for (auto entry = s.map.constBegin(); entry != s.map.constEnd(); ++entry)
    if (const auto m = parseMarked(entry.key())) s.marked[m->name] << entry.key();
  s.writes = g_sidecarWrites.load();
  return s;
}

// The tags a file's entry in `map` has: its own, else the trashed entry whose
// size and time are the file's. Planned entries are not sources of a plan.
std::optional<QStringList> ownEntry(const QJsonObject& map, const QHash<QString, QStringList>& marked,
                                    const QString& name, const Fingerprint& file) {
  if (const auto it = map.constFind(name); it != map.constEnd()) return tagList(*it);
  for (const QString& key : marked.value(name))
    if (const auto m = parseMarked(key); m && !m->planned && m->matches(file)) return tagList(map.value(key));
  return std::nullopt;
}

// Another copy of QEL holds the lock of a folder an application came to
// after it took its first locks: it lets all go and begins again, taking that
// folder's lock in order with the others.
struct LockBusy {
  QString folder;
};

// The sidecars one application of changes reads and writes, each read once,
// under its folder's lock.
class Sidecars {
 public:
  // The locks of `folders` taken in one order (every copy of QEL sorts them
  // alike, so two never wait for each other).
  Sidecars(std::vector<Damage>& damage, QStringList folders) : m_damage(damage) {
    folders.sort();
    folders.removeDuplicates();
    // Whether each was had is asked at its write: save() refuses a folder whose
    // lock was not had, while one only read (a copy's source on a read-only
    // card) is read all the same.
    for (const QString& folder : std::as_const(folders))
      m_locks.try_emplace(folder, sidecarIn(folder)).first->second.held();
  }
  // The folder's entries; null, with `err`, when its sidecar cannot be read.
  // A folder whose lock is not yet taken, and that another copy holds,
  // throws LockBusy.
  QJsonObject* map(const QString& folder, int& err) {
    auto [it, added] = m_folders.try_emplace(folder);
    if (added) {
      if (!m_locks.count(folder)) {
        FileLock lock(sidecarIn(folder), FileLock::Wait::tryOnly);
        if (lock.busy()) {
          m_folders.erase(it);
          throw LockBusy{folder};
        }
        m_locks.emplace(folder, std::move(lock));
      }
      it->second.read = loadSnapshot(folder, m_damage, it->second.held);
    }
    err = it->second.read.err;
    return err ? nullptr : &it->second.read.map;
  }
  // The folder's marked entries for `name` (only those of a folder read).
  QStringList markedFor(const QString& folder, const QString& name) const {
    const auto it = m_folders.find(folder);
    return it == m_folders.end() ? QStringList() : it->second.read.marked.value(name);
  }
  void noteMarked(const QString& folder, const QString& name, const QString& key) {
    QStringList& keys = m_folders[folder].read.marked[name];
    if (!keys.contains(key)) keys << key;
  }
  // Takes a marked entry out of the folder's map.
  QJsonValue takeMarked(const QString& folder, const QString& name, const QString& key) {
    Folder& f = m_folders[folder];
    f.read.marked[name].removeAll(key);
    if (f.read.marked[name].isEmpty()) f.read.marked.remove(name);
    f.dirty = true;
    return f.read.map.take(key);
  }
  // Whether a planned entry still stands for its file: under way, or its
  // source still says the same (a label changed there since ends the plan).
  bool planStands(const QString& folder, const QString& key, const Marked& m, const QStringList& tags) {
    if (isUnderWay(folder, key)) return true;
    const QString source = QDir::cleanPath(folder + QLatin1Char('/') + m.source);
    const QString sourceFolder = folderOfPath(source);
    int err = 0;
    const QJsonObject* sourceMap = map(sourceFolder, err);
    if (!sourceMap) return false;
    const auto said = ownEntry(*sourceMap, m_folders[sourceFolder].read.marked, QFileInfo(source).fileName(), m.file);
    return said && *said == tags;
  }
  void changed(const QString& folder) { m_folders[folder].dirty = true; }
  // What the files of `folder` left in trashed copies of it, looked up once.
  const FileTagsSidecar::LeftInTrashByName& leftInTrash(const QString& folder) {
    auto [it, added] = m_leftInTrash.try_emplace(folder);
    if (added) it->second = FileTagsSidecar::leftInTrash(folder);
    return it->second;
  }
  // A label found in a trashed copy of `folder` comes home as the marked
  // entry it was: the rest of a change finds it there.
  void bringHome(const QString& folder, const QString& name, const FileTagsSidecar::LeftInTrash& left) {
    QJsonValue tags = takeMarked(left.folder, name, left.key);
    m_folders[folder].read.map.insert(left.key, tags);
    noteMarked(folder, name, left.key);
    changed(folder);
    m_homecomings.push_back({left.folder, left.key, tags, folder});
  }
  bool givesHome(const QString& folder) const {
    for (const Homecoming& h : m_homecomings)
      if (h.from == folder) return true;
    return false;
  }
  // The trashed copies' sidecars, once the folders that took their labels
  // are written: a label whose new sidecar could not be written stays.
  void saveHomecomings() {
    for (const Homecoming& h : m_homecomings) {
      if (save(h.to) == 0) continue;
      Folder& from = m_folders[h.from];
      from.read.map.insert(h.key, h.tags);
      from.read.marked[parseMarked(h.key)->name] << h.key;
    }
    for (const Homecoming& h : m_homecomings) save(h.from);
  }
  // Writes the folder when it changed; 0 or the errno. Only under its lock:
  // one that could not be taken refuses the write (refusal() says why).
  int save(const QString& folder) {
    Folder& f = m_folders[folder];
    if (f.dirty && !f.saved) {
      f.saved = true;
      const auto lock = m_locks.find(folder);
      if (lock == m_locks.end() || !lock->second.held()) {
        f.writeErr = lock == m_locks.end() || !lock->second.error() ? EAGAIN : lock->second.error();
        f.refusal = lock == m_locks.end() ? QStringLiteral("无法锁定 ") + FileLock::lockPathOf(sidecarIn(folder))
                                          : lock->second.refusal();
        Log::line(QStringLiteral("FileTags - ❌ 标签未写入: ") + f.refusal);
      } else {
        f.writeErr = saveSidecar(f.held, f.read.map);
      }
      if (f.writeErr == WriteBack::kChangedElsewhere) m_changedElsewhere = true;
    }
    return f.read.err ? f.read.err : f.writeErr;
  }
  // Why the folder's write was refused for its lock; empty when it was not.
  QString refusal(const QString& folder) const {
    const auto it = m_folders.find(folder);
    return it == m_folders.end() || it->second.read.err ? QString() : it->second.refusal;
  }
  // Before any write: another program changed a sidecar read here.
  bool anyChangedElsewhere() const {
    for (const auto& [folder, f] : m_folders)
      if (f.dirty && !f.read.err && f.held.check()) return true;
    return false;
  }
  // A write found another program's save over a sidecar read here.
  bool changedElsewhere() const { return m_changedElsewhere; }
  QStringList folders() const {
    QStringList out;
    for (const auto& entry : m_folders) out << entry.first;
    return out;
  }

 private:
  struct Folder {
    FileTagsSidecar::Snapshot read;
    WriteBack::File held;  // the sidecar as read, for the write back
    int writeErr = 0;
    QString refusal;  // the write refused: its lock not had
    bool dirty = false;
    bool saved = false;
  };
  struct Homecoming {
    QString from;  // the trashed copy of the folder
    QString key;
    QJsonValue tags;
    QString to;
  };
  std::map<QString, FileLock> m_locks;  // before the files: let go after them
  std::map<QString, Folder> m_folders;  // node-based: a map handed out stays where it is
  std::vector<Damage>& m_damage;
  bool m_changedElsewhere = false;
  std::map<QString, FileTagsSidecar::LeftInTrashByName> m_leftInTrash;
  std::vector<Homecoming> m_homecomings;
};

// The key of the marked entry that stands for the file `name` at `path`
// (a trashed file come back, a planned move's label), when the folder has
// any for that name: the file's size and time are read then only.
std::optional<QString> markedKeyFor(Sidecars& sidecars, const QString& folder, const QString& name, Change& c,
                                    const QString& path) {
  const QStringList keys = sidecars.markedFor(folder, name);
  int err = 0;
  const QJsonObject* map = sidecars.map(folder, err);
  // A file trashed before its folder left its label in the folder: when it
  // is back without it, the label is in the trashed copy.
  const FileTagsSidecar::LeftInTrashByName* left =
      map && !map->contains(name) ? &sidecars.leftInTrash(folder) : nullptr;
  if (keys.isEmpty() && (!left || !left->contains(name))) return std::nullopt;
  if (c.file.size < 0) c.file = FileTagsSidecar::fingerprintOf(path);
  if (c.file.size < 0) return std::nullopt;
  for (const QString& key : keys) {
    const auto m = parseMarked(key);
    if (!m || !m->matches(c.file)) continue;
    if (m->planned) {
      if (!map || !sidecars.planStands(folder, key, *m, tagList(map->value(key)))) continue;
    }
    return key;
  }
  for (const FileTagsSidecar::LeftInTrash& l : left ? left->value(name) : QList<FileTagsSidecar::LeftInTrash>()) {
    const QJsonObject* trashed = sidecars.map(l.folder, err);
    if (!trashed || !trashed->contains(l.key) || l.file.size != c.file.size || l.file.modifiedNs != c.file.modifiedNs)
      continue;
    sidecars.bringHome(folder, name, l);
    return l.key;
  }
  return std::nullopt;
}

// Takes the marked entry `key`; a planned move's label taken by its file also
// takes the entry its source left behind when the file is no longer there.
QStringList claim(Sidecars& sidecars, const QString& folder, const QString& key) {
  const auto m = parseMarked(key);
  const QStringList tags = tagList(sidecars.takeMarked(folder, m ? m->name : key, key));
  if (!m || !m->planned) return tags;
  const QString source = QDir::cleanPath(folder + QLatin1Char('/') + m->source);
  struct stat st {};
  if (::lstat(QFile::encodeName(source).constData(), &st) == 0 || errno != ENOENT) return tags;
  int err = 0;
  const QString sourceFolder = folderOfPath(source);
  if (QJsonObject* sourceMap = sidecars.map(sourceFolder, err);
      sourceMap && tagList(sourceMap->value(QFileInfo(source).fileName())) == tags) {
    sourceMap->remove(QFileInfo(source).fileName());
    sidecars.changed(sourceFolder);
  }
  return tags;
}

// Every planned entry for `name` goes: a move onto the name, or a new plan for
// it, settles what an earlier plan wrote ahead.
bool dropPlanned(Sidecars& sidecars, const QString& folder, const QString& name) {
  bool dropped = false;
  for (const QString& key : sidecars.markedFor(folder, name)) {
    const auto m = parseMarked(key);
    if (!m || !m->planned) continue;
    sidecars.takeMarked(folder, name, key);
    dropped = true;
  }
  return dropped;
}

// The labels a file brings: its own entry, else the marked one that stands
// for it (`marked`: its key). Taken out of the map when `take`.
QStringList entryOf(Sidecars& sidecars, const QString& folder, QJsonObject& map, const QString& name,
                    const std::optional<QString>& marked, bool take, bool* found = nullptr) {
  QStringList tags;
  bool any = false;
  if (map.contains(name)) {
    tags = tagList(map.value(name));
    any = true;
  } else if (marked && map.contains(*marked)) {
    tags = tagList(map.value(*marked));
    any = true;
  }
  if (take && any) {
    map.remove(name);
    if (marked && map.contains(*marked)) claim(sidecars, folder, *marked);
  }
  if (found) *found = any;
  return tags;
}

// A label that moved to another folder's sidecar is put back under its old
// name when that sidecar could not be written.
struct CrossMove {
  size_t change;
  QString sourceFolder;
  QString sourceKey;
  QString targetFolder;
};

void applyOne(Sidecars& sidecars, Change& c, std::vector<CrossMove>& cross, size_t index) {
  const SidecarPlace to = sidecarPlaceOf(c.target);
  int err = 0;
  const auto failed = [&c](int e, const QString& folder) {
    c.err = e;
    c.sidecar = sidecarIn(folder);
  };
  if (c.kind == Change::Kind::move || c.kind == Change::Kind::copy) {
    const SidecarPlace from = sidecarPlaceOf(c.source);
    QJsonObject* source = sidecars.map(from.folder, err);
    if (!source) {
      c.sourceUnread = true;
      return failed(err, from.folder);
    }
    const bool take = c.kind == Change::Kind::move;
    // Where the file is now: moved to the target, or a copy's source.
    const QString now = take ? c.target : c.source;
    const std::optional<QString> leftMarked = markedKeyFor(sidecars, from.folder, from.name, c, now);
    bool found = false;
    const QString takenKey = source->contains(from.name) || !leftMarked ? from.name : *leftMarked;
    QStringList tags = entryOf(sidecars, from.folder, *source, from.name, leftMarked, take, &found);
    if (take && found) sidecars.changed(from.folder);
    if (take && Trash::holdsItems(to.folder)) {
      // Kept in the file's own folder, marked: the Trash holds trashed items only.
      if (tags.isEmpty()) return;
      if (c.file.size < 0) {  // nothing to mark it with: it stays under its name
        source->insert(from.name, QJsonArray::fromStringList(tags));
        return;
      }
      const QString key = trashedKey(from.name, c.file);
      source->insert(key, QJsonArray::fromStringList(tags));
      sidecars.noteMarked(from.folder, from.name, key);
      c.carried = tags;
      c.sidecar = sidecarIn(from.folder);
      return;
    }
    QJsonObject* target = sidecars.map(to.folder, err);
    if (!target) {
      if (take && found) source->insert(takenKey, QJsonArray::fromStringList(tags));  // stays where it was
      return failed(err, to.folder);
    }
    const std::optional<QString> back = take ? markedKeyFor(sidecars, to.folder, to.name, c, now) : std::nullopt;
    if (back && !found) {
      tags = claim(sidecars, to.folder, *back);  // a trashed file comes back, or a planned move's label
      sidecars.changed(to.folder);
    }
    // The move settles whatever a plan wrote ahead for this name.
    if (take && dropPlanned(sidecars, to.folder, to.name)) sidecars.changed(to.folder);
    if (tags.isEmpty()) return;  // an entry under the name stays
    if (back && target->contains(*back)) sidecars.takeMarked(to.folder, to.name, *back);
    target->insert(to.name, QJsonArray::fromStringList(tags));
    sidecars.changed(to.folder);
    c.carried = tags;
    c.sidecar = sidecarIn(to.folder);
    if (take && from.folder != to.folder && found) cross.push_back({index, from.folder, takenKey, to.folder});
    return;
  }
  QJsonObject* target = sidecars.map(to.folder, err);
  if (!target) return failed(err, to.folder);
  c.sidecar = sidecarIn(to.folder);
  if (c.kind == Change::Kind::give) {
    if (c.tags.isEmpty()) return;
    target->insert(to.name, QJsonArray::fromStringList(c.tags));
    sidecars.changed(to.folder);
    c.carried = c.tags;
    return;
  }
  const std::optional<QString> marked = markedKeyFor(sidecars, to.folder, to.name, c, c.target);
  if (c.kind == Change::Kind::settle) {
    if (!marked) return;
    // Its own entry, when it has one, says what it has: the marked one only stood in.
    const bool plain = target->contains(to.name);
    const QStringList tags = claim(sidecars, to.folder, *marked);
    if (!plain && !tags.isEmpty()) target->insert(to.name, QJsonArray::fromStringList(tags));
    sidecars.changed(to.folder);
    return;
  }
  bool found = false;
  QStringList tags = entryOf(sidecars, to.folder, *target, to.name, marked, false, &found);
  const QStringList before = tags;
  if (c.kind == Change::Kind::assign) tags = c.tags;
  else if (c.kind == Change::Kind::add && !tags.contains(c.tags.value(0))) tags << c.tags.value(0);
  else if (c.kind == Change::Kind::remove) tags.removeAll(c.tags.value(0));
  const bool plain = target->contains(to.name);
  if (tags == before && (plain || !found)) return;
  entryOf(sidecars, to.folder, *target, to.name, marked, true);
  if (!tags.isEmpty()) target->insert(to.name, QJsonArray::fromStringList(tags));
  sidecars.changed(to.folder);
  c.carried = tags;
}


// Another program may save a sidecar between our read and our write: the
// changes are applied again to what it saved (they say what a file's labels
// become, so a second application of one already written changes nothing),
// a few times at most; the last attempt leaves each change its error.
constexpr int kAttempts = 8;

// Runs `attempt` on sidecars read under the locks of `folders`, again while
// another copy of QEL holds a folder it came to, or while it asks (another
// program's save found); it is told which attempt is the last.
template <typename Attempt>
void underLocks(QStringList folders, std::vector<Damage>& damage, Attempt attempt) {
  for (int i = 0, busyTimes = 0;; ++i) {
    try {
      Sidecars sidecars(damage, folders);
      const bool last = i + 1 >= kAttempts;
      if (!attempt(sidecars, last) || last) return;
    } catch (const LockBusy& busy) {
      folders << busy.folder;
      if (++busyTimes < 64) --i;  // a lock waited for is no attempt: each folder is added once
    }
  }
}

// The folders whose sidecars `changes` read or write, but a Trash's: a file
// moved there keeps its entry in its own folder.
QStringList foldersOf(const std::vector<Change>& changes) {
  QStringList folders;
  for (const Change& c : changes) {
    if (c.kind == Change::Kind::move || c.kind == Change::Kind::copy) folders << sidecarPlaceOf(c.source).folder;
    const QString to = sidecarPlaceOf(c.target).folder;
    if (!Trash::holdsItems(to)) folders << to;
  }
  return folders;
}
}  // namespace

namespace FileTagsSidecar {

Fingerprint fingerprintOf(const QString& path, dev_t* device) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  if (device) *device = st.st_dev;
  return fingerprintOf(st);
}

Fingerprint fingerprintOf(const struct stat& st) {
  return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void apply(std::vector<Change>& changes, const std::vector<Ahead>& unused) {
  std::vector<Damage> damage;
  {
    QMutexLocker lock(&sidecarMutex());
    QStringList folders = foldersOf(changes);
    for (const Ahead& a : unused) folders << sidecarPlaceOf(a.target).folder;
    const std::vector<Change> asked = changes;
    underLocks(folders, damage, [&](Sidecars& sidecars, bool last) {
      changes = asked;
      std::vector<CrossMove> cross;
      for (size_t i = 0; i < changes.size(); ++i) applyOne(sidecars, changes[i], cross, i);
      for (const Ahead& a : unused) {
        const SidecarPlace to = sidecarPlaceOf(a.target);
        int err = 0;
        QJsonObject* target = sidecars.map(to.folder, err);
        if (!target || !target->contains(a.key)) continue;  // settled since
        sidecars.takeMarked(to.folder, to.name, a.key);
      }
      if (!last && sidecars.anyChangedElsewhere()) return true;
      // Folders that gain labels first; one that gives a label to another
      // folder's sidecar keeps it when that sidecar could not be written.
      QSet<QString> giving;
      for (const CrossMove& m : cross) giving.insert(m.sourceFolder);
      for (const QString& folder : sidecars.folders())
        if (!giving.contains(folder) && !sidecars.givesHome(folder)) sidecars.save(folder);
      for (const CrossMove& m : cross) {
        if (!sidecars.save(m.targetFolder)) continue;
        int err = 0;
        if (QJsonObject* source = sidecars.map(m.sourceFolder, err); source && !source->contains(m.sourceKey))
          source->insert(m.sourceKey, QJsonArray::fromStringList(changes[m.change].carried));
      }
      for (const QString& folder : std::as_const(giving)) sidecars.save(folder);
      sidecars.saveHomecomings();
      for (Change& c : changes) {
        if (c.err || c.sidecar.isEmpty()) continue;
        const QString folder = QFileInfo(c.sidecar).absolutePath();
        if (const int err = sidecars.save(folder)) {
          c.err = err;
          c.why = sidecars.refusal(folder);
        }
      }
      return sidecars.changedElsewhere();
    });
  }
  tell(damage);
}

std::vector<Ahead> writeAhead(const std::vector<std::pair<QString, QString>>& moves) {
  std::vector<Ahead> written;
  std::vector<Damage> damage;
  {
    QMutexLocker lock(&sidecarMutex());
    QStringList folders;
    for (const auto& [source, target] : moves) folders << sidecarPlaceOf(source).folder << sidecarPlaceOf(target).folder;
    underLocks(folders, damage, [&](Sidecars& sidecars, bool last) {
      written.clear();
      // What each target folder holds, read once: a move onto a taken name will not happen.
      QHash<QString, QSet<QString>> taken;
      for (const auto& [source, target] : moves) {
        const SidecarPlace from = sidecarPlaceOf(source);
        const SidecarPlace to = sidecarPlaceOf(target);
        auto names = taken.find(to.folder);
        if (names == taken.end()) {
          const QStringList listed = FolderListing::list(to.folder, FolderListing::everything()).names();
          names = taken.insert(to.folder, QSet<QString>(listed.cbegin(), listed.cend()));
        }
        if (names->contains(to.name)) continue;
        int err = 0;
        QJsonObject* sourceMap = sidecars.map(from.folder, err);
        QJsonObject* targetMap = sourceMap ? sidecars.map(to.folder, err) : nullptr;
        if (!targetMap) continue;
        // What an earlier plan for this name left (a stop, a pulled card) goes first.
        if (dropPlanned(sidecars, to.folder, to.name)) sidecars.changed(to.folder);
        Change looking = Change::of(Change::Kind::move, source, target);
        const std::optional<QString> sourceMarked = markedKeyFor(sidecars, from.folder, from.name, looking, source);
        const QStringList tags = entryOf(sidecars, from.folder, *sourceMap, from.name, sourceMarked, false);
        if (tags.isEmpty()) continue;
        if (sourceMarked && !sourceMap->contains(from.name)) {
          // The plan's label stands on the source's own entry: one it has only
          // through a marked entry goes under its name first.
          claim(sidecars, from.folder, *sourceMarked);
          sourceMap->insert(from.name, QJsonArray::fromStringList(tags));
          sidecars.changed(from.folder);
        }
        if (looking.file.size < 0) looking.file = fingerprintOf(source);
        if (looking.file.size < 0) continue;
        const QString key = plannedKey(to.name, looking.file, QDir(to.folder).relativeFilePath(source));
        targetMap->insert(key, QJsonArray::fromStringList(tags));
        sidecars.noteMarked(to.folder, to.name, key);
        sidecars.changed(to.folder);
        written.push_back({source, target, tags, key});
      }
      if (!last && sidecars.anyChangedElsewhere()) return true;
      for (const QString& folder : sidecars.folders())
        if (sidecars.givesHome(folder)) continue;
        else if (const int err = sidecars.save(folder))
          Log::line(QStringLiteral("FileTags - ⚠️ 无法预先写入标签: %1 (%2)")
                        .arg(sidecarIn(folder), sidecars.refusal(folder).isEmpty() ? FileAccess::userReason(err)
                                                                                   : sidecars.refusal(folder)));
      sidecars.saveHomecomings();
      std::erase_if(written,
                    [&sidecars](const Ahead& a) { return sidecars.save(sidecarPlaceOf(a.target).folder) != 0; });
      return sidecars.changedElsewhere();
    });
    QMutexLocker under(&underWayMutex());
    for (const Ahead& a : written) underWay().insert(underWayKey(folderOfPath(a.target), a.key));
  }
  tell(damage);
  return written;
}

void release(const std::vector<Ahead>& ahead) {
  QMutexLocker under(&underWayMutex());
  for (const Ahead& a : ahead) underWay().remove(underWayKey(folderOfPath(a.target), a.key));
}

void tell(const std::vector<Damage>& damage) {
  for (const Damage& d : damage)
    NotificationCenter::defaultCenter().post(FileTags::sidecarDamagedNotification(), {},
                                             {{QStringLiteral("folder"), d.folder},
                                              {QStringLiteral("aside"), d.aside},
                                              {QStringLiteral("salvaged"), d.salvaged}});
}

Snapshot snapshot(const QString& folder, std::vector<Damage>& damage) {
  QMutexLocker lock(&sidecarMutex());
  WriteBack::File read;  // a read alone: let go at once
  return loadSnapshot(folder, damage, read);
}

bool outdated(const Snapshot& s) { return g_sidecarWrites.load() != s.writes; }

QStringList tagsIn(const Snapshot& s, const QString& folder, const QString& name, const Fingerprint& file,
                   bool* marked) {
  if (marked) *marked = false;
  if (const auto it = s.map.constFind(name); it != s.map.constEnd()) return tagList(*it);
  if (file.size < 0) return {};
  for (const QString& key : s.marked.value(name)) {
    const auto m = parseMarked(key);
    if (!m || !m->matches(file)) continue;
    const QStringList tags = tagList(s.map.value(key));
    if (m->planned && !isUnderWay(folder, key)) {
      // Only while its source still says the same.
      const QString source = QDir::cleanPath(folder + QLatin1Char('/') + m->source);
      const QString sourceFolder = folderOfPath(source);
      std::vector<Damage> damage;
      const Snapshot other = sourceFolder == folder ? Snapshot() : snapshot(sourceFolder, damage);
      tell(damage);
      const Snapshot& at = sourceFolder == folder ? s : other;
      if (ownEntry(at.map, at.marked, QFileInfo(source).fileName(), m->file) != tags) continue;
    }
    if (marked) *marked = true;
    return tags;
  }
  if (s.err) return {};
  if (!s.leftInTrash) s.leftInTrash = std::make_shared<const LeftInTrashByName>(leftInTrash(folder));
  for (const LeftInTrash& l : s.leftInTrash->value(name)) {
    if (l.file.size != file.size || l.file.modifiedNs != file.modifiedNs) continue;
    if (marked) *marked = true;
    return l.tags;
  }
  return {};
}

LeftInTrashByName leftInTrash(const QString& folder) {
  LeftInTrashByName found;
  for (const QString& place : Trash::formerPlacesOf(folder)) {
    // Read only: a damaged sidecar in the Trash is not set aside from here.
    QFile file(sidecarIn(place));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QJsonObject map = QJsonDocument::fromJson(file.readAll()).object();
    for (auto entry = map.constBegin(); entry != map.constEnd(); ++entry) {
      const auto m = parseMarked(entry.key());
      if (m && !m->planned) found[m->name].append({place, entry.key(), tagList(*entry), m->file});
    }
  }
  return found;
}

QStringList orphans(const Snapshot& s, const QString& folder) {
  if (s.err || s.map.isEmpty()) return {};
  const FolderListing::Listing listing = FolderListing::list(folder, FolderListing::everything());
  if (!listing.ok()) return {};
  const QStringList listed = listing.names();
  const QSet<QString> names(listed.cbegin(), listed.cend());
  QStringList out;
  for (auto it = s.map.constBegin(); it != s.map.constEnd(); ++it)
    if (!it.key().contains(QLatin1Char('/')) && !names.contains(it.key())) out << it.key();
  return out;
}

}  // namespace FileTagsSidecar

QHash<QString, QStringList> FileTags::salvageSidecar(const QByteArray& bytes) { return Salvager(bytes).run(); }

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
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
#include "platform/FileTagsPrivate.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Trash.h"

namespace {

using FileTagsSidecar::Change;
using FileTagsSidecar::Fingerprint;

// One lock for every sidecar keeps read-modify-write cycles of this process apart.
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

// The entry of a file that went to the Trash: never a file name (it holds a
// "/"), so no file shows it until one with the same size and time comes back.
const QString kTrashedMark = QStringLiteral("/trashed/");
QString trashedKey(const QString& name, const Fingerprint& file) {
  return name + kTrashedMark + QStringLiteral("%1/%2").arg(file.size).arg(file.modifiedNs);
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
int saveSidecar(const QString& sidecar, const QJsonObject& map) {
  ++g_sidecarWrites;
  if (map.isEmpty()) {
    if (::unlink(QFile::encodeName(sidecar).constData()) == 0 || errno == ENOENT) return 0;
    return errno;
  }
  if (AtomicWrite::write(sidecar, QJsonDocument(map).toJson(QJsonDocument::Indented))) return 0;
  return errno ? errno : EIO;
}

// 0, or the errno when a sidecar exists but cannot be read or set aside. A
// damaged one (cut short, not an object) is kept under another name for the
// user, and a new one starts with every entry still readable from it: the
// next write must not replace the labels of every other file in the folder
// with nothing.
int loadSidecar(const QString& sidecar, QJsonObject& map, std::vector<Damage>& damage) {
  map = QJsonObject();
  QFile file(sidecar);
  if (!file.open(QIODevice::ReadOnly)) {
    if (!file.exists()) return 0;
    return file.error() == QFileDevice::PermissionsError ? EACCES : EIO;
  }
  const QByteArray bytes = file.readAll();
  file.close();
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
  if (!map.isEmpty()) {
    if (const int err = saveSidecar(sidecar, map))
      Log::line(QStringLiteral("FileTags - ❌ 无法写入恢复的标签: %1 (%2)").arg(sidecar, FileAccess::userReason(err)));
    else
      Log::line(QStringLiteral("FileTags - 已从损坏的标签文件恢复 %1 个文件的标签").arg(map.size()));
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

// The folder's sidecar read, under the sidecar lock.
FileTagsSidecar::Snapshot loadSnapshot(const QString& folder, std::vector<Damage>& damage) {
  FileTagsSidecar::Snapshot s;
  s.sidecar = sidecarIn(folder);
  s.err = loadSidecar(s.sidecar, s.map, damage);
  for (auto entry = s.map.constBegin(); entry != s.map.constEnd(); ++entry)
    if (const qsizetype mark = entry.key().indexOf(kTrashedMark); mark > 0) s.trashed.insert(entry.key().left(mark));
  s.writes = g_sidecarWrites.load();
  return s;
}

// The sidecars one application of changes reads and writes, each read once.
class Sidecars {
 public:
  // The folder's entries; null, with `err`, when its sidecar cannot be read.
  QJsonObject* map(const QString& folder, int& err) {
    auto [it, added] = m_folders.try_emplace(folder);
    if (added) it->second.read = loadSnapshot(folder, m_damage);
    err = it->second.read.err;
    return err ? nullptr : &it->second.read.map;
  }
  // Whether the folder may hold a Trash entry of a file of that name: only
  // then is the file's size and time worth reading.
  bool mayHoldTrashed(const QString& folder, const QString& name) const {
    const auto it = m_folders.find(folder);
    return it != m_folders.end() && it->second.read.trashed.contains(name);
  }
  void noteTrashed(const QString& folder, const QString& name) { m_folders[folder].read.trashed.insert(name); }
  void changed(const QString& folder) { m_folders[folder].dirty = true; }
  // Writes the folder when it changed; 0 or the errno.
  int save(const QString& folder) {
    Folder& f = m_folders[folder];
    if (f.dirty && !f.saved) {
      f.writeErr = saveSidecar(sidecarIn(folder), f.read.map);
      f.saved = true;
    }
    return f.read.err ? f.read.err : f.writeErr;
  }
  QStringList folders() const {
    QStringList out;
    for (const auto& entry : m_folders) out << entry.first;
    return out;
  }
  std::vector<Damage> takeDamage() { return std::move(m_damage); }

 private:
  struct Folder {
    FileTagsSidecar::Snapshot read;
    int writeErr = 0;
    bool dirty = false;
    bool saved = false;
  };
  std::map<QString, Folder> m_folders;  // node-based: a map handed out stays where it is
  std::vector<Damage> m_damage;
};

// The labels a file brings: its own entry, else the one it left on going to
// the Trash (`trashed`: its key, when the folder may hold one). Taken out of
// the map when `take`.
QStringList entryOf(QJsonObject& map, const QString& name, const std::optional<QString>& trashed, bool take,
                    bool* found = nullptr) {
  QStringList tags;
  bool any = false;
  if (map.contains(name)) {
    tags = tagList(map.value(name));
    any = true;
  } else if (trashed && map.contains(*trashed)) {
    tags = tagList(map.value(*trashed));
    any = true;
  }
  if (take && any) {
    map.remove(name);
    if (trashed) map.remove(*trashed);
  }
  if (found) *found = any;
  return tags;
}

// The key of the Trash entry a file of `name` at `path` would have, when the
// folder may hold one; the file's size and time are read then only.
std::optional<QString> trashedKeyFor(const Sidecars& sidecars, const QString& folder, const QString& name, Change& c,
                                     const QString& path) {
  if (!sidecars.mayHoldTrashed(folder, name)) return std::nullopt;
  if (c.file.size < 0) c.file = FileTagsSidecar::fingerprintOf(path);
  if (c.file.size < 0) return std::nullopt;
  return trashedKey(name, c.file);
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
    if (!source) return failed(err, from.folder);
    const bool take = c.kind == Change::Kind::move;
    // Where the file is now: moved to the target, or a copy's source.
    const QString now = take ? c.target : c.source;
    const std::optional<QString> leftInTrash = trashedKeyFor(sidecars, from.folder, from.name, c, now);
    bool found = false;
    const QString takenKey = source->contains(from.name) || !leftInTrash ? from.name : *leftInTrash;
    QStringList tags = entryOf(*source, from.name, leftInTrash, take, &found);
    if (take && found) sidecars.changed(from.folder);
    if (take && Trash::holdsItems(to.folder)) {
      // Kept in the file's own folder, marked: the Trash holds trashed items only.
      if (tags.isEmpty()) return;
      if (c.file.size < 0) {  // nothing to mark it with: it stays under its name
        source->insert(takenKey, QJsonArray::fromStringList(tags));
        return;
      }
      source->insert(trashedKey(from.name, c.file), QJsonArray::fromStringList(tags));
      sidecars.noteTrashed(from.folder, from.name);
      c.carried = tags;
      c.sidecar = sidecarIn(from.folder);
      return;
    }
    QJsonObject* target = sidecars.map(to.folder, err);
    if (!target) {
      if (take && found) source->insert(takenKey, QJsonArray::fromStringList(tags));  // stays where it was
      return failed(err, to.folder);
    }
    const std::optional<QString> back = trashedKeyFor(sidecars, to.folder, to.name, c, now);
    if (back && take && !found && target->contains(*back)) {
      tags = tagList(target->take(*back));  // a trashed file comes back
      sidecars.changed(to.folder);
    }
    if (tags.isEmpty()) return;  // an entry under the name stays
    if (back) target->remove(*back);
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
  const std::optional<QString> trashed = trashedKeyFor(sidecars, to.folder, to.name, c, c.target);
  bool found = false;
  QStringList tags = entryOf(*target, to.name, trashed, false, &found);
  const QStringList before = tags;
  if (c.kind == Change::Kind::assign) tags = c.tags;
  else if (c.kind == Change::Kind::add && !tags.contains(c.tags.value(0))) tags << c.tags.value(0);
  else if (c.kind == Change::Kind::remove) tags.removeAll(c.tags.value(0));
  const bool plain = target->contains(to.name);
  if (tags == before && (plain || !found)) return;
  entryOf(*target, to.name, trashed, true);
  if (!tags.isEmpty()) target->insert(to.name, QJsonArray::fromStringList(tags));
  sidecars.changed(to.folder);
  c.carried = tags;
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
    Sidecars sidecars;
    std::vector<CrossMove> cross;
    for (size_t i = 0; i < changes.size(); ++i) applyOne(sidecars, changes[i], cross, i);
    for (const Ahead& a : unused) {
      const SidecarPlace to = sidecarPlaceOf(a.target);
      int err = 0;
      QJsonObject* target = sidecars.map(to.folder, err);
      if (!target || tagList(target->value(to.name)) != a.tags) continue;  // changed since: not ours to take
      if (a.before.isUndefined()) target->remove(to.name);
      else target->insert(to.name, a.before);
      sidecars.changed(to.folder);
    }
    // Folders that gain labels first; one that gives a label to another
    // folder's sidecar keeps it when that sidecar could not be written.
    QSet<QString> giving;
    for (const CrossMove& m : cross) giving.insert(m.sourceFolder);
    for (const QString& folder : sidecars.folders())
      if (!giving.contains(folder)) sidecars.save(folder);
    for (const CrossMove& m : cross) {
      if (!sidecars.save(m.targetFolder)) continue;
      int err = 0;
      if (QJsonObject* source = sidecars.map(m.sourceFolder, err); source && !source->contains(m.sourceKey))
        source->insert(m.sourceKey, QJsonArray::fromStringList(changes[m.change].carried));
    }
    for (const QString& folder : std::as_const(giving)) sidecars.save(folder);
    for (Change& c : changes) {
      if (c.err || c.sidecar.isEmpty()) continue;
      if (const int err = sidecars.save(QFileInfo(c.sidecar).absolutePath())) c.err = err;
    }
    damage = sidecars.takeDamage();
  }
  tell(damage);
}

std::vector<Ahead> writeAhead(const std::vector<std::pair<QString, QString>>& moves) {
  std::vector<Ahead> written;
  std::vector<Damage> damage;
  {
    QMutexLocker lock(&sidecarMutex());
    Sidecars sidecars;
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
      if (!sourceMap) continue;
      Change looking = Change::of(Change::Kind::move, source, target);
      const QStringList tags =
          entryOf(*sourceMap, from.name, trashedKeyFor(sidecars, from.folder, from.name, looking, source), false);
      QJsonObject* targetMap = tags.isEmpty() ? nullptr : sidecars.map(to.folder, err);
      if (!targetMap || tagList(targetMap->value(to.name)) == tags) continue;
      written.push_back({source, target, tags, targetMap->value(to.name)});
      targetMap->insert(to.name, QJsonArray::fromStringList(tags));
      sidecars.changed(to.folder);
    }
    for (const QString& folder : sidecars.folders())
      if (const int err = sidecars.save(folder))
        Log::line(QStringLiteral("FileTags - ⚠️ 无法预先写入标签: %1 (%2)")
                      .arg(sidecarIn(folder), FileAccess::userReason(err)));
    std::erase_if(written, [&sidecars](const Ahead& a) { return sidecars.save(sidecarPlaceOf(a.target).folder) != 0; });
    damage = sidecars.takeDamage();
  }
  tell(damage);
  return written;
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
  return loadSnapshot(folder, damage);
}

bool outdated(const Snapshot& s) { return g_sidecarWrites.load() != s.writes; }

QStringList tagsIn(const Snapshot& s, const QString& name, const Fingerprint& file) {
  if (const auto it = s.map.constFind(name); it != s.map.constEnd()) return tagList(*it);
  if (!s.trashed.contains(name) || file.size < 0) return {};
  return tagList(s.map.value(trashedKey(name, file)));
}

}  // namespace FileTagsSidecar

QHash<QString, QStringList> FileTags::salvageSidecar(const QByteArray& bytes) { return Salvager(bytes).run(); }

#include "platform/FileTags.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <optional>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/FileTagsPrivate.h"
#include "platform/Log.h"
#include "platform/Trash.h"

namespace {

using FileTagsSidecar::Change;

class SystemBackend : public FileTags::XattrBackend {
 public:
  int get(const QByteArray& path, const char* name, QByteArray& value) override {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const ssize_t len = ::getxattr(path.constData(), name, nullptr, 0);
      if (len < 0) return errno;
      value.resize(len);
      if (len == 0) return 0;
      const ssize_t got = ::getxattr(path.constData(), name, value.data(), size_t(len));
      if (got >= 0) {
        value.resize(got);
        return 0;
      }
      if (errno != ERANGE) return errno;  // grew in between: ask again
    }
    return ERANGE;
  }
  int set(const QByteArray& path, const char* name, const QByteArray& value) override {
    return ::setxattr(path.constData(), name, value.constData(), size_t(value.size()), 0) == 0 ? 0 : errno;
  }
  int remove(const QByteArray& path, const char* name) override {
    return ::removexattr(path.constData(), name) == 0 ? 0 : errno;
  }
};

std::atomic<FileTags::XattrBackend*> g_backend{nullptr};

FileTags::XattrBackend& backend() {
  FileTags::XattrBackend* b = g_backend.load();
  return b ? *b : FileTags::systemBackend();
}

// The file system keeps no user attributes here (FAT/exFAT). Any other
// refusal (EPERM on an immutable file, EACCES, ENOSPC) is the caller's error:
// a sidecar there would never be read back.
bool isUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }
bool keepsNoAttributes(const QString& path) {
  QByteArray value;
  return isUnsupported(backend().get(QFile::encodeName(path), FileTags::kAttributeName, value));
}

bool fail(FileTags::Error* error, int err, const QString& path) {
  if (error) {
    error->code = err;
    error->domain = QStringLiteral("POSIX");
    error->localizedDescription = FileAccess::userReason(err);
    error->description = QStringLiteral("Error Domain=POSIX Code=%1 \"%2\" UserInfo={path=%3}")
                             .arg(err)
                             .arg(error->localizedDescription, path);
  }
  return false;
}

// The attribute's pieces as stored: another program's may not be UTF-8.
// A piece as text, a leading byte-order mark kept as a character:
// QString::fromUtf8 drops it, and a piece of that mark alone would read as
// an empty tag.
QString pieceText(const QByteArray& piece) {
  // Stateless: a sequence cut short at the end reads as a replacement
  // character, as fromUtf8 gives it, not as nothing waiting for more.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  return utf8(piece);
}

QList<QByteArray> attributePieces(const QByteArray& value) {
  QList<QByteArray> out;
  for (const QByteArray& piece : value.split(','))
    if (!piece.isEmpty()) out << piece;
  return out;
}

QStringList uniqueTags(const QStringList& tags) {
  QStringList out;
  for (const QString& t : tags)
    if (!t.isEmpty() && !out.contains(t)) out << t;
  return out;
}

bool sidecarChange(Change change, FileTags::Error* error) {
  std::vector<Change> one{std::move(change)};
  FileTagsSidecar::apply(one);
  const Change& c = one.front();
  if (!c.err) return true;
  fail(error, c.err, c.sidecar);
  if (error && !c.why.isEmpty()) error->localizedDescription = c.why;
  return false;
}

// The batch the calling thread's moves and copies go to.
thread_local FileTags::Batch::State* t_batch = nullptr;
// The folder read the calling thread's reads share.
thread_local FileTags::FolderRead::State* t_read = nullptr;

QString strayReason(const Change& c) {
  if (!c.why.isEmpty()) return c.why;
  return FileAccess::userReason(c.err, FileAccess::Volume{c.device, c.device != 0});
}

QString moveKey(const QString& source, const QString& target) {
  return QDir::cleanPath(source) + QLatin1Char('\n') + QDir::cleanPath(target);
}

// `aheadOnDisk`: moves whose label was written under the new name before the
// move; a sidecar that cannot be written at the end leaves it there.
std::vector<FileTags::Stray> straysOf(const std::vector<Change>& changes, const QSet<QString>& aheadOnDisk = {}) {
  std::vector<FileTags::Stray> strays;
  for (const Change& c : changes)
    if (c.err && (!c.carried.isEmpty() || c.sourceUnread) &&
        !(c.kind == Change::Kind::move && aheadOnDisk.contains(moveKey(c.source, c.target)))) {
      strays.push_back({c.source, c.target, c.err, strayReason(c)});
      Log::line(QStringLiteral("FileTags - ❌ 标签未能随文件移动: %1 -> %2: %3 (%4)")
                    .arg(c.source, c.target, strays.back().reason, c.sidecar));
    }
  return strays;
}

// Applies the change now, or notes it in the thread's batch.
std::vector<FileTags::Stray> sidecarMoveOrCopy(Change change);

}  // namespace

// What a move or a copy needs to know of its target's folder, asked once per
// folder in a batch (on a card each question is a trip to the driver).
struct TagsFolderFacts {
  bool sidecar = false;  // the file system keeps no attributes: labels live in the sidecar
  dev_t device = 0;      // the folder's volume, to tell a card pulled out
  bool trash = false;    // a Trash's "files" folder
};

struct FileTags::Batch::State {
  QMutex mutex;
  std::vector<Change> changes;
  std::vector<FileTagsSidecar::Ahead> ahead;
  std::vector<FileTagsSidecar::Ahead> released;  // written ahead, to let go once applied
  QSet<QString> moved;  // "source\ntarget" of the moves made
  QHash<QString, TagsFolderFacts> folders;
  std::vector<FileMoves::Move> told;  // for the move observers, once the batch is done
  std::vector<FileTags::Stray> lost;  // copies made whose labels failed at once (a card pulled under them)
};

// What a folder read has learnt of a folder.
struct TagsFolderRead {
  bool sidecar = false;  // keeps no attributes: its files' labels are in the sidecar
  std::optional<FileTagsSidecar::Snapshot> entries;
};

struct FileTags::FolderRead::State {
  QMutex mutex;
  QHash<QString, TagsFolderRead> folders;
  QSet<QString> seenBack;  // files found through a marked entry: settled at the end
};

namespace {

// The tags `s` holds for the file at `path` (`st`: its status). `seenBack`
// is set when the file has them through a marked entry.
bool tagsFromSnapshot(const FileTagsSidecar::Snapshot& s, const QString& path, const struct stat& st,
                      QStringList& tags, FileTags::Error* error, bool* seenBack) {
  if (s.err) return fail(error, s.err, s.sidecar);
  const QFileInfo info(path);
  tags = FileTagsSidecar::tagsIn(s, info.absolutePath(), info.fileName(), FileTagsSidecar::fingerprintOf(st), seenBack);
  return true;
}

// A file back under a name its label is not under (another tool put it back
// from the Trash, a planned move stopped halfway): the label goes under its
// name, so a later change of the file (a rotation) keeps it.
void settleSeenBack(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // Never a write on the GUI thread for a read: the next change of ours to
  // the file (a label, a move, a rotation) settles it there as well.
  if (const QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread()) return;
  std::vector<Change> changes;
  for (const QString& path : paths) changes.push_back(Change::of(Change::Kind::settle, {}, path));
  FileTagsSidecar::apply(changes);
}

// Labels whose file is no longer under their name (another program renamed
// or deleted it) stay in the sidecar, never dropped on a guess; each is told
// once in the log so it is not lost without a word.
void tellOrphans(const QHash<QString, FileTagsSidecar::Snapshot>& read) {
  if (read.isEmpty()) return;
  // A read on the GUI thread lists no folder for it; a worker's read tells.
  if (const QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread()) return;
  static QMutex toldMutex;
  static QSet<QString> told;  // "sidecar\nname"
  for (auto it = read.cbegin(); it != read.cend(); ++it) {
    for (const QString& name : FileTagsSidecar::orphans(*it, it.key())) {
      {
        QMutexLocker lock(&toldMutex);
        const QString key = it->sidecar + QLatin1Char('\n') + name;
        if (told.contains(key)) continue;
        told.insert(key);
      }
      Log::line(QStringLiteral("FileTags - ⚠️ 标签文件中的条目找不到对应的文件（可能已被其他程序改名或删除），保留原样: %1 (%2)")
                    .arg(name, it->sidecar));
    }
  }
}

// `path`'s tags through the thread's folder read; nothing when its folder
// keeps attributes (each file holds its own then).
std::optional<bool> readThroughFolder(FileTags::FolderRead::State& read, const QString& path, const struct stat& st,
                                      QStringList& tags, FileTags::Error* error) {
  const QString folder = QFileInfo(path).absolutePath();
  std::vector<FileTagsSidecar::Damage> damage;
  bool ok = false;
  {
    QMutexLocker lock(&read.mutex);
    auto it = read.folders.find(folder);
    if (it == read.folders.end()) it = read.folders.insert(folder, {keepsNoAttributes(folder), std::nullopt});
    if (!it->sidecar) return std::nullopt;
    if (!it->entries || FileTagsSidecar::outdated(*it->entries))
      it->entries = FileTagsSidecar::snapshot(folder, damage);
    bool seenBack = false;
    ok = tagsFromSnapshot(*it->entries, path, st, tags, error, &seenBack);
    if (seenBack) read.seenBack.insert(path);
  }
  FileTagsSidecar::tell(damage);  // an observer may read tags
  return ok;
}

TagsFolderFacts factsOf(const QString& folder) {
  struct stat st {};
  TagsFolderFacts facts;
  facts.sidecar = keepsNoAttributes(folder);  // the folder answers for its files, whichever is asked first
  if (::stat(QFile::encodeName(folder).constData(), &st) == 0) facts.device = st.st_dev;
  facts.trash = Trash::holdsItems(folder);
  return facts;
}

// The facts of the folder `file` lies in: the thread's batch remembers them.
TagsFolderFacts folderFactsOf(const QString& file) {
  const QString folder = QFileInfo(file).absolutePath();
  FileTags::Batch::State* batch = t_batch;
  if (!batch) return factsOf(folder);
  {
    QMutexLocker lock(&batch->mutex);
    if (const auto it = batch->folders.constFind(folder); it != batch->folders.cend()) return *it;
  }
  const TagsFolderFacts facts = factsOf(folder);
  QMutexLocker lock(&batch->mutex);
  batch->folders.insert(folder, facts);
  return facts;
}

std::vector<FileTags::Stray> sidecarMoveOrCopy(Change change) {
  if (FileTags::Batch::State* batch = t_batch) {
    QMutexLocker lock(&batch->mutex);
    if (change.kind == Change::Kind::move) batch->moved.insert(moveKey(change.source, change.target));
    batch->changes.push_back(std::move(change));
    return {};
  }
  std::vector<Change> one{std::move(change)};
  FileTagsSidecar::apply(one);
  return straysOf(one);
}

}  // namespace

namespace FileTags {

XattrBackend& systemBackend() {
  static SystemBackend* b = new SystemBackend;
  return *b;
}

void setBackend(XattrBackend* b) { g_backend.store(b); }

const QString& sidecarDamagedNotification() {
  static const QString name = QStringLiteral("FileTagsSidecarDamaged");
  return name;
}

bool readTags(const QString& path, QStringList& tags, Error* error) {
  Blocking::assertAllowed("FileTags::readTags");
  tags.clear();
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (path.isEmpty() || ::stat(p.constData(), &st) != 0) return fail(error, path.isEmpty() ? ENOENT : errno, path);
  if (FolderRead::State* read = t_read)
    if (const std::optional<bool> ok = readThroughFolder(*read, path, st, tags, error)) return *ok;

  QByteArray value;
  const int err = backend().get(p, kAttributeName, value);
  if (err == 0) {
    tags = tagsOfAttribute(value);
    return true;
  }
  if (err == ENODATA) return true;
  if (!isUnsupported(err)) return fail(error, err, path);
  std::vector<FileTagsSidecar::Damage> damage;
  const FileTagsSidecar::Snapshot s = FileTagsSidecar::snapshot(QFileInfo(path).absolutePath(), damage);
  FileTagsSidecar::tell(damage);
  bool seenBack = false;
  const bool ok = tagsFromSnapshot(s, path, st, tags, error, &seenBack);
  if (seenBack) settleSeenBack({path});
  return ok;
}

void settle(const QString& path) {
  if (!keepsNoAttributes(QFileInfo(path).absolutePath())) return;
  // Asked for by the change itself, on the thread that makes it.
  std::vector<Change> one{Change::of(Change::Kind::settle, {}, path)};
  FileTagsSidecar::apply(one);
}

QStringList tagsOfAttribute(const QByteArray& value) {
  QStringList tags;
  for (const QByteArray& piece : attributePieces(value)) tags << pieceText(piece);
  return tags;
}

QByteArray attributeFor(const QStringList& tags, const QByteArray& current) {
  QList<QByteArray> stored = attributePieces(current);
  QList<QByteArray> out;
  for (const QString& tag : tags) {
    if (tag.isEmpty()) continue;
    // The first piece still unclaimed that reads as this tag, so the pieces
    // keep their order.
    QByteArray bytes = tag.toUtf8();
    for (qsizetype i = 0; i < stored.size(); ++i)
      if (pieceText(stored[i]) == tag) {
        bytes = stored.takeAt(i);
        break;
      }
    if (!out.contains(bytes)) out << bytes;
  }
  return out.join(',');
}

QString nameProblem(const QString& name) {
  if (!name.contains(QLatin1Char(','))) return {};
  return QStringLiteral("标签名“%1”含有逗号：文件的标签以逗号分隔保存，无法存为一个标签").arg(name);
}

namespace {
bool refusedTags(const QStringList& tags, const QString& path, Error* error) {
  for (const QString& tag : tags)
    if (const QString why = nameProblem(tag); !why.isEmpty()) {
      fail(error, EINVAL, path);
      if (error) error->localizedDescription = why;
      return true;
    }
  return false;
}

// The file's attribute rewritten by `edit` (pieces as stored), or its
// sidecar entry through `change` where the file system keeps no attributes.
bool editTags(const QString& path, const std::function<bool(QList<QByteArray>&)>& edit, Change change,
              Error* error) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (path.isEmpty() || ::stat(p.constData(), &st) != 0) return fail(error, path.isEmpty() ? ENOENT : errno, path);
  QByteArray value;
  int err = backend().get(p, kAttributeName, value);
  if (err == 0 || err == ENODATA) {
    QList<QByteArray> stored = attributePieces(value);
    if (!edit(stored)) return true;  // nothing to change
    err = stored.isEmpty() ? backend().remove(p, kAttributeName) : backend().set(p, kAttributeName, stored.join(','));
    if (err == 0 || (stored.isEmpty() && err == ENODATA)) return true;
  }
  if (!isUnsupported(err)) return fail(error, err, path);
  change.target = path;
  change.file = FileTagsSidecar::fingerprintOf(path);
  return sidecarChange(std::move(change), error);
}
}  // namespace

bool writeTags(const QString& path, const QStringList& input, Error* error) {
  Blocking::assertAllowed("FileTags::writeTags");
  if (refusedTags(input, path, error)) return false;
  return editTags(
      path,
      [&input](QList<QByteArray>& stored) {
        // Duplicates go by their bytes: two tags of another program that read
        // alike (both not UTF-8) are two tags.
        const QByteArray wanted = attributeFor(input, stored.join(','));
        if (wanted == stored.join(',') && !stored.isEmpty()) return false;
        stored = attributePieces(wanted);
        return true;
      },
      Change::of(Change::Kind::assign, {}, {}, uniqueTags(input)), error);
}

bool addTag(const QString& path, const QString& tag, Error* error) {
  Blocking::assertAllowed("FileTags::addTag");
  if (refusedTags({tag}, path, error)) return false;
  if (tag.isEmpty()) return true;
  return editTags(
      path,
      [bytes = tag.toUtf8()](QList<QByteArray>& stored) {
        if (stored.contains(bytes)) return false;
        stored << bytes;
        return true;
      },
      Change::of(Change::Kind::add, {}, {}, {tag}), error);
}

bool removeTag(const QString& path, const QString& tag, Error* error) {
  Blocking::assertAllowed("FileTags::removeTag");
  return editTags(
      path, [bytes = tag.toUtf8()](QList<QByteArray>& stored) { return stored.removeAll(bytes) > 0; },
      Change::of(Change::Kind::remove, {}, {}, {tag}), error);
}

QString straysText(const std::vector<Stray>& strays) {
  if (strays.empty()) return {};
  // Each is named; past a screenful the log (one line each) has the rest.
  constexpr size_t kNamed = 20;
  QStringList names;
  for (size_t i = 0; i < strays.size() && i < kNamed; ++i) names << QFileInfo(strays[i].source).fileName();
  QString named = names.join(QStringLiteral("、"));
  if (strays.size() > kNamed) named += QStringLiteral(" 等，完整名单见日志");
  return QStringLiteral("%1 个文件的标签未能随文件移动：%2（%3）")
      .arg(QString::number(strays.size()), strays.front().reason, named);
}

bool fileMoved(const QString& source, const QString& target, QString* error) {
  Blocking::assertAllowed("FileTags::fileMoved");
  // The target's folder lies on the source's file system: it says where labels live.
  bool ok = true;
  const TagsFolderFacts facts = folderFactsOf(target);
  if (facts.sidecar) {
    Change change = Change::of(Change::Kind::move, source, target);
    change.device = facts.device;
    // A file going to the Trash leaves its entry marked with its size and
    // time; any other move reads them only where a Trash entry may match.
    if (facts.trash) change.file = FileTagsSidecar::fingerprintOf(target);
    const std::vector<Stray> strays = sidecarMoveOrCopy(std::move(change));
    ok = strays.empty();
    if (!ok && error) *error = strays.front().reason;
  }
  FileMoves::Move move{source, target, facts.trash};
  if (Batch::State* batch = t_batch) {
    QMutexLocker lock(&batch->mutex);
    batch->told.push_back(std::move(move));
  } else {
    FileMoves::tell({std::move(move)});
  }
  return ok;
}

bool fileCopied(const QString& source, const QString& target, QString* error) {
  Blocking::assertAllowed("FileTags::fileCopied");
  Error failure;
  bool ok = true;
  if (const TagsFolderFacts facts = folderFactsOf(target); !facts.sidecar) {
    // The copy carried the attributes; only a sidecar's labels are missing.
    QByteArray value;
    const int err = backend().get(QFile::encodeName(target), kAttributeName, value);
    QStringList tags;
    ok = readTags(source, tags, &failure);
    if (ok && !tags.isEmpty() && (err != 0 || tagsOfAttribute(value) != uniqueTags(tags))) ok = writeTags(target, tags, &failure);
  } else {
    Change change = Change::of(Change::Kind::copy, source, target);
    change.device = facts.device;
    if (!folderFactsOf(source).sidecar) {
      change.kind = Change::Kind::give;
      ok = readTags(source, change.tags, &failure);
    }
    if (ok) {
      const std::vector<Stray> strays = sidecarMoveOrCopy(std::move(change));
      ok = strays.empty();
      if (!ok) failure.localizedDescription = failure.description = strays.front().reason;
    }
  }
  if (!ok) {
    Log::line(QStringLiteral("FileTags - ❌ 标签未能随副本复制: %1 -> %2: %3").arg(source, target, failure.description));
    if (error) *error = failure.localizedDescription;
    // The copy stands all the same: the operation's batch tells the label it lost.
    if (Batch::State* batch = t_batch) {
      QMutexLocker lock(&batch->mutex);
      batch->lost.push_back({source, target, failure.code, failure.localizedDescription});
    }
  }
  return ok;
}

Batch::Batch() {
  if (t_batch) return;  // the outer batch takes this one's changes
  m_state = std::make_shared<State>();
  t_batch = m_state.get();
}

Batch::Batch(Detached) : m_state(std::make_shared<State>()) {}

Batch::~Batch() { finish(); }

void Batch::plan(const std::vector<std::pair<QString, QString>>& moves) {
  State* state = m_state ? m_state.get() : t_batch;
  if (!state) return;
  Blocking::assertAllowed("FileTags::Batch::plan");
  // Only folders that keep labels in a sidecar need them written ahead.
  QHash<QString, bool> sidecarFolder;
  std::vector<std::pair<QString, QString>> planned;
  for (const auto& move : moves) {
    const QString folder = QFileInfo(move.first).absolutePath();
    auto it = sidecarFolder.find(folder);
    if (it == sidecarFolder.end()) it = sidecarFolder.insert(folder, keepsNoAttributes(folder));
    if (*it) planned.push_back(move);
  }
  if (planned.empty()) return;
  std::vector<FileTagsSidecar::Ahead> written = FileTagsSidecar::writeAhead(planned);
  QMutexLocker lock(&state->mutex);
  state->ahead.insert(state->ahead.end(), written.begin(), written.end());
  state->released.insert(state->released.end(), written.begin(), written.end());
}

std::vector<Stray> Batch::finish() {
  if (!m_state) return {};
  if (t_batch == m_state.get()) t_batch = nullptr;
  std::vector<Change> changes;
  std::vector<FileTagsSidecar::Ahead> unused;
  std::vector<FileTagsSidecar::Ahead> released;
  QSet<QString> aheadOnDisk;
  std::vector<FileMoves::Move> told;
  {
    QMutexLocker lock(&m_state->mutex);
    changes.swap(m_state->changes);
    released.swap(m_state->released);
    told.swap(m_state->told);
    for (FileTagsSidecar::Ahead& a : m_state->ahead) {
      const QString key = moveKey(a.source, a.target);
      if (m_state->moved.contains(key)) aheadOnDisk.insert(key);
      else unused.push_back(std::move(a));
    }
    m_state->ahead.clear();
    m_state->moved.clear();
  }
  std::vector<Stray> strays;
  {
    QMutexLocker lock(&m_state->mutex);
    strays.swap(m_state->lost);
  }
  if (!changes.empty() || !unused.empty()) {
    Blocking::assertAllowed("FileTags::Batch::finish");
    FileTagsSidecar::apply(changes, unused);
    const std::vector<Stray> applied = straysOf(changes, aheadOnDisk);
    strays.insert(strays.end(), applied.begin(), applied.end());
  }
  // From here on what the plan wrote ahead stands only beside its source's entry.
  FileTagsSidecar::release(released);
  // The labels are in place first: an observer reading them finds them moved.
  FileMoves::tell(told);
  return strays;
}

std::vector<Stray> Batch::writeSoFar() {
  State* state = m_state ? m_state.get() : t_batch;
  if (!state) return {};
  std::vector<Change> changes;
  QSet<QString> aheadOnDisk;
  std::vector<FileMoves::Move> told;
  std::vector<Stray> strays;
  {
    QMutexLocker lock(&state->mutex);
    changes.swap(state->changes);
    told.swap(state->told);
    for (const FileTagsSidecar::Ahead& a : state->ahead)
      if (const QString key = moveKey(a.source, a.target); state->moved.contains(key)) aheadOnDisk.insert(key);
    strays.swap(state->lost);
  }
  if (!changes.empty()) {
    Blocking::assertAllowed("FileTags::Batch::writeSoFar");
    FileTagsSidecar::apply(changes);
    const std::vector<Stray> applied = straysOf(changes, aheadOnDisk);
    strays.insert(strays.end(), applied.begin(), applied.end());
  }
  FileMoves::tell(told);
  return strays;
}

Batch::Join::Join(Batch& batch) : m_previous(t_batch) {
  if (batch.m_state) t_batch = batch.m_state.get();
}

Batch::Join::~Join() { t_batch = static_cast<Batch::State*>(m_previous); }

FolderRead::FolderRead() {
  if (t_read) return;  // the outer read is shared
  m_state = std::make_shared<State>();
  t_read = m_state.get();
}

FolderRead::FolderRead(Detached) : m_state(std::make_shared<State>()) {}

FolderRead::~FolderRead() {
  if (!m_state) return;
  if (t_read == m_state.get()) t_read = nullptr;
  QStringList seenBack;
  {
    QMutexLocker lock(&m_state->mutex);
    seenBack = QStringList(m_state->seenBack.cbegin(), m_state->seenBack.cend());
  }
  settleSeenBack(seenBack);
  QHash<QString, FileTagsSidecar::Snapshot> read;
  {
    QMutexLocker lock(&m_state->mutex);
    for (auto it = m_state->folders.cbegin(); it != m_state->folders.cend(); ++it)
      if (it->sidecar && it->entries) read.insert(it.key(), *it->entries);
  }
  tellOrphans(read);
}

FolderRead::Join::Join(FolderRead& read) : m_previous(t_read) {
  if (read.m_state) t_read = read.m_state.get();
}

FolderRead::Join::~Join() { t_read = static_cast<FolderRead::State*>(m_previous); }

}  // namespace FileTags

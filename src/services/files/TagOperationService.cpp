/*
 * Tags are kept in the files' own lists, with an in-memory store standing in when a file refuses a
 * change. An add or remove opens the folder's scope, reads the list, changes one tag and reads the
 * list back; on failure the same change goes to MemoryTagManager and the call still reports false.
 * readSystemTags turns to that store when the file yields no tags, while readFileTags and
 * setSystemTags leave it alone. The store is one map under a mutex. File status is read with the
 * mutex released, so code that does so looks its entry up again after locking.
 */
#include "services/files/TagOperationService.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QHash>
#include <QVariantList>
#include <QVariantMap>
#include <cerrno>

#include "platform/Blocking.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/FileTags.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

QString taggedFileName(const QUrl& url) { return url.fileName(); }

// The folder's scope could not be opened: it went (deleted or moved while
// shown), or it may not be read.
bool noAccess(const QString& folder, QString* failure) {
  // Whether the folder exists is checked only to pick the wording: still there means it may not be
  // read, gone means the deleted-or-moved text.
  if (failure)
    *failure = FileAccess::exists(folder) ? FileAccess::userReason(EACCES)
                                          : QStringLiteral("文件已不存在（所在的文件夹已被删除或移走）");
  return false;
}

// A name the file's tag list cannot hold is refused before any file is
// opened, and never remembered in memory either.
bool refusedName(const QString& tag, QString* failure) {
  // An empty answer means the name is acceptable; otherwise the answer is itself the text shown to
  // the user.
  const QString why = FileTags::nameProblem(tag);
  if (why.isEmpty()) return false;
  Log::line(QStringLiteral("TagOperationService - 拒绝标签: ") + why);
  if (failure) *failure = why;
  return true;
}

void logFailure(const QString& prefix, const FileTags::Error& e) {
  Log::line(prefix + e.localizedDescription);
  Log::line(QStringLiteral("TagOperationService - 错误详情: ") + e.description);
  Log::line(QStringLiteral("TagOperationService - 错误代码: ") + QString::number(e.code));
  Log::line(QStringLiteral("TagOperationService - 错误域: ") + e.domain);
}

}  // namespace

// MemoryTagManager

MemoryTagManager::MemoryTagManager() : m_userDefaults(UserDefaults::standard()) {
  // The observer below captures this and is not removed here, which holds because shared() never
  // deletes the instance.
  Log::line(QStringLiteral("MemoryTagManager - 初始化完成，不自动加载历史标签"));
  // Every rename and move of ours (grouping, Trash, tools) is told here.
  FileMoves::addObserver([this](const std::vector<FileMoves::Move>& moves) { followMoves(moves); });
}

// Works in three steps: rename keys under the lock, read each arrived file's status unlocked, then
// lock again to keep or drop each entry. Between the two locks other threads may change the map,
// so the last step trusts only what it finds there.
void MemoryTagManager::followMoves(const std::vector<FileMoves::Move>& moves) {
  // The entries follow each move in turn (a file may move twice in one
  // operation); the file is checked once, where it ended up.
  QHash<QString, QString> arrived;  // new path -> the path the entry had
  {
    QMutexLocker lock(&m_mutex);
    if (m_memoryTags.isEmpty()) return;
    for (const FileMoves::Move& move : moves) {
      // The keys are copied afresh for each move, because the loop below inserts and removes
      // entries and the next move must see the renamed ones.
      const QStringList keys = m_memoryTags.keys();
      for (const QString& key : keys) {
        const QString to = FileMoves::followed(key, move.source, move.target);
        if (to.isEmpty()) continue;
        m_memoryTags.insert(to, m_memoryTags.take(key));
        // Carries the first path through a chain: after a -> b, arrived holds b: a; after b -> c
        // it holds c: a, so the log reads a -> c and only c is checked.
        const QString origin = arrived.contains(key) ? arrived.take(key) : key;
        arrived.insert(to, origin);
      }
    }
  }
  // None of the moves touched a remembered file, so there is nothing to check or save.
  if (arrived.isEmpty()) return;
  QHash<QString, std::optional<Identity>> now;
  for (auto it = arrived.cbegin(); it != arrived.cend(); ++it) now.insert(it.key(), identityOf(it.key()));
  QMutexLocker lock(&m_mutex);
  QStringList followed, dropped;
  for (auto it = arrived.cbegin(); it != arrived.cend(); ++it) {
    const auto entry = m_memoryTags.find(it.key());
    // The entry may have been taken away while the mutex was released.
    if (entry == m_memoryTags.end()) continue;
    // A rename keeps the file and its content.
    const std::optional<Identity>& file = now.value(it.key());
    // Kept only when the file can be examined, its whole identity matches, size and modification
    // time included, and a tag is left. An entry whose tags were all removed is dropped here.
    if (file && *file == entry->file && !entry->tags.isEmpty()) {
      followed << QStringLiteral("%1 -> %2").arg(it.value(), it.key());
    } else {
      m_memoryTags.erase(entry);
      dropped << it.value();
    }
  }
  // One save covers the whole batch, and the log lines are written after unlocking to keep the
  // lock short.
  saveLocked();
  lock.unlock();
  for (const QString& line : std::as_const(followed)) Log::line(QStringLiteral("MemoryTagManager - 内存标签随文件移动: ") + line);
  for (const QString& from : std::as_const(dropped))
    Log::line(QStringLiteral("MemoryTagManager - 文件已不是记住标签时的文件，内存标签已丢弃: ") + from);
}

MemoryTagManager& MemoryTagManager::shared() {
  // Allocated once and never deleted, so references to it stay valid until the process ends.
  static MemoryTagManager* instance = new MemoryTagManager;
  return *instance;
}

// Asks the file system on each call and may block, so callers do not hold m_mutex around it. Any
// failure, not just a missing file, gives nullopt. With flags 0 a symbolic link is followed, so
// the identity is that of its target.
std::optional<MemoryTagManager::Identity> MemoryTagManager::identityOf(const QString& path) {
  Blocking::assertAllowed("MemoryTagManager::identityOf");
  struct statx sx {};
  if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  Identity id;
  // Major number in the upper 32 bits, minor in the lower: major 8, minor 1 gives 8 * 2^32 + 1 =
  // 34359738369.
  id.device = (quint64(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id.inode = sx.stx_ino;
  // The mask tells whether the file system supplied a birth time; without it born stays 0. Seconds
  // and nanoseconds join into one number: 2 s and 5 ns give 2000000005.
  if (sx.stx_mask & STATX_BTIME) id.born = qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  id.size = qint64(sx.stx_size);
  id.modifiedNs = qint64(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
  return id;
}

// Must be constructed before the file is touched, since the identity read here is the one the
// destructor compares with. The first lookup spares files without an entry the status read.
MemoryTagManager::OwnChange::OwnChange(const QString& path) : m_path(path) {
  MemoryTagManager& memory = shared();
  {
    QMutexLocker lock(&memory.m_mutex);
    if (!memory.m_memoryTags.contains(path)) return;
  }
  const auto now = identityOf(path);
  QMutexLocker lock(&memory.m_mutex);
  const auto it = memory.m_memoryTags.constFind(path);
  // Recorded only if the entry already matched the file; a stale entry must not be revived by our
  // change.
  if (now && it != memory.m_memoryTags.cend() && it->file == *now) m_before = now;
}

// Size and modification time are left out of the comparison, as those are what a change in place
// alters.
MemoryTagManager::OwnChange::~OwnChange() {
  if (!m_before) return;
  const auto now = identityOf(m_path);
  // Another program's file put at the name meanwhile is not the one we changed.
  if (!now || now->device != m_before->device || now->inode != m_before->inode || now->born != m_before->born) return;
  MemoryTagManager& memory = shared();
  QMutexLocker lock(&memory.m_mutex);
  const auto it = memory.m_memoryTags.find(m_path);
  // An entry made or renewed during the change carries another identity and is left alone. Nothing
  // is saved, because saveLocked writes tags and not identities.
  if (it != memory.m_memoryTags.end() && it->file == *m_before) it->file = *now;
}

// A copy of the stored lists without looking at the files: it can include emptied lists and
// entries whose file has since changed, which tags() would not return.
QMap<QString, QStringList> MemoryTagManager::memoryTags() const {
  QMutexLocker lock(&m_mutex);
  QMap<QString, QStringList> out;
  for (auto it = m_memoryTags.cbegin(); it != m_memoryTags.cend(); ++it) out.insert(it.key(), it->tags);
  return out;
}

// An entry that no longer matches the file is hidden, not erased.
QStringList MemoryTagManager::tags(const QString& path) const {
  {
    QMutexLocker lock(&m_mutex);
    if (!m_memoryTags.contains(path)) return {};
  }
  const auto now = identityOf(path);
  QMutexLocker lock(&m_mutex);
  const auto it = m_memoryTags.constFind(path);
  if (it == m_memoryTags.cend() || !now || !(it->file == *now)) return {};
  return it->tags;
}

// The caller must hold m_mutex; it is not recursive, so locking here would deadlock. The whole map
// is written each time.
void MemoryTagManager::saveLocked() {
  QVariantMap map;
  for (auto it = m_memoryTags.cbegin(); it != m_memoryTags.cend(); ++it) {
    QVariantList list;
    for (const QString& t : it->tags) list << t;
    map.insert(it.key(), list);
  }
  m_userDefaults.set(m_memoryTagsKey, map);
}

bool MemoryTagManager::addTag(const QString& tag, const QString& path) {
  const auto now = identityOf(path);
  if (!now) {
    Log::line(QStringLiteral("MemoryTagManager - 文件不存在，不在内存中记住标签 %1: %2").arg(tag, path));
    return false;
  }
  {
    QMutexLocker lock(&m_mutex);
    // A path not yet in the map gets an entry with an all-zero identity, which differs from the
    // real one, so the check below fills it in.
    Entry& entry = m_memoryTags[path];
    // Tags kept for a file that was at this path before are not this file's.
    if (!(entry.file == *now)) entry = Entry{{}, *now};
    // Already remembered for this very file: success, with no duplicate and no save.
    if (entry.tags.contains(tag)) return true;
    entry.tags << tag;
    saveLocked();
  }
  Log::line(QStringLiteral("MemoryTagManager - 在内存中添加标签 %1 到文件 %2").arg(tag, path));
  return true;
}

// Does not check the file's identity, so a tag can be removed even when the file is gone or has
// changed.
void MemoryTagManager::removeTag(const QString& tag, const QString& path) {
  {
    QMutexLocker lock(&m_mutex);
    auto it = m_memoryTags.find(path);
    if (it == m_memoryTags.end() || !it->tags.contains(tag)) return;
    it->tags.removeAll(tag);  // an emptied list stays stored
    saveLocked();
  }
  Log::line(QStringLiteral("MemoryTagManager - 从内存中删除标签 %1 从文件 %2").arg(tag, path));
}

// TagOperationService

TagOperationService& TagOperationService::shared() {
  static TagOperationService* instance = new TagOperationService;
  return *instance;
}

// For log lines: an empty list gives [], and quotes inside a tag are not escaped.
QString TagOperationService::describe(const QStringList& tags) {
  QStringList quoted;
  for (const QString& t : tags) quoted << QLatin1Char('"') + t + QLatin1Char('"');
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A failed read and an empty list both lead to the remembered tags; only the failure is logged.
QStringList TagOperationService::readSystemTags(const QString& path) const {
  QStringList tags;
  FileTags::Error error;
  if (FileTags::readTags(path, tags, &error)) {
    if (!tags.isEmpty()) return tags;
  } else {
    Log::line(QStringLiteral("TagOperationService - 读取系统标签失败 %1: %2").arg(path, error.description));
  }
  const QStringList remembered = MemoryTagManager::shared().tags(path);
  if (!remembered.isEmpty()) {
    Log::line(QStringLiteral("TagOperationService - 使用内存标签: ") + describe(remembered));
    return remembered;
  }
  return {};
}

QStringList TagOperationService::readFileTags(const QUrl& fileURL, const QUrl& folderURL) const {
  const QString folder = folderURL.toLocalFile();
  if (!Bookmark::startAccessing(folder)) {
    Log::line(QStringLiteral("TagOperationService - 无法访问文件夹的安全作用域资源"));
    return {};
  }
  QStringList tags;
  FileTags::Error error;
  if (!FileTags::readTags(fileURL.toLocalFile(), tags, &error)) {
    Log::line(QStringLiteral("TagOperationService - 读取文件标签失败 %1: %2").arg(fileURL.toLocalFile(), error.description));
    tags.clear();
  }
  // Reached after a failed read too, so each successful startAccessing has its stop.
  Bookmark::stopAccessing(folder);
  return tags;
}

bool TagOperationService::setSystemTags(const QUrl& fileURL, const QUrl& folderURL, const QStringList& tags,
                                        QString* failure) const {
  Log::line(QStringLiteral("TagOperationService - 覆盖设置系统标签: %1 到文件: %2").arg(describe(tags), taggedFileName(fileURL)));
  // Every name is checked before the write, so one refused name leaves the file's list untouched.
  for (const QString& tag : tags)
    if (refusedName(tag, failure)) return false;
  const QString folder = folderURL.toLocalFile();
  if (!Bookmark::startAccessing(folder)) {
    Log::line(QStringLiteral("TagOperationService - 无法访问文件夹的安全作用域资源"));
    return noAccess(folder, failure);
  }
  FileTags::Error error;
  const bool ok = FileTags::writeTags(fileURL.toLocalFile(), tags, &error);
  if (ok) {
    Log::line(QStringLiteral("TagOperationService - 成功覆盖设置系统标签"));
  } else {
    Log::line(QStringLiteral("TagOperationService - 覆盖设置系统标签失败: ") + error.localizedDescription);
    Log::line(QStringLiteral("TagOperationService - 错误详情: ") + error.description);
    if (failure) *failure = error.localizedDescription;
  }
  Bookmark::stopAccessing(folder);
  return ok;
}

bool TagOperationService::addSystemTag(const QUrl& fileURL, const QUrl& folderURL, const QString& tag,
                                       QString* failure) const {
  return changeSystemTag(Operation::add, fileURL, folderURL, tag, failure);
}

bool TagOperationService::removeSystemTag(const QUrl& fileURL, const QUrl& folderURL, const QString& tag,
                                          QString* failure) const {
  return changeSystemTag(Operation::remove, fileURL, folderURL, tag, failure);
}

bool TagOperationService::changeSystemTag(Operation operation, const QUrl& fileURL, const QUrl& folderURL,
                                          const QString& tag, QString* failure) const {
  const bool adding = operation == Operation::add;
  Log::line((adding ? QStringLiteral("TagOperationService - 开始添加系统标签: %1 到文件: %2")
                    : QStringLiteral("TagOperationService - 开始删除系统标签: %1 从文件: %2"))
                .arg(tag, taggedFileName(fileURL)));
  // Only an add checks the name; a removal stores nothing new.
  if (adding && refusedName(tag, failure)) return false;
  const QString folder = folderURL.toLocalFile();
  if (!Bookmark::startAccessing(folder)) {
    Log::line(QStringLiteral("TagOperationService - 无法访问文件夹的安全作用域资源"));
    return noAccess(folder, failure);
  }
  const QString path = fileURL.toLocalFile();
  FileTags::Error error;
  bool ok = true;
  QStringList tags;
  if ((ok = FileTags::readTags(path, tags, &error))) {
    Log::line(QStringLiteral("TagOperationService - 当前系统标签: ") + describe(tags));
    // True when the file is already as wanted: adding "a" to ["a"] (true == true) or removing "b"
    // from ["a"] (false == false). ok stays true and nothing is written.
    if (tags.contains(tag) == adding) {
      Log::line((adding ? QStringLiteral("TagOperationService - 标签 %1 已存在，无需添加")
                        : QStringLiteral("TagOperationService - 标签 %1 不存在，无需删除"))
                    .arg(tag));
    } else {
      // This edited copy serves only the log line; the write below works on the file's list
      // itself.
      if (adding) tags << tag;
      else tags.removeAll(tag);
      Log::line(QStringLiteral("TagOperationService - 准备设置新标签: ") + describe(tags));
      // One read and write of the file's own list: a tag another program
      // put there meanwhile, or stored as bytes we never write, stays.
      if ((ok = adding ? FileTags::addTag(path, tag, &error) : FileTags::removeTag(path, tag, &error))) {
        Log::line((adding ? QStringLiteral("TagOperationService - 成功添加系统标签: ")
                          : QStringLiteral("TagOperationService - 成功删除系统标签: ")) +
                  tag);
        QStringList verified;
        if ((ok = FileTags::readTags(path, verified, &error)))
          Log::line(QStringLiteral("TagOperationService - 验证后的系统标签: ") + describe(verified));
      }
    }
  }
  if (!ok) {
    logFailure(adding ? QStringLiteral("TagOperationService - 添加系统标签失败: ")
                      : QStringLiteral("TagOperationService - 删除系统标签失败: "),
               error);
    // Runs before the scope is closed, since remembering a tag reads the file's status. The reason
    // is still reported, even when the tag is now held in memory.
    fallbackToMemoryTags(fileURL, tag, operation);
    if (failure) *failure = error.localizedDescription;
  } else if (!adding) {
    // A tag shown only from memory goes when the user removes it.
    MemoryTagManager::shared().removeTag(tag, path);
  }
  Bookmark::stopAccessing(folder);
  return ok;
}

void TagOperationService::fallbackToMemoryTags(const QUrl& fileURL, const QString& tag, Operation operation) const {
  const QString path = fileURL.toLocalFile();
  const QString name = taggedFileName(fileURL);
  // A removal has nothing to remember, so it just takes the tag out of memory. An add is logged as
  // remembered only if addTag found the file.
  if (operation == Operation::remove) {
    MemoryTagManager::shared().removeTag(tag, path);
    Log::line(QStringLiteral("TagOperationService - 备用方法: 使用内存标签管理系统删除标签 %1 从文件 %2").arg(tag, name));
  } else if (MemoryTagManager::shared().addTag(tag, path)) {
    Log::line(QStringLiteral("TagOperationService - 备用方法: 使用内存标签管理系统添加标签 %1 到文件 %2").arg(tag, name));
  }
}

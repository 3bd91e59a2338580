#include "services/files/TagOperationService.h"

#include <sys/stat.h>

#include <QFile>
#include <QVariantList>
#include <QVariantMap>
#include <cerrno>

#include "platform/Blocking.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {

QString taggedFileName(const QUrl& url) { return url.fileName(); }

// The folder's scope could not be opened: it went (deleted or moved while
// shown), or it may not be read.
bool noAccess(const QString& folder, QString* failure) {
  if (failure)
    *failure = FileAccess::exists(folder) ? FileAccess::userReason(EACCES)
                                          : QStringLiteral("文件已不存在（所在的文件夹已被删除或移走）");
  return false;
}

// A name the file's tag list cannot hold is refused before any file is
// opened, and never remembered in memory either.
bool refusedName(const QString& tag, QString* failure) {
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
  Log::line(QStringLiteral("MemoryTagManager - 初始化完成，不自动加载历史标签"));
  // Every rename and move of ours (grouping, Trash, tools) is told here.
  FileTags::addMoveObserver([this](const QString& from, const QString& to) { followMove(from, to); });
}

void MemoryTagManager::followMove(const QString& from, const QString& to) {
  {
    QMutexLocker lock(&m_mutex);
    if (!m_memoryTags.contains(from)) return;
  }
  const auto now = identityOf(to);
  QMutexLocker lock(&m_mutex);
  const auto it = m_memoryTags.find(from);
  if (it == m_memoryTags.end()) return;
  const Entry entry = it.value();
  m_memoryTags.erase(it);
  // A rename keeps the file (device and inode) but not its status-change time.
  const bool same = now && now->device == entry.file.device && now->inode == entry.file.inode;
  if (same && !entry.tags.isEmpty()) m_memoryTags.insert(to, Entry{entry.tags, *now});
  saveLocked();
  lock.unlock();
  if (same)
    Log::line(QStringLiteral("MemoryTagManager - 内存标签随文件移动: %1 -> %2").arg(from, to));
  else
    Log::line(QStringLiteral("MemoryTagManager - 文件已不是记住标签时的文件，内存标签已丢弃: ") + from);
}

MemoryTagManager& MemoryTagManager::shared() {
  static MemoryTagManager* instance = new MemoryTagManager;
  return *instance;
}

std::optional<MemoryTagManager::Identity> MemoryTagManager::identityOf(const QString& path) {
  Blocking::assertAllowed("MemoryTagManager::identityOf");
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return Identity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_ctim.tv_sec), qint64(st.st_ctim.tv_nsec)};
}

QMap<QString, QStringList> MemoryTagManager::memoryTags() const {
  QMutexLocker lock(&m_mutex);
  QMap<QString, QStringList> out;
  for (auto it = m_memoryTags.cbegin(); it != m_memoryTags.cend(); ++it) out.insert(it.key(), it->tags);
  return out;
}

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
    Entry& entry = m_memoryTags[path];
    // Tags kept for a file that was at this path before are not this file's.
    if (!(entry.file == *now)) entry = Entry{{}, *now};
    if (entry.tags.contains(tag)) return true;
    entry.tags << tag;
    saveLocked();
  }
  Log::line(QStringLiteral("MemoryTagManager - 在内存中添加标签 %1 到文件 %2").arg(tag, path));
  return true;
}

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

QString TagOperationService::describe(const QStringList& tags) {
  QStringList quoted;
  for (const QString& t : tags) quoted << QLatin1Char('"') + t + QLatin1Char('"');
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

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
  Bookmark::stopAccessing(folder);
  return tags;
}

bool TagOperationService::setSystemTags(const QUrl& fileURL, const QUrl& folderURL, const QStringList& tags,
                                        QString* failure) const {
  Log::line(QStringLiteral("TagOperationService - 覆盖设置系统标签: %1 到文件: %2").arg(describe(tags), taggedFileName(fileURL)));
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
    if (tags.contains(tag) == adding) {
      Log::line((adding ? QStringLiteral("TagOperationService - 标签 %1 已存在，无需添加")
                        : QStringLiteral("TagOperationService - 标签 %1 不存在，无需删除"))
                    .arg(tag));
    } else {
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
  if (operation == Operation::remove) {
    MemoryTagManager::shared().removeTag(tag, path);
    Log::line(QStringLiteral("TagOperationService - 备用方法: 使用内存标签管理系统删除标签 %1 从文件 %2").arg(tag, name));
  } else if (MemoryTagManager::shared().addTag(tag, path)) {
    Log::line(QStringLiteral("TagOperationService - 备用方法: 使用内存标签管理系统添加标签 %1 到文件 %2").arg(tag, name));
  }
}

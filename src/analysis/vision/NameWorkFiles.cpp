// The file side of the name grouping: folder access, listing and the two
// renamers. A rename never replaces anything: the target is checked first
// and the move itself refuses an existing entry.
#include <QDir>
#include <QRegularExpression>

#include "analysis/vision/NameWork.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace {
void nameWorkFilesLog(const QString& text) { Log::line(QStringLiteral("EDIT1_NAMEWORK - ") + text); }

// A rename that did not happen: its log line, and its entry in the run's
// message, whose start already says that renames failed.
struct NotRenamed {
  QString line;
  QString listed;
};

NotRenamed notRenamed(const QString& failedText, const QString& name, const QString& why) {
  const QString listed = name + QStringLiteral(" - ") + why;
  return {failedText + listed, listed};
}

void nameWorkFilesKeep(const NotRenamed& failure, QStringList& errors) {
  nameWorkFilesLog(failure.line);
  errors << failure.listed;
}

// Each file whose name is not valid UTF-8: a rename by its decoded text would miss it.
void nameWorkFilesUnreachable(const QStringList& names, const QString& failedText, QStringList& errors) {
  for (const QString& name : names)
    nameWorkFilesKeep(notRenamed(failedText, name, QStringLiteral("文件名不是有效的 UTF-8")), errors);
}

// Scoped access to the folder of a renamer: the folder, or why it cannot be reached.
class RenameAccess {
 public:
  RenameAccess(const QString& folderPath, const std::optional<QByteArray>& bookmark) : m_folder(folderPath) {
    if (bookmark) {
      QString error;
      const auto resolved = Bookmark::resolve(*bookmark, &error);
      if (!resolved) {
        m_failure = QStringLiteral("解析书签数据失败: ") + error;
        return;
      }
      m_folder = resolved->path;
    }
    m_started = Bookmark::startAccessing(m_folder);
    if (!m_started) m_failure = QStringLiteral("无法访问文件夹，可能需要权限");
  }
  ~RenameAccess() {
    if (m_started) Bookmark::stopAccessing(m_folder);
  }
  const std::optional<QString>& failure() const { return m_failure; }
  QString path(const QString& name) const { return QDir(m_folder).filePath(name); }

 private:
  QString m_folder;
  bool m_started = false;
  std::optional<QString> m_failure;
};

// Moves `name` to `newName` in the folder unless something is there; what
// to say when it did not happen.
std::optional<NotRenamed> renameNoReplace(const RenameAccess& access, const QString& name, const QString& newName,
                                          const QString& existsText, const QString& failedText) {
  const QString target = access.path(newName);
  if (FileAccess::kindOf(target) != FileAccess::Kind::missing) return NotRenamed{existsText + newName, existsText + newName};
  QString error;
  if (!FileAccess::moveNoReplace(access.path(name), target, &error)) return notRenamed(failedText, name, error);
  return std::nullopt;
}
}  // namespace

QString EDIT1_NAMEWORK::failureSummary(const QString& lead, const QStringList& failures) {
  QString text = lead + failures.mid(0, kListedFailures).join(QStringLiteral("; "));
  if (failures.size() > kListedFailures)
    text += QStringLiteral("; 另有 %1 个文件失败，完整列表见日志").arg(failures.size() - kListedFailures);
  return text;
}

QStringList EDIT1_NAMEWORK::withFolderAccess(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                                             QStringList* undecodable) {
  QString folder = folderPath;
  if (bookmark) {
    QString error;
    if (const auto resolved = Bookmark::resolve(*bookmark, &error))
      folder = resolved->path;
    else
      nameWorkFilesLog(QStringLiteral("解析书签数据失败: ") + error);
  }
  if (!Bookmark::startAccessing(folder)) {
    nameWorkFilesLog(QStringLiteral("无法访问文件夹，可能需要权限"));
    return {};
  }
  // Hidden entries are left out; a link counts as what it points to.
  const FolderListing::Listing listing = FolderListing::list(folder, {unsigned(FolderListing::Kind::file), true, false});
  if (!listing.ok()) nameWorkFilesLog(QStringLiteral("加载文件名失败: ") + listing.errorText());
  Bookmark::stopAccessing(folder);
  if (!listing.ok()) return {};
  QStringList names;
  for (const FolderListing::Entry& entry : listing.entries)
    (undecodable && !entry.nameDecodes() ? *undecodable : names) << entry.name;
  return names;
}

EDIT1_NAMEWORK::RenameOutcome EDIT1_NAMEWORK::renameGroupedFiles(const std::vector<GroupResult>& groups,
                                                                 const QString& folderPath,
                                                                 const std::optional<QByteArray>& bookmark,
                                                                 const Background::Progress& progress,
                                                                 const QStringList& unreachable) {
  const RenameAccess access(folderPath, bookmark);
  if (access.failure()) return {0, access.failure()};
  int total = 0;
  for (const auto& group : groups) total += int(group.files.size());
  RenameOutcome outcome;
  QStringList errors;
  int done = 0;
  for (const auto& group : groups) {
    const QString tag = QStringLiteral("_G") + group.groupPrefix + QLatin1Char('_');
    for (const FileInfo& file : group.files) {
      const QString newName = tag + file.fileName;
      if (const auto error = renameNoReplace(access, file.fileName, newName, QStringLiteral("文件已存在，跳过: "),
                                             QStringLiteral("重命名失败: "))) {
        nameWorkFilesKeep(*error, errors);
      } else {
        ++outcome.renamed;
        nameWorkFilesLog(QStringLiteral("重命名成功: %1 -> %2").arg(file.fileName, newName));
      }
      ++done;
      if (progress) progress(done, total);
    }
  }
  nameWorkFilesUnreachable(unreachable, QStringLiteral("重命名失败: "), errors);
  if (!errors.isEmpty())
    outcome.errorMessage = failureSummary(
        outcome.renamed > 0 ? QStringLiteral("部分文件重命名失败: ") : QStringLiteral("文件重命名失败: "), errors);
  return outcome;
}

EDIT1_NAMEWORK::RenameOutcome EDIT1_NAMEWORK::removeGroupPrefixes(const QStringList& names, const QString& folderPath,
                                                                  const std::optional<QByteArray>& bookmark,
                                                                  const QStringList& unreachable) {
  const RenameAccess access(folderPath, bookmark);
  if (access.failure()) return {0, access.failure()};
  static const QRegularExpression tag(QStringLiteral("^_G\\d+_"));
  RenameOutcome outcome;
  QStringList errors;
  for (const QString& name : names) {
    const QString newName = QString(name).remove(tag);
    if (newName == name) continue;
    std::optional<NotRenamed> error;
    if (newName.isEmpty()) {
      const QString empty = QStringLiteral("移除前缀后文件名为空，跳过: ") + name;
      error = NotRenamed{empty, empty};
    } else {
      error = renameNoReplace(access, name, newName, QStringLiteral("目标文件已存在，跳过: "), QStringLiteral("清理前缀失败: "));
    }
    if (error) {
      nameWorkFilesKeep(*error, errors);
      continue;
    }
    ++outcome.renamed;
    nameWorkFilesLog(QStringLiteral("清理前缀成功: %1 -> %2").arg(name, newName));
  }
  nameWorkFilesUnreachable(unreachable, QStringLiteral("清理前缀失败: "), errors);
  if (!errors.isEmpty())
    outcome.errorMessage = failureSummary(
        outcome.renamed > 0 ? QStringLiteral("部分文件清理失败: ") : QStringLiteral("文件清理失败: "), errors);
  return outcome;
}

EDIT1_NAMEWORK::RenameOutcome EDIT1_NAMEWORK::cleanGroupPrefixes(const QString& folderPath,
                                                                 const std::optional<QByteArray>& bookmark) {
  nameWorkFilesLog(QStringLiteral("开始清理分类前缀任务"));
  Log::line(QStringLiteral("  - 目标目录: ") + folderPath);
  QStringList unreachable;
  const QStringList listed = withFolderAccess(folderPath, bookmark, &unreachable);
  if (listed.isEmpty() && unreachable.isEmpty()) return {0, QStringLiteral("目录中没有找到文件"), true};
  nameWorkFilesLog(QStringLiteral("加载到 %1 个文件").arg(listed.size() + unreachable.size()));
  QStringList tagged;
  for (const QString& name : listed)
    if (hasGroupTag(name)) tagged << name;
  QStringList taggedUnreachable;
  for (const QString& name : std::as_const(unreachable))
    if (hasGroupTag(name)) taggedUnreachable << name;
  if (tagged.isEmpty() && taggedUnreachable.isEmpty()) return {0, QStringLiteral("没有找到包含分类前缀的文件"), true};
  nameWorkFilesLog(QStringLiteral("找到 %1 个包含分类前缀的文件").arg(tagged.size() + taggedUnreachable.size()));
  const RenameOutcome outcome = removeGroupPrefixes(tagged, folderPath, bookmark, taggedUnreachable);
  if (!outcome.errorMessage) nameWorkFilesLog(QStringLiteral("清理分类前缀任务完成，处理 %1 个文件").arg(outcome.renamed));
  return outcome;
}

void EDIT1_NAMEWORK::cleanGroupPrefixesAsync(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                                             std::function<void(const RenameOutcome&)> completion,
                                             const QObject* context) {
  Background::run(
      renameLane(), context, [folderPath, bookmark] { return cleanGroupPrefixes(folderPath, bookmark); },
      std::move(completion));
}

QThreadPool* EDIT1_NAMEWORK::renameLane() {
  static QThreadPool* pool = WorkerPools::newSerialPool("NameWork", WorkerPools::Queued::finish);
  return pool;
}

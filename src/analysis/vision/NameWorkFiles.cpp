// The file side of the name grouping: folder access, listing and the two
// renamers. A rename never replaces anything: the target is checked first
// and the move itself refuses an existing entry.
#include <QDir>
#include <cerrno>
#include <QRegularExpression>

#include "analysis/vision/NameWork.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "services/navigation/FolderLoad.h"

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
    nameWorkFilesKeep(notRenamed(failedText, name, FolderLoad::notUtf8Reason()), errors);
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
  const QString& folder() const { return m_folder; }
  QString path(const QString& name) const { return QDir(m_folder).filePath(name); }

 private:
  QString m_folder;
  bool m_started = false;
  std::optional<QString> m_failure;
};

// One renamer's run over a folder: the renames, never replacing anything,
// with the labels of a card's sidecar written once for all of them, and
// what to say about those that did not happen.
class RenameRun {
 public:
  RenameRun(const RenameAccess& access, const std::vector<std::pair<QString, QString>>& renames)
      : m_access(access), m_volume(FileAccess::volumeOf(access.folder())) {
    std::vector<std::pair<QString, QString>> moves;
    moves.reserve(renames.size());
    for (const auto& [name, newName] : renames) moves.emplace_back(access.path(name), access.path(newName));
    m_labels.plan(moves);
  }

  // Moves `name` to `newName` unless something is there; what to say when it
  // did not happen.
  std::optional<NotRenamed> rename(const QString& name, const QString& newName, const QString& existsText,
                                   const QString& failedText) {
    int code = 0;
    if (FileAccess::moveNoReplace(m_access.path(name), m_access.path(newName), nullptr, &code)) return std::nullopt;
    // The move itself refuses a taken name: no look beforehand (on a card each is a trip to the driver).
    if (code == EEXIST) return NotRenamed{existsText + newName, existsText + newName};
    m_cardGone = m_volume.gone();
    return notRenamed(failedText, name, FileAccess::folderWriteRefusal(m_access.folder(), code, m_volume));
  }
  // The card went: no later rename can happen.
  bool cardGone() const { return m_cardGone; }
  void keep(const NotRenamed& failure) { nameWorkFilesKeep(failure, m_errors); }
  // After a card went: the files not tried, as one line.
  void notTried(int count, const QString& failedText) {
    if (count > 0) keep(notRenamed(failedText, QStringLiteral("其余 %1 个文件").arg(count), QStringLiteral("存储卡已被移除")));
  }
  void unreachable(const QStringList& names, const QString& failedText) {
    nameWorkFilesUnreachable(names, failedText, m_errors);
  }

  // The run's message: the failures under `partial` or `none` (by whether any
  // rename happened), then the labels that could not follow their files.
  std::optional<QString> finish(int renamed, const QString& partial, const QString& none) {
    const QString strays = FileTags::straysText(m_labels.finish());
    QStringList parts;
    if (!m_errors.isEmpty()) parts << EDIT1_NAMEWORK::failureSummary(renamed > 0 ? partial : none, m_errors);
    if (!strays.isEmpty()) parts << strays;
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral("；"));
  }

 private:
  const RenameAccess& m_access;
  FileAccess::Volume m_volume;
  FileTags::Batch m_labels;
  QStringList m_errors;
  bool m_cardGone = false;
};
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
  const QString failedText = QStringLiteral("重命名失败: ");
  std::vector<std::pair<QString, QString>> renames;
  for (const auto& group : groups) {
    const QString tag = QStringLiteral("_G") + group.groupPrefix + QLatin1Char('_');
    for (const FileInfo& file : group.files) renames.emplace_back(file.fileName, tag + file.fileName);
  }
  const int total = int(renames.size());
  RenameRun run(access, renames);
  RenameOutcome outcome;
  int done = 0;
  for (const auto& [name, newName] : renames) {
    if (const auto error = run.rename(name, newName, QStringLiteral("文件已存在，跳过: "), failedText)) {
      run.keep(*error);
    } else {
      ++outcome.renamed;
      nameWorkFilesLog(QStringLiteral("重命名成功: %1 -> %2").arg(name, newName));
    }
    ++done;
    if (progress) progress(done, total);
    if (run.cardGone()) break;
  }
  run.notTried(total - done, failedText);
  run.unreachable(unreachable, failedText);
  outcome.errorMessage =
      run.finish(outcome.renamed, QStringLiteral("部分文件重命名失败: "), QStringLiteral("文件重命名失败: "));
  return outcome;
}

EDIT1_NAMEWORK::RenameOutcome EDIT1_NAMEWORK::removeGroupPrefixes(const QStringList& names, const QString& folderPath,
                                                                  const std::optional<QByteArray>& bookmark,
                                                                  const QStringList& unreachable) {
  const RenameAccess access(folderPath, bookmark);
  if (access.failure()) return {0, access.failure()};
  static const QRegularExpression tag(QStringLiteral("^_G\\d+_"));
  const QString failedText = QStringLiteral("清理前缀失败: ");
  std::vector<std::pair<QString, QString>> renames;
  for (const QString& name : names)
    if (const QString newName = QString(name).remove(tag); newName != name) renames.emplace_back(name, newName);
  RenameRun run(access, renames);
  RenameOutcome outcome;
  int done = 0;
  for (const auto& [name, newName] : renames) {
    ++done;
    std::optional<NotRenamed> error;
    if (newName.isEmpty()) {
      const QString empty = QStringLiteral("移除前缀后文件名为空，跳过: ") + name;
      error = NotRenamed{empty, empty};
    } else {
      error = run.rename(name, newName, QStringLiteral("目标文件已存在，跳过: "), failedText);
    }
    if (error) {
      run.keep(*error);
      if (run.cardGone()) break;
      continue;
    }
    ++outcome.renamed;
    nameWorkFilesLog(QStringLiteral("清理前缀成功: %1 -> %2").arg(name, newName));
  }
  run.notTried(int(renames.size()) - done, failedText);
  run.unreachable(unreachable, failedText);
  outcome.errorMessage =
      run.finish(outcome.renamed, QStringLiteral("部分文件清理失败: "), QStringLiteral("文件清理失败: "));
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

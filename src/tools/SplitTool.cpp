#include "tools/SplitTool.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QThreadPool>
#include <cerrno>
#include <filesystem>

#include "platform/Blocking.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/FolderListing.h"
#include "platform/WorkerPools.h"
#include "tools/ToolPaths.h"
#include "platform/Background.h"
#include "services/navigation/FolderLoad.h"

namespace SplitTool {

namespace {

using ToolPaths::extensionOf;
using ToolPaths::join;
using ToolPaths::taken;

// Two splits of one folder at once would race for the same names.
QThreadPool* pool() {
  static QThreadPool* p = WorkerPools::newSerialPool("split-tool", WorkerPools::Queued::finish);
  return p;
}

// Why the entry at an extension folder's name cannot take files: a symbolic
// link (even to a folder: the files would land wherever it points) or
// anything but a folder. Empty for a real folder and for nothing there.
QString refusalOf(const QString& resultFolder, const QString& name) {
  Blocking::assertAllowed("SplitTool: a result folder looked at");
  struct stat st {};
  if (::lstat(QFile::encodeName(join(resultFolder, name)).constData(), &st) != 0) {
    if (errno == ENOENT) return {};
    return QStringLiteral("无法使用 “%1”：%2").arg(name, FileAccess::userReason(errno));
  }
  if (S_ISLNK(st.st_mode)) return QStringLiteral("“%1” 是符号链接，不是文件夹").arg(name);
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("“%1” 不是文件夹").arg(name);
  return {};
}

// Makes the extension folder when missing; empty when it is a real folder.
QString prepareFolder(const QString& resultFolder, const QString& name) {
  const QByteArray path = QFile::encodeName(join(resultFolder, name));
  if (!taken(join(resultFolder, name))) {
    std::error_code ec;  // a result folder named by the caller may still be missing
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(resultFolder).toStdString()), ec);
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
      return QStringLiteral("无法创建文件夹 “%1”：%2").arg(name, FileAccess::folderWriteRefusal(resultFolder, errno));
  }
  return refusalOf(resultFolder, name);
}

}  // namespace

QString unknownFolderName() { return QStringLiteral("UNKNOWN"); }

QString folderNameFor(const QString& fileName) {
  const QString ext = extensionOf(fileName);
  return ext.isEmpty() ? unknownFolderName() : ext.toUpper();
}

QString freeDestination(const QString& folder, const QString& fileName) {
  Blocking::assertAllowed("SplitTool: a free name found");
  const QString plain = join(folder, fileName);
  if (!taken(plain)) return plain;
  const QString ext = extensionOf(fileName);
  const QString base = ext.isEmpty() ? fileName : fileName.left(fileName.size() - ext.size() - 1);
  const QString suffix = ext.isEmpty() ? QString() : QLatin1Char('.') + ext;
  for (int n = 1; n <= 9999; ++n) {
    const QString candidate = join(folder, base + QLatin1Char('_') + QString::number(n) + suffix);
    if (!taken(candidate)) return candidate;
  }
  return {};
}

Result run(const QString& sourceFolder, const QString& targetFolder, const Progress& progress) {
  Blocking::assertAllowed("SplitTool::run");
  Result result;
  result.sourceFolder = sourceFolder;
  result.resultFolder = targetFolder.isEmpty() ? sourceFolder : targetFolder;

  // Only what the file system calls a file moves: folders (earlier extension
  // folders included), links to folders and links to nothing stay.
  using FolderListing::Kind;
  const FolderListing::Listing listing = FolderListing::list(sourceFolder, {Kind::file | Kind::other, true, true});
  if (!listing.ok()) {
    result.error = listing.errorText();
    return result;
  }
  QStringList files;
  QSet<qsizetype> undecodable;  // positions in `files` of names that are not valid UTF-8: no path reaches them
  for (const FolderListing::Entry& entry : listing.entries) {
    const QString& name = entry.name;
    // Hidden entries belong to the folder, not to the shoot (index files,
    // channel settings, copies in progress).
    if (name.startsWith(QLatin1Char('.'))) {
      ++result.keptHidden;
      continue;
    }
    if (!entry.nameDecodes()) undecodable.insert(files.size());
    files << name;
  }
  result.listed = int(files.size());

  // A link or a file where an extension folder goes stops the run before
  // anything moves, whichever file would have needed it first.
  QStringList folderNames;
  for (qsizetype i = 0; i < files.size(); ++i)
    if (!undecodable.contains(i) && !folderNames.contains(folderNameFor(files[i])))
      folderNames << folderNameFor(files[i]);
  for (const QString& folderName : std::as_const(folderNames)) {
    result.error = refusalOf(result.resultFolder, folderName);
    if (!result.ok()) return result;
  }

  // Extension folder -> why it cannot take files (empty: ready).
  QHash<QString, QString> folders;
  // A card's labels: written once for the run, each extension folder's
  // ahead of its first move.
  FileTags::Batch labels;
  const FileAccess::Volume volume = FileAccess::volumeOf(sourceFolder);
  const auto prepare = [&](const QString& folderName) {
    const QString why = prepareFolder(result.resultFolder, folderName);
    if (!why.isEmpty()) return why;
    std::vector<std::pair<QString, QString>> moves;
    for (qsizetype i = 0; i < files.size(); ++i)
      if (!undecodable.contains(i) && folderNameFor(files[i]) == folderName)
        moves.emplace_back(join(sourceFolder, files[i]), join(join(result.resultFolder, folderName), files[i]));
    labels.plan(moves);
    return why;
  };
  const auto move = [&volume](const QString& source, const QString& target, QString& error) {
    int code = 0;
    if (FileAccess::moveNoReplace(source, target, nullptr, &code)) return true;
    // The folder left or the one entered, whichever refuses.
    const QString from = QFileInfo(source).absolutePath();
    const bool sourceRefuses = FileAccess::writeCheck(from).block != FileAccess::WriteBlock::none;
    error = FileAccess::folderWriteRefusal(sourceRefuses ? from : QFileInfo(target).absolutePath(), code, volume);
    return false;
  };
  int handled = 0;
  for (qsizetype i = 0; i < files.size(); ++i) {
    const QString& name = files[i];
    const QString folderName = folderNameFor(name);
    const QString folder = join(result.resultFolder, folderName);
    QString error;
    if (undecodable.contains(i)) {
      error = FolderLoad::notUtf8Reason();
    } else {
      auto known = folders.find(folderName);
      if (known == folders.end()) known = folders.insert(folderName, prepare(folderName));
      error = known.value();
    }
    bool moved = false;
    if (error.isEmpty()) {
      const QString source = join(sourceFolder, name);
      // The plain name first: the move itself refuses a taken name, and
      // only then is a free one looked for.
      const QString plain = join(folder, name);
      moved = move(source, plain, error);
      for (int attempt = 0; attempt < 3 && !moved && taken(plain); ++attempt) {
        const QString destination = freeDestination(folder, name);
        if (destination.isEmpty()) {
          error = FileAccess::userReason(EEXIST);
          break;
        }
        moved = move(source, destination, error);
        if (!moved && !taken(destination)) break;
      }
    }
    if (moved) {
      ++result.moved;
    } else {
      ++result.failed;
      result.reason.note(error);
      result.messages << name + QStringLiteral(" → ") + folderName + QStringLiteral(": ") + error;
    }
    ++handled;
    if (progress) progress(handled, result.listed);
  }
  result.labels = FileTags::straysText(labels.finish());
  return result;
}

namespace {
QString failuresText(const Result& result) {
  return QStringLiteral("%1 个文件未能移动，").arg(result.failed) + result.reason.text(result.failed);
}
// The labels that could not follow, after a run that moved files.
QString withLabels(const QString& text, const Result& result) {
  return result.labels.isEmpty() ? text : text + QStringLiteral("；") + result.labels;
}
}  // namespace

QString statusText(const Result& result) {
  if (result.failedOutright()) return failureText(result);
  if (result.partial())
    return withLabels(QStringLiteral("分割未完成：共处理 %1 个文件，").arg(result.moved) + failuresText(result), result);
  return withLabels(QStringLiteral("分割完成：共处理 %1 个文件").arg(result.moved), result);
}

QString completionText(const Result& result) {
  if (result.failedOutright()) return failureText(result);
  if (result.partial())
    return withLabels(QStringLiteral("分割未完成：共处理 %1 个文件，结果保存在：").arg(result.moved) + result.resultFolder +
                          QStringLiteral("（") + failuresText(result) + QStringLiteral("）"),
                      result);
  return withLabels(QStringLiteral("分割完成：共处理 %1 个文件，结果保存在：").arg(result.moved) + result.resultFolder,
                    result);
}

QString failureText(const Result& result) {
  return QStringLiteral("分割失败：") + (result.ok() ? failuresText(result) : result.error);
}

void runAsync(const QString& sourceFolder, const QString& targetFolder, const QObject* context, Progress progress,
              std::function<void(const Result&)> done) {
  const auto onMain = Background::progressOnMain(context, std::move(progress));
  Background::run(pool(), context,
                          [sourceFolder, targetFolder, onMain] { return run(sourceFolder, targetFolder, onMain); },
                          std::move(done));
}

}  // namespace SplitTool

#include "services/files/TagCopyService.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/TagColor.h"
#include "platform/Blocking.h"
#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/Trash.h"
#include "platform/WorkerPools.h"
#include "services/files/FileDeleteService.h"

namespace {

QString tagCopyLastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p.section(QLatin1Char('/'), -1);
}

QString tagCopyParentOf(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : p.left(slash);
}

QString tagCopyJoined(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Creates the folder (and missing parents); an existing folder is fine.
bool makeTagCopyFolder(const QString& path, QString& error) {
  const QByteArray p = QFile::encodeName(path);
  if (::mkdir(p.constData(), 0777) == 0) return true;
  int err = errno;
  if (err == ENOENT && QDir().mkpath(path)) return true;
  struct stat st {};
  if (::stat(p.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    err = EEXIST;
  }
  error = FileAccess::userReason(err);
  return false;
}

// One file of the copy; "name - reason" when it could not be copied.
std::optional<QString> copyTaggedFile(const QString& name, const QString& sourceFolder, const QString& targetFolder) {
  const auto fail = [&name](const QString& why) { return name + QStringLiteral(" - ") + why; };
  if (!FileDeleteService::isPlainFileName(name)) return fail(QStringLiteral("文件名无效"));
  const QString from = tagCopyJoined(sourceFolder, name);
  const QString to = tagCopyJoined(targetFolder, name);
  if (FileAccess::kindOf(from) == FileAccess::Kind::missing) return fail(FileAccess::userReason(ENOENT));

  bool copied = false;
  if (FileAccess::kindOf(to) != FileAccess::Kind::missing) {
    // An earlier copy of the same picture stays; a different file of that
    // name goes to the Trash, never deleted outright.
    if (FileAccess::sameContents(from, to)) {
      copied = true;
    } else {
      QString why;
      if (!Trash::moveToTrash(to, &why)) return fail(why);
    }
  }
  if (copied) {
    FileTags::fileCopied(from, to);  // a new copy is given the labels by the copy itself
  } else {
    QString why;
    if (!FileAccess::copyFileNoReplace(from, to, &why)) return fail(why);
  }
  return std::nullopt;
}

}  // namespace

QString TagCopyService::targetFolderName(const QString& folderPath, const QString& tag, const QDate& day) {
  QString cleanTag = tag;
  cleanTag.remove(QLatin1Char(' '));
  cleanTag.replace(QLatin1Char('/'), QLatin1Char('_'));
  return tagCopyLastComponent(folderPath) + QLatin1Char('_') + cleanTag + QLatin1Char('_') +
         QLocale::system().toString(day, QStringLiteral("MMdd"));
}

void TagCopyService::copyTaggedFiles(const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
                                     const QString& tag, const QStringList& imageFiles,
                                     const QMap<QString, QStringList>& fileTags, Progress progress,
                                     FileStarted fileStarted, Completion completion) const {
  // A colour label is one label however it is spelled ("红色", "Red"), as the
  // chips count it; any other tag only by its own name.
  const QString colour = labelColourKey(tag);
  const auto sameTag = [&](const QString& t) { return colour.isEmpty() ? t == tag : labelColourKey(t) == colour; };
  QStringList matched;
  for (const QString& name : imageFiles) {
    const auto it = fileTags.constFind(name);
    if (it != fileTags.constEnd() && std::any_of(it->begin(), it->end(), sameTag)) matched << name;
  }
  if (matched.isEmpty()) {
    if (completion) completion(false, QStringLiteral("没有匹配标签的文件"));
    return;
  }
  const int total = int(matched.size());
  // Copies one after another: two into the same new folder would race for names.
  // The folder (its bookmark) is found and the target made there too: a card
  // that answers slowly must not hold the window.
  static QThreadPool* lane = WorkerPools::newSerialPool("TagCopies", WorkerPools::Queued::finish);
  Background::post(lane, [folderPath, bookmarkData, tag, matched, progress, fileStarted, total, completion] {
    copyBesideFolder(folderPath, bookmarkData, tag, matched, progress, fileStarted, total, completion);
  });
}

void TagCopyService::copyBesideFolder(const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
                                      const QString& tag, const QStringList& names, Progress progress,
                                      FileStarted fileStarted, int total, Completion completion) {
  Blocking::assertAllowed("TagCopyService::copyBesideFolder");
  QString source = folderPath;
  if (bookmarkData) {
    if (const auto resolved = Bookmark::resolve(*bookmarkData)) source = resolved->path;
  }
  const QString target = tagCopyJoined(tagCopyParentOf(source), targetFolderName(source, tag, QDate::currentDate()));
  QString error;
  if (!makeTagCopyFolder(target, error)) {
    if (completion) completion(false, QStringLiteral("创建目标目录失败: ") + error);
    return;
  }
  TagCopyService().copyFiles(names, source, target, progress, fileStarted, total, completion);
}

bool TagCopyService::copyTaggedFiles(const QELModeState& state, const QString& tag, Progress progress,
                                     FileStarted fileStarted, Completion completion) const {
  const auto folder = state.originalFolderPath.get();
  if (!folder || folder->isEmpty()) return false;
  copyTaggedFiles(*folder, state.folderBookmarkData.get(), tag, state.imageFiles.get(), state.fileTags.get(),
                  std::move(progress), std::move(fileStarted), std::move(completion));
  return true;
}

void TagCopyService::copyFiles(const QStringList& names, const QString& sourceFolder, const QString& targetFolder,
                               Progress progress, FileStarted fileStarted, int total,
                               Completion completion) const {
  std::optional<QString> failure;
  {
    // A card's labels: the copies' sidecar written once, before the run is told.
    FileTags::Batch labels;
    int done = 0;
    for (const QString& name : names) {
      if (fileStarted) fileStarted(name);
      if (progress) progress(done, total);
      if ((failure = copyTaggedFile(name, sourceFolder, targetFolder))) break;
      ++done;
      if (progress) progress(done, total);
    }
  }
  if (!completion) return;
  if (failure) completion(false, QStringLiteral("拷贝失败: ") + *failure);
  else completion(true, targetFolder);
}

/*
 * Copies the RAW files that have a JPG partner into a RAW_PICK folder beside the JPG folder.
 * analyze() compares the matching keys of both folders and collects the partners; run() takes a
 * list of RAW paths, makes the target folder and brings each file in by copying, skipping or
 * replacing. An older entry of the same name goes to the Trash and is not overwritten. A failure
 * with one file is recorded and the rest go on. matchingKey() and jpgEndings() also serve
 * RawCleanup, so a change there alters which RAW files are offered for the Trash.
 */
#include "tools/RawPick.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/FailureReason.h"
#include "platform/Blocking.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/FolderListing.h"
#include "platform/ImageFormats.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "platform/WorkerPools.h"
#include "platform/Background.h"

namespace fs = std::filesystem;

namespace RawPick {

namespace {

// Goes through the file-system encoding, so std::filesystem gets the name in the same bytes as
// Qt's own file calls.
fs::path toPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

// Picks and clean-ups run one after another: two runs on one folder at once
// would race for the same names.
QThreadPool* pool() {
  static QThreadPool* p = WorkerPools::newSerialPool("raw-tools", WorkerPools::Queued::finish);
  return p;
}

// A file that can't be measured counts as 0, so one that vanishes during the analysis lowers the
// total but doesn't end the run.
qint64 sizeOf(const QString& path) {
  std::error_code ec;
  const auto size = fs::file_size(toPath(path), ec);
  return ec ? 0 : qint64(size);
}

// Compares the files behind the paths, links followed, not the spelling. An error reads as "not
// the same".
bool sameFile(const QString& a, const QString& b) {
  std::error_code ec;
  return fs::equivalent(toPath(a), toPath(b), ec) && !ec;
}

// Puts a copy of `source` at `destination`, where a different entry already
// lies: the copy is complete under a temporary name before the old entry
// goes to the Trash, and it takes the name without replacing anything.
bool replaceWithCopy(const QString& source, const QString& destination, QString* error, QString* reason) {
  // On failure `error` is the full line for the log and `reason` the shorter text for the person.
  // A folder in the way is refused before anything is copied or moved.
  const QFileInfo dest(destination);
  if (FileAccess::kindOf(destination) == FileAccess::Kind::directory) {
    *error = QStringLiteral("a folder has the name %1").arg(destination);
    *reason = FileAccess::userReason(EEXIST);
    return false;
  }
  // The temporary lies in the destination's own folder, so the last step is a move within one
  // folder and the final name appears with complete contents.
  const QString temporary = dest.absolutePath() + QLatin1Char('/') + FileAccess::copyTemporaryName(dest.fileName());
  QString why;
  if (!FileAccess::copyFileNoReplace(source, temporary, &why)) {
    *error = source + QStringLiteral(": ") + why;
    *reason = why;
    return false;
  }
  // Only now, with the new copy complete, does the old entry leave; a failed copy above leaves it
  // in place.
  if (!Trash::moveToTrash(destination, &why)) {
    QFile::remove(temporary);  // our own copy; the source and the old entry stay
    *error = QStringLiteral("%1 could not go to the Trash: %2").arg(destination, why);
    *reason = QStringLiteral("已有的同名文件无法移到回收站：") + why;
    return false;
  }
  // The name is free for a moment after the old entry has gone. If something else takes it
  // meanwhile, this fails and does not overwrite; the old entry then stays in the Trash.
  if (!FileAccess::moveNoReplace(temporary, destination, &why)) {
    QFile::remove(temporary);  // a copy of a source that is still there
    *error = QStringLiteral("%1: %2 (the earlier copy is in the Trash)").arg(destination, why);
    *reason = why;
    return false;
  }
  return true;
}

}  // namespace

QString targetFolderName() { return QStringLiteral("RAW_PICK"); }

// cleanPath drops a trailing slash, which would otherwise make the folder its own parent:
// "/p/jpg/" gives "/p/RAW_PICK". "/jpg" has its only slash at 0 and gives "/RAW_PICK"; a bare
// "jpg" has none and falls back to the current folder.
QString targetFolder(const QString& jpgFolder) {
  QString folder = QDir::cleanPath(jpgFolder);
  const int slash = folder.lastIndexOf(QLatin1Char('/'));
  const QString parent = slash > 0 ? folder.left(slash) : (slash == 0 ? QStringLiteral("/") : QStringLiteral("."));
  return QDir(parent).filePath(targetFolderName());
}

// Both cases are listed because the endings are compared with case respected.
const QStringList& jpgEndings() {
  static const QStringList list{".jpg", ".jpeg", ".JPG", ".JPEG"};
  return list;
}

// Two files are partners when their keys are equal: "/r/IMG_7.CR2" and "img_7.jpg" both give
// "img_7". Only the last extension goes, so "IMG_7.edit.jpg" gives "img_7.edit" and is no partner
// of them. A leading dot is not taken for an extension.
QString matchingKey(const QString& fileNameOrPath) {
  QString name = fileNameOrPath.mid(fileNameOrPath.lastIndexOf(QLatin1Char('/')) + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) name.truncate(dot);
  // Names from some file systems arrive decomposed; compare them composed.
  return name.normalized(QString::NormalizationForm_C).toLower();
}

QStringList listFiles(const QString& folder, const QStringList& endings, bool regularFilesOnly, int* undecodable) {
  const FolderListing::Listing listing = FolderListing::list(folder, FolderListing::everything());
  if (!listing.ok()) return {};  // a part of the folder would pass for all of it
  QStringList out;
  // Keeps a folder given with a trailing slash, the root included, from producing "//" in the
  // paths.
  const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  for (const FolderListing::Entry& entry : listing.entries) {
    const bool kept = std::any_of(endings.begin(), endings.end(),
                                  [&](const QString& ending) { return entry.name.endsWith(ending, Qt::CaseSensitive); });
    if (!kept || (regularFilesOnly && entry.target != FolderListing::Kind::file)) continue;
    // Tested after the ending and kind, so the count covers only files that would have been
    // listed. The lossy text of such a name makes no usable path, so the file is left out.
    if (!entry.nameDecodes()) {
      if (undecodable) ++*undecodable;
      continue;
    }
    out << base + entry.name;
  }
  return out;
}

Analysis analyze(const QString& jpgFolder, const QString& rawFolder) {
  Blocking::assertAllowed("RawPick::analyze");
  Analysis analysis;
  QSet<QString> keys;
  for (const auto& path : listFiles(jpgFolder, jpgEndings(), false, &analysis.undecodable)) keys.insert(matchingKey(path));
  int rawUndecodable = 0;
  const QStringList raws = listFiles(rawFolder, ImageFormats::folderToolRawEndings(), true, &rawUndecodable);
  analysis.undecodable += rawUndecodable;
  // Comes after the RAW listing so that undecodable holds the count of both folders even when
  // there is no JPG to match.
  if (keys.isEmpty()) return analysis;
  for (const auto& path : raws) {
    // Several RAW files may share one key; IMG_1.CR2 and IMG_1.NEF are both taken for a single
    // IMG_1.jpg.
    if (!keys.contains(matchingKey(path))) continue;
    analysis.matchedRawFiles << path;
    analysis.matchedTotalSize += sizeOf(path);
  }
  return analysis;
}

// Each file ends as exactly one of copied, skipped or failed, so the three add up to the number of
// paths given.
Result run(const QString& jpgFolder, const QStringList& rawFiles, const Progress& progress) {
  Blocking::assertAllowed("RawPick::run");
  Result result;
  result.targetFolder = targetFolder(jpgFolder);
  const int total = int(rawFiles.size());
  std::error_code ec;
  // The comma drops the return value and tests ec: create_directories also returns false when the
  // folder already exists, which is no error here.
  if (FileAccess::kindOf(result.targetFolder) == FileAccess::Kind::missing &&
      (fs::create_directories(toPath(result.targetFolder), ec), ec)) {
    const QString line = QStringLiteral("Error creating RAW_PICK: ") + FileAccess::userReason(ec.value());
    Log::line(line);
    result.messages << line;
    // Without a target no file can be copied, so all of them count as failed and the sum still
    // holds.
    result.failed = total;
    result.problem = QStringLiteral("无法创建文件夹 %1：%2").arg(result.targetFolder, FileAccess::userReason(ec.value()));
    return result;
  }
  // A pick killed mid-copy left hidden temporaries in RAW_PICK; picks run
  // one after another, so none of them is live.
  FileAccess::removeStaleTemporaries(result.targetFolder, FileAccess::isCopyTemporaryName);
  FileTags::Batch labels;  // a card's labels, written once for the pick
  FailureReason reasons;
  for (int i = 0; i < total; ++i) {
    const QString& source = rawFiles[i];
    const QString name = QFileInfo(source).fileName();
    const QString destination = QDir(result.targetFolder).filePath(name);
    QString error;
    QString reason;
    bool inTarget = false;
    // The tests run from source to destination: a source that is missing or not a file is refused
    // before the destination is looked at, so an older copy in RAW_PICK isn't sent to the Trash
    // for it.
    if (FileAccess::kindOf(source) == FileAccess::Kind::missing) {
      error = source + QStringLiteral(": no such file");
      reason = FileAccess::userReason(ENOENT);
    } else if (!QFileInfo(source).isFile()) {
      error = source + QStringLiteral(": not a file");
      reason = QStringLiteral("不是文件");
    } else if (FileAccess::kindOf(destination) == FileAccess::Kind::missing) {
      inTarget = FileAccess::copyFileNoReplace(source, destination, &error);
      if (inTarget) {
        ++result.copied;
      } else {
        // Saved before the path is put in front, since the person's text goes without it.
        reason = error;
        error = source + QStringLiteral(": ") + error;
      }
    } else if (sameFile(source, destination)) {
      // The RAW folder is the target (or a link leads there): the file is
      // its own destination and stays as it is.
      inTarget = true;
      ++result.skipped;
      result.messages << QStringLiteral("skipped (its own destination): ") + source;
    } else if (FileAccess::kindOf(destination) == FileAccess::Kind::regularFile &&
               FileAccess::sameContents(source, destination)) {
      // Repeating a pick ends here: an identical copy is left alone, so nothing goes to the Trash
      // and nothing is written again.
      inTarget = true;
      ++result.skipped;
      result.messages << QStringLiteral("skipped (already in RAW_PICK): ") + source;
    } else {
      // What remains is an entry of the same name that isn't an identical regular file; only this
      // branch can send something to the Trash.
      inTarget = replaceWithCopy(source, destination, &error, &reason);
      if (inTarget) ++result.copied;
    }
    if (!inTarget) {
      ++result.failed;
      reasons.note(reason);
      const QString line = QStringLiteral("copy error: ") + error;
      Log::line(line);
      result.messages << line;
      continue;
    }
    // Skipped files report progress as well as copied ones; failed files have already left the
    // loop body through continue.
    if (progress) progress(i + 1, total);
  }
  // Has to follow the last copy, as it closes the batch for the whole pick. Labels that could not
  // follow are told in the messages but do not raise failed or set problem.
  result.labels = FileTags::straysText(labels.finish());
  if (!result.labels.isEmpty()) result.messages << result.labels;
  if (result.failed > 0)
    result.problem = QStringLiteral("%1 个 RAW 文件未能复制到 %2。%3")
                         .arg(result.failed)
                         .arg(result.targetFolder, reasons.text(result.failed));
  return result;
}

void analyzeAsync(const QString& jpgFolder, const QString& rawFolder, const QObject* context,
                  std::function<void(const Analysis&)> done) {
  // Captured by value, since the caller's strings may be gone by the time the worker starts.
  Background::run(pool(), context, [jpgFolder, rawFolder] { return analyze(jpgFolder, rawFolder); },
                            std::move(done));
}

void runAsync(const QString& jpgFolder, const QStringList& rawFiles, const QObject* context, Progress progress,
              std::function<void(const Result&)> done) {
  // run() reports from the worker, so the callback is wrapped for the GUI thread first and the
  // wrapped one is captured.
  const auto onMain = Background::progressOnMain(context, std::move(progress));
  Background::run(pool(), context, [jpgFolder, rawFiles, onMain] { return run(jpgFolder, rawFiles, onMain); },
                          std::move(done));
}

}  // namespace RawPick

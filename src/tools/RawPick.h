#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/BackgroundAnswers.h"

class QObject;

// The RAW pick: copies the RAW files whose base name matches a JPG file of the
// JPG folder into "RAW_PICK" beside the JPG folder. Sources are only read.
// Blocking functions are for workers; the *Async wrappers run them on a
// worker and answer on the GUI thread.
namespace RawPick {

// The target folder's last component.
QString targetFolderName();  // "RAW_PICK"
// The parent folder of `jpgFolder` plus "RAW_PICK".
QString targetFolder(const QString& jpgFolder);

// ".jpg", ".jpeg", ".JPG", ".JPEG" (case-sensitive suffixes).
const QStringList& jpgEndings();

// A file's matching key: the last path component less its last extension,
// lower-cased ("IMG_0001.JPG" -> "img_0001", "photo.edit.jpg" -> "photo.edit").
QString matchingKey(const QString& fileNameOrPath);

// Absolute paths of the entries directly in `folder` whose names end with one
// of `endings` (case-sensitive), in listing order. With `regularFilesOnly`,
// only regular files (a link to a regular file counts). A folder that cannot
// be read, wholly or in part, gives an empty list. Names that are not valid
// UTF-8 (no path reaches them) are left out and counted in `undecodable`.
QStringList listFiles(const QString& folder, const QStringList& endings, bool regularFilesOnly = false,
                      int* undecodable = nullptr);

struct Analysis {
  QStringList matchedRawFiles;  // absolute paths, in RAW listing order
  qint64 matchedTotalSize = 0;  // bytes; an unreadable size counts 0
  int undecodable = 0;          // JPG and RAW files left out of the match: names not valid UTF-8
};
// Matches the RAW files (regular files with a folder-tool RAW ending) of
// `rawFolder` against the JPG files of `jpgFolder`.
Analysis analyze(const QString& jpgFolder, const QString& rawFolder);

struct Result {
  QString targetFolder;
  int copied = 0;   // new copies now in the target
  int skipped = 0;  // nothing to do: the destination is the source itself, or already holds the same bytes
  int failed = 0;   // not copied; each has a line in `messages`
  QStringList messages;  // "copy error: ..." lines, one per failure, plus notes on skips
  QString labels;  // the labels that could not follow to the copies (FileTags::straysText); empty when all did
  // What the person reads when not every file is in the target: the folder
  // and why ("无法创建文件夹 …/RAW_PICK：没有权限"); empty when complete.
  QString problem;
  // Every file is in the target (copied or already there).
  bool complete() const { return failed == 0; }
};

// Called after each file that is now in the target, with its 1-based
// position and the total; a failed file does not call it.
using Progress = Background::Progress;

// Creates the target when missing and copies `rawFiles` into it under their
// own names. Nothing is ever removed before its replacement exists: a copy is
// written under a temporary name; a different file already at the
// destination goes to the Trash only then, and the copy takes its name
// without replacing anything. A destination that is the source itself (the
// RAW folder is the target, or a link leads there) is skipped.
Result run(const QString& jpgFolder, const QStringList& rawFiles, const Progress& progress = {});

// Worker wrappers; `done` and `progress` run on the GUI thread and are
// dropped once `context` is gone. The work itself is never cancelled.
void analyzeAsync(const QString& jpgFolder, const QString& rawFolder, const QObject* context,
                  std::function<void(const Analysis&)> done);
void runAsync(const QString& jpgFolder, const QStringList& rawFiles, const QObject* context, Progress progress,
              std::function<void(const Result&)> done);

}  // namespace RawPick

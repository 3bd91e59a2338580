#pragma once
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/BackgroundAnswers.h"
#include "core/FailureReason.h"

class QObject;

// The split: every file at the top level of a folder moves into a sub-folder
// named after its upper-cased extension ("JPG", "CR3", ...), or "UNKNOWN".
// Hidden entries (the application's own ".idx_rollid",
// ".kelvra_channel_dir.json", copy temporaries) stay where they are. Moves
// never replace anything: a taken name becomes base + "_" + n + extension.
// An extension folder is a real folder directly in the result folder: a
// symbolic link or a file at its name is refused, never followed. A file
// whose name is not valid UTF-8 stays and fails with that reason.
// Blocking functions are for workers; runAsync answers on the GUI thread.
namespace SplitTool {

QString unknownFolderName();  // "UNKNOWN"

// The extension folder of a file name: "IMG_1.jpg" -> "JPG", "notes" -> "UNKNOWN".
QString folderNameFor(const QString& fileName);

// The first free destination for `fileName` in `folder`: the name itself, else
// base + "_" + n + "." + extension as written, n = 1 ... 9999. Empty when all
// are taken.
QString freeDestination(const QString& folder, const QString& fileName);

struct Result {
  QString sourceFolder;
  QString resultFolder;   // where the extension folders are
  int listed = 0;         // files found to split (hidden entries and folders not included)
  int moved = 0;          // files now in their extension folder
  int failed = 0;         // files that stayed in place; each has a line in `messages`
  int keptHidden = 0;     // hidden entries left in place on purpose
  QStringList messages;   // one readable line per failure
  FailureReason reason;   // the first failure's reason and how many share it
  QString error;          // the run stopped: the folder could not be listed
  QString labels;         // the labels that could not follow their files (FileTags::straysText); empty when all did
  bool ok() const { return error.isEmpty(); }
  bool complete() const { return ok() && failed == 0 && labels.isEmpty(); }
  // Nothing moved for a reason: the run stopped, or every move failed.
  bool failedOutright() const { return !ok() || (failed > 0 && moved == 0); }
  // Some files moved, some did not.
  bool partial() const { return ok() && failed > 0 && moved > 0; }
};

// Called after each file with the count handled so far and the total.
using Progress = Background::Progress;

// Moves the top-level files of `sourceFolder` into extension folders inside
// `targetFolder` (the source itself when empty). Whether an entry is a folder
// is asked of the file system.
Result run(const QString& sourceFolder, const QString& targetFolder = {}, const Progress& progress = {});

// Screen texts of a finished run. A run with failures never says "完成"; one
// whose labels could not all follow their files says so after "；".
// "分割完成：共处理 N 个文件"; a partial run "分割未完成：共处理 N 个文件，M 个
// 文件未能移动，" + the reason; a failed one its failureText.
QString statusText(const Result& result);
// "分割完成：共处理 N 个文件，结果保存在：" + folder; a partial run
// "分割未完成：…，结果保存在：" + folder + "（M 个文件未能移动，" + reason + "）".
QString completionText(const Result& result);
// "分割失败：" + error, or "分割失败：M 个文件未能移动，" + the reason.
QString failureText(const Result& result);

// Worker wrapper; `progress` and `done` run on the GUI thread and are dropped
// once `context` is gone. The work itself is never cancelled.
void runAsync(const QString& sourceFolder, const QString& targetFolder, const QObject* context, Progress progress,
              std::function<void(const Result&)> done);

}  // namespace SplitTool

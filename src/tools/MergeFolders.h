#pragma once
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/BackgroundAnswers.h"
#include "core/FailureReason.h"

class QObject;
class QThreadPool;

// The merge: copies every picture below a source folder into one output
// folder, named by a format joining the first sub-folder level with the
// picture's own name. Sources are only read; nothing in the output is ever
// replaced (a taken name gets "-dup-", then "-dup-2", "-dup-3" ...). Copies
// keep the modification time and the user.* xattrs (colour labels travel).
// Hidden files and hidden folders are ignored. Blocking functions are for
// workers; the *Async wrappers answer on the GUI thread.
namespace MergeFolders {

QString defaultNamingFormat();  // "#子文件夹-#文件名"
QString folderToken();          // "#子文件夹"
QString nameToken();            // "#文件名"
QString rootToken();            // "root"
QString mergedSuffix();         // "_MERGED"
QString dupSuffix();            // "-dup-"

// The 17 lower-case picture extensions (jpg ... dng).
const QStringList& allowedImageExtensions();
bool isImageFile(const QString& fileName);  // lower-cased extension in the list

// A format is used only when it is not empty and holds no "/" and no "..".
bool isValidNamingFormat(const QString& format, QString* error = nullptr);

// Sizes in 1024 units: 1023 B, 1.00 KB, 1.50 GB.
QString formatBytes(qint64 bytes);

// The sub-folder token of `file` below `sourceFolder`: the first path
// component relative to the source, or "root" for a file directly in it.
QString subfolderToken(const QString& sourceFolder, const QString& file);
// The copy's file name (no folder): the format with its tokens replaced, plus
// the extension as written. S/A/B/x.JPG -> "A-x.JPG", S/y.jpg -> "root-y.jpg".
QString targetName(const QString& sourceFolder, const QString& file, const QString& format);
// The n-th clash name: 1 -> base + "-dup-" + ext, n >= 2 -> base + "-dup-" + n + ext.
QString clashName(const QString& name, int n);

struct Analysis {
  int subfolderCount = 0;  // distinct folders below the source holding a folder or a picture
  int imageFileCount = 0;  // pictures at every depth
  qint64 totalBytes = 0;
  bool analyzed = false;
  // The first folder or entry below the source that could not be read (a
  // name that is not UTF-8 too), with why: what it holds is not counted,
  // and a merge of this source is refused. Empty when all was read.
  QString unreadable;
};
Analysis analyze(const QString& sourceFolder);

// Pictures below `folder` (hidden entries skipped, linked folders not
// entered), in walk order. Anything below `excludeFolder` is left out.
QStringList collectImageFiles(const QString& folder, const QString& excludeFolder = {});

struct OutputFolder {
  QString path;   // the created folder
  QString error;  // why none was created
  bool ok() const { return error.isEmpty(); }
};
// Creates the source's name + "_MERGED" beside the source, else "_MERGED_2",
// "_MERGED_3" ... (a file of that name counts as taken). A merge into it that
// is refused removes it again while it is empty.
OutputFolder makeOutputFolder(const QString& sourceFolder);

struct Result {
  QString outputFolder;
  int total = 0;         // pictures found
  int copied = 0;        // copies now in the output
  int renamed = 0;       // of those, copies that took a "-dup-" name
  int failed = 0;        // not copied; each has a line in `messages`
  QStringList messages;  // one readable line per failure
  FailureReason reason;  // the first failure's reason (walk order) and how many share it
  QString error;         // the run was refused (naming format, missing folder, output in the source)
  QString labels;        // the labels that could not follow to the copies (FileTags::straysText); empty when all did
  // A refused run took away the empty output folder that was made for it
  // (by the run, or by makeOutputFolder): nothing of the run stays on disk.
  bool outputRemoved = false;
  bool ok() const { return error.isEmpty(); }
  bool complete() const { return ok() && failed == 0 && labels.isEmpty(); }
};

// Called after each file with the count handled so far and the total.
using Progress = Background::Progress;

// "合并完成：" + copied + " 个文件" when every picture was copied. With
// failures it names the reason: "合并未完成：已复制 N 个文件，M 个文件未能复制，"
// + the reason, or "合并失败：M 个文件未能复制，" + the reason when nothing was
// copied; a refused run reads "合并失败：" + error. Labels that could not follow
// to the copies are told after "；".
QString doneText(const Result& result);

// Worker wrappers; callbacks run on the GUI thread and are dropped once
// `context` is gone. The work itself is never cancelled. Merges and output
// folder creations run one after another, in the order asked: the next one
// starts once the previous one's answer is on its way.
//
// runAsync copies the pictures of `sourceFolder` into `outputFolder`. An
// output folder that is the source or lies inside it (by any spelling, links
// resolved) refuses the run. A picture whose name is not valid UTF-8 is not
// copied and says so. Temporaries that an earlier, killed merge left in the
// output folder are removed first (only stale ones). The copies are shared
// with a helper on the copy lane; `done` comes once the last one is over.
void analyzeAsync(const QString& sourceFolder, const QObject* context, std::function<void(const Analysis&)> done);
void makeOutputFolderAsync(const QString& sourceFolder, const QObject* context,
                           std::function<void(const OutputFolder&)> done);
void runAsync(const QString& sourceFolder, const QString& outputFolder, const QString& namingFormat,
              const QObject* context, Progress progress, std::function<void(const Result&)> done);

// The lane of a merge's helper copier (tests occupy it).
QThreadPool* copyHelperLane();

}  // namespace MergeFolders

#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/BackgroundAnswers.h"

class QObject;

// The JPG-RAW clean-up: RAW files of a RAW folder that have no JPG partner
// (same base name, case ignored) in the JPG folder are offered for the Trash.
// Blocking functions are for workers; the *Async wrappers run them on a
// worker and answer on the GUI thread.
namespace RawCleanup {

// Fewer matches than this and the clean is not offered (guards against a
// wrong folder pair emptying a shoot).
constexpr int minimumMatches = 4;

struct Analysis {
  QString jpgFolder;
  QString rawFolder;            // the folder analysed; clean() acts only directly inside it
  QStringList jpgFiles;         // base names of the JPG files, listing order
  QStringList rawFiles;         // full paths of the RAW files (regular files only), listing order
  QStringList matchedFiles;     // JPG base names with at least one RAW partner
  QStringList unmatchedFiles;   // full paths of the RAW files without a partner: the candidates
  qint64 jpgTotalSize = 0;      // every top-level entry of the JPG folder
  qint64 rawTotalSize = 0;      // every top-level entry of the RAW folder
  qint64 matchedTotalSize = 0;  // RAW files with a partner
  qint64 unmatchedTotalSize = 0;
  int undecodable = 0;  // JPG and RAW files left out: names not valid UTF-8, no path reaches them
  bool isAnalyzed = false;

  int candidateCount() const { return int(unmatchedFiles.size()); }
  // The clean is offered: candidates exist and at least minimumMatches JPG files matched.
  bool cleanOffered() const { return !unmatchedFiles.isEmpty() && matchedFiles.size() >= minimumMatches; }
};

// What the screen says instead of offering the clean.
enum class Notice {
  none,            // the clean is offered, or nothing analysed yet
  noMatches,       // "两个文件夹里，没有匹配的内容，请再检查一下"
  fewMatches,      // "匹配数量较少（≤3），为防误删暂不提供清理"
  nothingToClean,  // "未发现可清理的RAW文件"
};
Notice noticeFor(const Analysis& analysis);

// A byte count as the tools show it: megabytes or gigabytes ("12.3 MB").
QString formattedSize(qint64 bytes);

// Lists, matches and sums both folders, writing the analysis log lines.
Analysis analyze(const QString& jpgFolder, const QString& rawFolder);

// The supported-formats log: brands sorted, one line each, then the total.
QStringList supportedFormatsLines();

struct Failure {
  QString path;
  QString reason;
};

struct CleanResult {
  int requested = 0;        // paths given
  int movedCount = 0;       // really in the Trash now
  qint64 movedSize = 0;     // bytes of the moved files
  bool partial = false;     // some were not moved (whatever was moved stays in the Trash)
  QList<Failure> failures;  // each path not moved, with why
  // When some were not moved: how many, the folder and why, for the person.
  QString problem;
  bool success() const { return failures.isEmpty(); }
};

// Called after each file moved, with its 1-based position and the total; a
// file not moved does not call it.
using Progress = Background::Progress;

// Moves the chosen files to the Trash, one at a time. Refused (a failure, not
// moved): a path not directly inside `rawFolder`, anything not a regular file
// (a folder "old.raw"), a name without a folder-tool RAW ending.
CleanResult clean(const QString& rawFolder, const QStringList& files, const Progress& progress = {});

// Worker wrappers; `done` and `progress` run on the GUI thread and are
// dropped once `context` is gone. The work itself is never cancelled.
void analyzeAsync(const QString& jpgFolder, const QString& rawFolder, const QObject* context,
                  std::function<void(const Analysis&)> done);
void cleanAsync(const QString& rawFolder, const QStringList& files, const QObject* context, Progress progress,
                std::function<void(const CleanResult&)> done);

}  // namespace RawCleanup

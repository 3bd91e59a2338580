/*
 * Finds the RAW files that share no matching key with a JPG, and moves chosen files to the Trash.
 * analyze() lists both folders, reduces the names to keys with RawPick::matchingKey and splits the
 * RAW paths into matched and unmatched; noticeFor() reads that Analysis to tell why no clean is
 * offered. clean() takes plain paths and keeps nothing from the analysis, so it checks each path
 * again just before the move, as the folder may have changed in between. The async wrappers queue
 * both on one serial pool, with progress and answers sent back through Background.
 */
#include "tools/RawCleanup.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>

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
#include "tools/ToolPaths.h"
#include "platform/Background.h"
#include "tools/RawPick.h"

namespace RawCleanup {

namespace {

// Built on first use and shared by analyzeAsync and cleanAsync, so an analysis asked for during a
// clean waits its turn instead of reading a half-emptied folder.
QThreadPool* pool() {
  static QThreadPool* p = WorkerPools::newSerialPool("raw-cleanup", WorkerPools::Queued::finish);
  return p;
}

// Cuts only the last extension: "/j/a.b.JPG" gives "a.b". A dot in first place is part of the
// name, so ".jpg" stays ".jpg" and does not become empty.
QString baseName(const QString& path) {
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) name.truncate(dot);
  return name;
}

// The entry itself (a link is not followed), as the file manager reports it.
bool entrySize(const QString& path, qint64* size, QString* error) {
  // lstat measures a link itself, not what it points to. The error text starts with the path,
  // which clean() relies on when it takes the path off again.
  Blocking::assertAllowed("RawCleanup: an entry measured");
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    *error = path + QStringLiteral(": ") + FileAccess::userReason(errno);
    return false;
  }
  *size = qint64(st.st_size);
  return true;
}

// One read of a folder, split for two uses: listFiles needs names that a path can reach,
// folderSize needs every entry whether its name decodes or not.
struct Listing {
  QStringList names;              // the names a path reaches
  QStringList undecodable;        // names that are not valid UTF-8 (their lossy text)
  QList<QByteArray> entries;      // every entry's path as bytes, for sizes
  bool ok = true;
  QString error;
};

Listing listNames(const QString& folder) {
  const FolderListing::Listing listed = FolderListing::list(folder, FolderListing::everything());
  Listing listing;
  const QByteArray base = QFile::encodeName(folder);
  for (const FolderListing::Entry& entry : listed.entries) {
    (entry.nameDecodes() ? listing.names : listing.undecodable) << entry.name;
    // Built from the raw bytes, because the lossy text of an undecodable name would not lead lstat
    // back to the entry.
    listing.entries << base + '/' + entry.rawName;
  }
  // Entries gathered before the error stay in the listing, so a caller must test ok first; a
  // partial list would otherwise pass for the whole folder.
  if (!listed.ok()) {
    listing.ok = false;
    listing.error = folder + QStringLiteral(": ") + listed.errorText();
  }
  return listing;
}

using ToolPaths::join;

// The comparison respects case, so the list of endings has to hold each spelling that should
// match.
bool endsWithAny(const QString& name, const QStringList& endings) {
  return std::any_of(endings.begin(), endings.end(),
                     [&](const QString& ending) { return name.endsWith(ending, Qt::CaseSensitive); });
}

// JPG entries keep every kind (only their names count); RAW entries are
// regular files only, since they may go to the Trash.
QStringList listFiles(const QString& folder, const QStringList& endings, bool regularFilesOnly, int* undecodable) {
  const Listing listing = listNames(folder);
  // An unreadable folder gives an empty list. For the JPG folder that means no matches, so
  // cleanOffered() stays false although every RAW file lands in unmatchedFiles.
  if (!listing.ok) {
    Log::line(QStringLiteral("Error reading directory: ") + listing.error);
    return {};
  }
  for (const auto& name : listing.undecodable)
    if (undecodable && endsWithAny(name, endings)) ++*undecodable;
  QStringList out;
  for (const auto& name : listing.names) {
    if (!endsWithAny(name, endings)) continue;
    const QString path = join(folder, name);
    // The kind is asked for only after the ending has matched, which spares a file access for
    // every other entry.
    if (regularFilesOnly && FileAccess::kindOf(path) != FileAccess::Kind::regularFile) continue;
    out << path;
  }
  return out;
}

// Sums the top-level entries only; a sub-folder adds the size of its own entry, not of what it
// holds. The first entry that can't be measured ends the count, and the sum so far is returned.
qint64 folderSize(const QString& folder) {
  Blocking::assertAllowed("RawCleanup: a folder measured");
  const Listing listing = listNames(folder);
  if (!listing.ok) {
    Log::line(QStringLiteral("Error calculating folder size: ") + listing.error);
    return 0;
  }
  qint64 sum = 0;
  for (const QByteArray& entry : listing.entries) {
    struct stat st {};
    if (::lstat(entry.constData(), &st) != 0) {
      // Saved at once, since building the log text may itself change errno.
      const int err = errno;
      Log::line(QStringLiteral("Error calculating folder size: ") + QFile::decodeName(entry) + QStringLiteral(": ") +
                FileAccess::userReason(err));
      return sum;
    }
    sum += qint64(st.st_size);
  }
  return sum;
}

// A file that can't be measured is logged and adds nothing; the others still count.
qint64 totalSize(const QStringList& files) {
  qint64 sum = 0;
  for (const auto& path : files) {
    qint64 size = 0;
    QString error;
    if (entrySize(path, &size, &error)) sum += size;
    else Log::line(QStringLiteral("Error calculating file size: ") + error);
  }
  return sum;
}

}  // namespace

// Decimal units: 12,345,678 bytes read "12.3 MB" and 1,500,000,000 read "1.50 GB". A small file of
// 40,000 bytes reads "0.0 MB"; "Zero KB" is kept for zero and below.
QString formattedSize(qint64 bytes) {
  if (bytes <= 0) return QStringLiteral("Zero KB");
  if (bytes < 1000LL * 1000 * 1000) return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(double(bytes) / 1e9, 0, 'f', 2);
}

// The order decides the answer: 3 matches give fewMatches even when there is no candidate either.
// Past the size test there are enough matches, so the clean can only be missing for want of
// candidates.
Notice noticeFor(const Analysis& analysis) {
  if (!analysis.isAnalyzed || analysis.cleanOffered()) return Notice::none;
  if (analysis.matchedFiles.isEmpty()) return Notice::noMatches;
  if (analysis.matchedFiles.size() < minimumMatches) return Notice::fewMatches;
  return Notice::nothingToClean;
}

QStringList supportedFormatsLines() {
  QStringList lines{QStringLiteral("=== 支持的RAW格式 ===")};
  auto rows = ImageFormats::folderToolRawEndingsByBrand();
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.brand < b.brand; });
  for (const auto& row : rows) lines << row.brand + QStringLiteral(": ") + row.endings.join(QStringLiteral(", "));
  lines << QStringLiteral("总计: %1 种格式").arg(ImageFormats::folderToolRawEndings().size());
  return lines;
}

// Lists and measures both folders, then matches in two passes: JPG names against RAW keys, then
// RAW files against the keys that were hit.
Analysis analyze(const QString& jpgFolder, const QString& rawFolder) {
  Blocking::assertAllowed("RawCleanup::analyze");
  Analysis a;
  a.jpgFolder = jpgFolder;
  a.rawFolder = rawFolder;
  Log::line(QStringLiteral("=== 开始分析文件夹 ==="));
  Log::line(QStringLiteral("JPG文件夹路径: ") + jpgFolder);
  Log::line(QStringLiteral("RAW文件夹路径: ") + rawFolder);

  const QStringList jpgPaths = listFiles(jpgFolder, RawPick::jpgEndings(), false, &a.undecodable);
  // Appended in step with jpgPaths, so index i means the same file in both; the log loop below
  // depends on it.
  for (const auto& path : jpgPaths) a.jpgFiles << baseName(path);
  a.jpgTotalSize = folderSize(jpgFolder);
  Log::line(QStringLiteral("JPG文件列表 (%1 个):").arg(jpgPaths.size()));
  for (int i = 0; i < jpgPaths.size(); ++i)
    Log::line(QStringLiteral("  [%1] %2 -> %3").arg(i + 1).arg(a.jpgFiles[i], jpgPaths[i]));
  Log::line(QStringLiteral("JPG文件总数: %1, 总大小: %2").arg(jpgPaths.size()).arg(formattedSize(a.jpgTotalSize)));

  a.rawFiles = listFiles(rawFolder, ImageFormats::folderToolRawEndings(), true, &a.undecodable);
  a.rawTotalSize = folderSize(rawFolder);
  Log::line(QStringLiteral("RAW文件列表 (%1 个):").arg(a.rawFiles.size()));
  for (int i = 0; i < a.rawFiles.size(); ++i) {
    const QString& path = a.rawFiles[i];
    Log::line(QStringLiteral("  [%1] %2 (%3) -> %4")
                  .arg(i + 1)
                  .arg(baseName(path), ImageFormats::folderToolRawBrand(QFileInfo(path).fileName()), path));
  }
  Log::line(QStringLiteral("RAW文件总数: %1, 总大小: %2").arg(a.rawFiles.size()).arg(formattedSize(a.rawTotalSize)));
  for (const auto& line : supportedFormatsLines()) Log::line(line);
  Log::line(QStringLiteral("=== 开始文件匹配 ==="));

  QSet<QString> rawKeys;
  for (const auto& path : a.rawFiles) rawKeys.insert(RawPick::matchingKey(path));
  QSet<QString> matchedKeys;
  for (const auto& name : a.jpgFiles) {
    // The names have already lost their extension, and matchingKey cuts at the last dot. The dummy
    // ".x" takes that cut: "a.b" from "a.b.JPG" gives the key "a.b", where without it the key
    // would be "a" and miss "a.b.NEF".
    const QString key = RawPick::matchingKey(name + QStringLiteral(".x"));
    if (!rawKeys.contains(key)) continue;
    a.matchedFiles << name;
    matchedKeys.insert(key);
  }
  QStringList matchedRaw;
  for (const auto& path : a.rawFiles) {
    // Each RAW file lands in exactly one list. One JPG keeps all its partners: IMG_1.jpg holds
    // back both IMG_1.CR2 and IMG_1.NEF.
    if (matchedKeys.contains(RawPick::matchingKey(path))) matchedRaw << path;
    else a.unmatchedFiles << path;
  }
  Log::line(QStringLiteral("=== 匹配结果统计 ==="));
  Log::line(QStringLiteral("匹配的JPG文件: %1 个").arg(a.matchedFiles.size()));
  Log::line(QStringLiteral("匹配的RAW文件: %1 个").arg(matchedKeys.size()));
  Log::line(QStringLiteral("不匹配的RAW文件: %1 个").arg(a.unmatchedFiles.size()));
  a.matchedTotalSize = totalSize(matchedRaw);
  a.unmatchedTotalSize = totalSize(a.unmatchedFiles);
  Log::line(QStringLiteral("匹配文件总大小: ") + formattedSize(a.matchedTotalSize));
  Log::line(QStringLiteral("不匹配文件总大小: ") + formattedSize(a.unmatchedTotalSize));
  Log::line(QStringLiteral("=== 分析完成 ==="));
  a.isAnalyzed = true;
  return a;
}

CleanResult clean(const QString& rawFolder, const QStringList& files, const Progress& progress) {
  Blocking::assertAllowed("RawCleanup::clean");
  CleanResult result;
  result.requested = int(files.size());
  // Resolves links, so the folder and a file's parent compare equal however they are spelled. A
  // folder that doesn't exist gives an empty string.
  const QString folder = QFileInfo(rawFolder).canonicalFilePath();
  FileTags::Batch labels;  // a card's sidecar marks its trashed files' labels once for the run
  FailureReason reasons;
  for (int i = 0; i < files.size(); ++i) {
    const QString& path = files[i];
    const QFileInfo info(path);
    const QString name = info.fileName();
    QString reason;
    QString why;  // in the person's words
    qint64 size = 0;
    // Has to be tested first: a missing parent resolves to an empty string too and would equal an
    // empty folder in the next test.
    if (folder.isEmpty()) {
      reason = rawFolder + QStringLiteral(": the RAW folder is not there");
      why = QStringLiteral("RAW 文件夹已不存在");
    } else if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
               QFileInfo(info.absolutePath()).canonicalFilePath() != folder) {
      reason = path + QStringLiteral(": not directly inside ") + rawFolder;
      why = QStringLiteral("不在所选的 RAW 文件夹中");
    } else if (!ImageFormats::hasFolderToolRawEnding(name)) {
      reason = path + QStringLiteral(": not a RAW file");
      why = QStringLiteral("不是 RAW 文件");
    } else if (FileAccess::kindOf(path) != FileAccess::Kind::regularFile) {
      reason = path + QStringLiteral(": not a regular file");
      why = QStringLiteral("不是普通文件");
    } else if (QString error; !entrySize(path, &size, &error) || !Trash::moveToTrash(path, &error)) {
      // The size is read before the move, while the entry is still at its path, and a failed read
      // skips the move. An error that already starts with the path isn't prefixed again. For the
      // person the path goes: with "/r/a.NEF" the first 8 characters and the 2 of ": " are cut.
      reason = error.startsWith(path) ? error : path + QStringLiteral(": ") + error;
      why = error.startsWith(path + QStringLiteral(": ")) ? error.mid(path.size() + 2) : error;
    }
    // A non-empty reason is the mark of failure. Each branch above puts the path or folder and
    // some text into it, so a failed move counts as failed even if its error text is empty.
    if (!reason.isEmpty()) {
      Log::line(QStringLiteral("Error moving file to trash: ") + reason);
      result.failures << Failure{path, reason};
      reasons.note(why);
      continue;
    }
    ++result.movedCount;
    result.movedSize += size;
    // Reports the position, not the number moved: with three files and the second refused, the
    // calls say 1 of 3 and 3 of 3.
    if (progress) progress(i + 1, result.requested);
  }
  result.partial = !result.failures.isEmpty();
  if (result.partial) {
    const int failed = int(result.failures.size());
    // The folder and the reasons go into one arg() call, which fills both places in a single pass;
    // a folder name containing "%3" is then not taken for a placeholder.
    result.problem = QStringLiteral("%1 个 RAW 文件未能移到回收站（文件夹 %2），仍在原处。%3")
                         .arg(failed)
                         .arg(rawFolder, reasons.text(failed));
  }
  return result;
}

void analyzeAsync(const QString& jpgFolder, const QString& rawFolder, const QObject* context,
                  std::function<void(const Analysis&)> done) {
  // The paths are captured by value, because the work may start after the caller has returned.
  Background::run(pool(), context, [jpgFolder, rawFolder] { return analyze(jpgFolder, rawFolder); },
                            std::move(done));
}

void cleanAsync(const QString& rawFolder, const QStringList& files, const QObject* context, Progress progress,
                std::function<void(const CleanResult&)> done) {
  // clean() calls its progress on the worker, so the callback is wrapped for the GUI thread before
  // it is handed over.
  const auto onMain = Background::progressOnMain(context, std::move(progress));
  Background::run(pool(), context, [rawFolder, files, onMain] { return clean(rawFolder, files, onMain); },
                               std::move(done));
}

}  // namespace RawCleanup

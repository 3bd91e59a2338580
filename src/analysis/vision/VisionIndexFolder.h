#pragma once
#include <QDateTime>
#include <QSet>
#include <QString>
#include <optional>
#include <QStringList>

// Where a folder's analysis files go and how they are named: the `_index`
// folder in the folder's parent (shared by sibling folders), the folder key
// that tells their files apart, and the run stamp.
namespace VisionIndexFolder {

// "<parent>/_index" for the analysed folder path as the caller holds it; a
// trailing "/" does not count as a component ("/a/b" and "/a/b/" give "/a/_index").
QString indexFolderPath(const QString& folderPath);

// Finds or makes a folder the analysis writes into (`_index`, `_XHS` and the
// folders in it). A symbolic link at that name, even to a folder, and a file
// of that name are refused (`refused` true): nothing is ever written into
// another folder through a planted link. False with `error` otherwise.
// `made` gets a ticket for removeIfUnused when this call made the folder,
// else 0.
bool ensureOwnFolder(const QString& path, QString* error, bool* refused = nullptr, quint64* made = nullptr);

// Takes away a folder that ensureOwnFolder made (its `made` ticket) for work
// that then wrote nothing: only while it is empty and no one has asked
// ensureOwnFolder for it since (they may be about to write into it). A
// folder that was there before has no ticket and always stays.
bool removeIfUnused(const QString& path, quint64 made);

// Why `indexFolder`, which is there, cannot take a run's files (another
// user's, a read-only disk): the reason in the person's words, empty when it
// can. Reads the disk.
QString writeRefusal(const QString& indexFolder);
// What the person reads when `what` ("Vision 索引") was not made because
// `indexFolder` could not be made (`existed` false) or, being there, refused
// its files; `reason` from userReason or writeRefusal.
QString unusableMessage(const QString& what, const QString& indexFolder, bool existed, const QString& reason);

// ensureOwnFolder for the `_index` folder of `folderPath`: its path, or nothing.
std::optional<QString> makeIndexFolder(const QString& folderPath, QString* error, bool* refused = nullptr);

// The folder's own name: last path component, trailing "/" ignored.
QString lastPathComponent(const QString& path);

// The run stamp "MMddHHmmss" of a local time.
QString runStamp(const QDateTime& localTime = QDateTime::currentDateTime());
// The stamp of `localTime`, or of the first second after it, for which
// neither an index nor a summary file of `key` is in `indexFolder`: a run
// never writes over a file there (another run's of that second, or one
// another program put under that name).
QString freeRunStamp(const QString& indexFolder, const QString& key, const QDateTime& localTime);

// "vision_index_<stamp>_<key>.json" and "vision_summary_<stamp>_<key>.json".
inline const QString kIndexPrefix = QStringLiteral("vision_index_");
inline const QString kSummaryPrefix = QStringLiteral("vision_summary_");
QString fileName(const QString& prefix, const QString& stamp, const QString& key);

// Sorts file paths newest first by modification time; a path whose time
// cannot be read counts as the distant past; equal times keep their order.
void sortURLsByModificationDateInPlace(QStringList& paths);

// The files of one kind in the index folder, in the order a reader tries
// them: those written for `key` first, then the others, each newest first.
// Hidden entries are skipped; the prefix is compared with its case, the
// ".json" extension without. Empty when the folder cannot be listed.
QStringList candidateFiles(const QString& indexFolder, const QString& prefix, const QString& key);

// Whether an index or summary read back belongs to the folder: its stored
// folder path names the same folder as `folderPath` (FolderPaths::same);
// without one, it shares a file name with `fileNames`.
bool belongsToFolder(const std::optional<QString>& storedFolderPath, const QStringList& storedNames,
                     const QString& folderPath, const QSet<QString>& fileNames);

}  // namespace VisionIndexFolder

// The folder key: the last path component with every code point outside
// [a-zA-Z0-9_-] replaced by "-", lower-cased, "_" and a base-36 hash of the
// whole path. The hash is seeded at random once per process, so the key of a
// folder is stable within a launch and differs after the next one.
QString visionIndexKey(const QString& folderPath);

#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Category folders of a repertoire bundle: the three built-in category lists,
// the creation of the content folders in "Contents/Data" with their manifest
// entries, and the category names a bundle holds.
namespace RepertoireCategories {

enum class InitMode { favour, creating, emoji };

// In the order the modes are offered.
const QList<InitMode>& allModes();
QString rawValue(InitMode mode);                                   // "FAVOUR", "CREATING", "EMOJI"
std::optional<InitMode> modeFromRawValue(const QString& raw);      // exact, case-sensitive
QString resourceFileName(InitMode mode);                           // e.g. "portrait_emoji_category.json"
inline constexpr char kResourceSubfolder[] = "FEATURE/BUNDLE_KELVRA/repertoire";

// A category resource: a UTF-8 JSON array of strings, order and duplicates kept.
std::optional<QStringList> decodeCategoryList(const QByteArray& bytes, QString* error = nullptr);

// A name read back from a bundle (manifest or folder listing) names exactly
// one folder directly in "Contents/Data": not empty, no "/", not "." or "..",
// and not a "fav-" folder (those hold a category's favourites).
bool isSafeCategoryName(const QString& name);

enum class CreateStatus {
  created,
  invalidBundle,         // "无效的 bundle 文件"
  folderFailed,          // "创建文件夹失败: " + description
  manifestUnreadable,    // a manifest exists but cannot be decoded; it is kept as it is
  manifestCreateFailed,  // "创建 manifest 失败"
  manifestUpdateFailed,  // "更新 manifest 失败"
};

struct CreateResult {
  CreateStatus status = CreateStatus::created;
  QString errorMessage;           // empty on success
  QStringList createdCategories;  // folders made (or found), in creation order
  QStringList addedEntries;       // folder entries appended to the manifest
  bool ok() const { return status == CreateStatus::created; }
};

// Creates one content folder per category in "Contents/Data" (ascending
// order; existing folders are kept with their contents) and appends a folder
// entry dated `now` for each one the manifest does not list yet. A missing
// manifest is written anew with only these entries; an existing manifest that
// cannot be decoded stops the creation and stays untouched. Manifest writes
// are atomic, under the manifest's lock, and only over the manifest read
// (KelvraBundleManager::addFolderEntries).
CreateResult createCategoryFolders(const QString& bundlePath, const QSet<QString>& categories,
                                   const QDateTime& now = QDateTime::currentDateTimeUtc());

// createCategoryFolders on a worker; `done` on the GUI thread while `context` lives.
void createCategoryFoldersInBackground(const QString& bundlePath, const QSet<QString>& categories,
                                       const QObject* context, std::function<void(const CreateResult&)> done);

struct LoadedList {
  std::optional<QStringList> list;
  QString errorMessage;  // set when the list could not be loaded
};
// The category resource `fileName` from `resourceFolder`; only when it is not
// there, from `fallbackFolder`. A bundled list that is present but broken is
// reported as such; no other copy stands in for it.
LoadedList loadCategoryFile(const QString& fileName, const QString& resourceFolder, const QString& fallbackFolder);
void loadCategoryFileInBackground(const QString& fileName, const QString& resourceFolder,
                                  const QString& fallbackFolder, const QObject* context,
                                  std::function<void(const LoadedList&)> done);

// The message shown when an existing manifest cannot be decoded.
QString unreadableManifestMessage();

// Category names of a bundle, ascending: the manifest's folder names plus every
// folder directly in "Contents/Data" whose name does not begin with "fav-"
// (hidden entries skipped). Unsafe names from either source are left out, and
// folders whose names are not valid UTF-8 (no path reaches them), counted in
// `undecodable`.
QStringList categoryNames(const QString& bundlePath, int* undecodable = nullptr);

}  // namespace RepertoireCategories

/*
 * Creates category folders inside a bundle's data folder, records them in its manifest, and later
 * reads the category names back from both places. The names to create can come from a JSON string
 * list, which is looked for in a resource folder first and then in a fallback folder. Creation
 * goes from the bundle check to the data folder, the category folders and last the manifest, so an
 * entry is written only for a folder that was made. No state is kept between calls; the background
 * variants run the same blocking functions on separate read and write lanes and pass the result to
 * a callback.
 */
#include "repertoire/RepertoireCategories.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "repertoire/BundlePaths.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireLanes.h"

namespace RepertoireCategories {

namespace {

using BundlePaths::makeFolder;
using BundlePaths::trimmedPath;

QString dataFolder(const QString& bundle) { return bundle + QStringLiteral("/Contents/Data"); }



// A category from a resource may nest ("a/b"), but never climbs out of the data folder.
bool staysInDataFolder(const QString& category) {
  if (category.isEmpty() || category.startsWith(QLatin1Char('/'))) return false;
  const QStringList parts = category.split(QLatin1Char('/'));
  // Whole parts are compared, not substrings: "a/../b" splits into "a", "..", "b" and is refused,
  // while "a..b" passes.
  return std::none_of(parts.cbegin(), parts.cend(),
                      [](const QString& p) { return p == QLatin1String(".") || p == QLatin1String(".."); });
}

// Code-point order after canonical decomposition.
bool lessByCodePoints(const QString& a, const QString& b) {
  // QString's own order compares UTF-16 units, which puts U+1F600 (first unit D83D) before U+FF01.
  // Compared as UTF-32, 1F600 comes after FF01.
  const auto ua = a.normalized(QString::NormalizationForm_D).toUcs4();
  const auto ub = b.normalized(QString::NormalizationForm_D).toUcs4();
  if (ua != ub) return std::lexicographical_compare(ua.cbegin(), ua.cend(), ub.cbegin(), ub.cend());
  // Two spellings with the same decomposition, such as a precomposed "é" and "e" plus a combining
  // accent, tie above. The raw comparison still gives them a fixed order, so the sort doesn't
  // depend on how the set iterates.
  return a < b;
}

}  // namespace

const QList<InitMode>& allModes() {
  // modeFromRawValue searches this list, so a mode left out here could not be found from its raw
  // value.
  static const QList<InitMode> modes{InitMode::favour, InitMode::creating, InitMode::emoji};
  return modes;
}

QString rawValue(InitMode mode) {
  switch (mode) {
    case InitMode::favour: return QStringLiteral("FAVOUR");
    case InitMode::creating: return QStringLiteral("CREATING");
    case InitMode::emoji: return QStringLiteral("EMOJI");
  }
  return {};
}

// Runs rawValue in reverse, so the two directions cannot disagree. The match is exact: "EMOJI" is
// found, "emoji" gives nothing.
std::optional<InitMode> modeFromRawValue(const QString& raw) {
  for (InitMode mode : allModes())
    if (rawValue(mode) == raw) return mode;
  return std::nullopt;
}

QString resourceFileName(InitMode mode) {
  switch (mode) {
    case InitMode::favour: return QStringLiteral("portrait_typing_favour_category.json");
    case InitMode::creating: return QStringLiteral("portrait_typing_creating_category.json");
    case InitMode::emoji: return QStringLiteral("portrait_emoji_category.json");
  }
  return {};
}

// All or nothing: ["a", 1] yields no list, not just "a". An empty array is a success with an empty
// list, so callers must tell that apart from nullopt. Order and duplicates are kept, and `error`
// is untouched on success.
std::optional<QStringList> decodeCategoryList(const QByteArray& bytes, QString* error) {
  QString scratch;
  QString& err = error ? *error : scratch;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    err = QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
    return std::nullopt;
  }
  if (!doc.isArray()) {
    err = QStringLiteral("The data couldn’t be read because it isn’t in the correct format. "
                         "(Expected to decode Array but found a dictionary instead.)");
    return std::nullopt;
  }
  QStringList list;
  for (const QJsonValue& value : doc.array()) {
    if (!value.isString()) {
      err = QStringLiteral("The data couldn’t be read because it isn’t in the correct format. "
                           "(Expected to decode String but found another value instead.)");
      return std::nullopt;
    }
    list.append(value.toString());
  }
  return list;
}

// Stricter than staysInDataFolder, which lets nested names through: "a/b" can be created as a
// folder, but categoryNames will not list it.
bool isSafeCategoryName(const QString& name) {
  // "fav-…" is a category's favourites folder, never a category of its own.
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..") && !name.startsWith(QLatin1String("fav-"));
}

QString unreadableManifestMessage() { return QStringLiteral("读取 manifest 失败，原文件未改动"); }

CreateResult createCategoryFolders(const QString& bundlePathIn, const QSet<QString>& categories, const QDateTime& now) {
  CreateResult result;
  // An empty set returns the default result before the bundle is even checked.
  if (categories.isEmpty()) return result;
  const QString bundlePath = trimmedPath(bundlePathIn);
  auto& manager = KelvraBundleManager::shared();

  // Keeps what `result` has gathered so far. Nothing is rolled back, so after a failure
  // createdCategories still tells which folders were handled.
  auto fail = [&](CreateStatus status, const QString& message) {
    result.status = status;
    result.errorMessage = message;
    return result;
  };

  if (!manager.isBundle(bundlePath)) return fail(CreateStatus::invalidBundle, QStringLiteral("无效的 bundle 文件"));

  QString error;
  const QString data = dataFolder(bundlePath);
  if (!makeFolder(data, &error)) return fail(CreateStatus::folderFailed, QStringLiteral("创建文件夹失败: ") + error);

  QStringList sorted(categories.cbegin(), categories.cend());
  // Set iteration order is arbitrary; sorting fixes the order of creation and of the manifest
  // entries.
  std::sort(sorted.begin(), sorted.end(), lessByCodePoints);
  for (const QString& category : sorted) {
    // Names are checked as they are reached, not up front: with "a" and "b/..", the folder "a" is
    // made before the second name fails the call.
    if (!staysInDataFolder(category)) {
      error = QStringLiteral("分类名称“%1”不能用作文件夹名称").arg(category);
      return fail(CreateStatus::folderFailed, QStringLiteral("创建文件夹失败: ") + error);
    }
    if (!makeFolder(data + QLatin1Char('/') + category, &error))
      return fail(CreateStatus::folderFailed, QStringLiteral("创建文件夹失败: ") + error);
    result.createdCategories.append(category);
  }

  // Only a missing manifest may be written anew, so a damaged one is never
  // replaced by a list of only these folders; what other programs wrote in
  // one stays.
  QList<KelvraBundleManager::BundleManifest::FolderEntry> entries;
  // A nested "a/b" is stored whole as both name and path, and one call's entries share a single
  // date.
  for (const QString& category : result.createdCategories) entries.append({category, category, now});
  bool created = false;
  QString refusal;
  // Names the manifest already lists are skipped, so addedEntries can be shorter than
  // createdCategories.
  switch (manager.addFolderEntries(bundlePath, entries, &result.addedEntries, &created, &refusal)) {
    case KelvraBundleManager::AddFolders::added:
      return result;
    case KelvraBundleManager::AddFolders::unreadable:
      return fail(CreateStatus::manifestUnreadable, unreadableManifestMessage());
    case KelvraBundleManager::AddFolders::writeFailed:
      break;
  }
  // The manifest write failed, so no entry may be reported as added; createdCategories stays
  // because those folders are on disk.
  result.addedEntries.clear();
  const QString because = refusal.isEmpty() ? QString() : QStringLiteral("：") + refusal;
  return created ? fail(CreateStatus::manifestCreateFailed, QStringLiteral("创建 manifest 失败") + because)
                 : fail(CreateStatus::manifestUpdateFailed, QStringLiteral("更新 manifest 失败") + because);
}

// Merges manifest names with folders found on disk, the set dropping duplicates. `undecodable`
// counts disk folders only.
QStringList categoryNames(const QString& bundlePathIn, int* undecodable) {
  if (undecodable) *undecodable = 0;
  const QString bundlePath = trimmedPath(bundlePathIn);
  // A category is a real folder of the bundle: one behind a symbolic link
  // (or a linked data folder) lies elsewhere and is not offered.
  // Without a data folder the manifest alone names them.
  const auto data = BundlePaths::realDataFolder(bundlePath);
  // Demands a real Contents folder and a Data that is plainly missing. If Data is absent for
  // another reason, such as being a link itself, the manifest's names are not trusted alone.
  const bool noData = !data &&
                      FileAccess::kindOf(bundlePath + QStringLiteral("/Contents")) == FileAccess::Kind::directory &&
                      FileAccess::kindOf(dataFolder(bundlePath)) == FileAccess::Kind::missing;
  auto linked = [&](const QString& name) {
    // Without a usable data folder this answers for every name at once: keep all when Data is
    // missing, drop all otherwise.
    if (!data) return !noData;
    // Only a link is turned away; a manifest name with no folder on disk is still listed.
    return FileAccess::kindOf(*data + QLatin1Char('/') + name) == FileAccess::Kind::symlink;
  };
  QSet<QString> names;
  if (const auto manifest = KelvraBundleManager::shared().readManifest(bundlePath)) {
    for (const auto& folder : manifest->folders)
      if (isSafeCategoryName(folder.name) && !linked(folder.name)) names.insert(folder.name);
  }
  if (data) {
    const FolderListing::Listing listing =
        FolderListing::list(*data, {unsigned(FolderListing::Kind::folder), false, false});
    for (const FolderListing::Entry& entry : listing.entries) {
      if (!entry.nameDecodes()) {
        if (undecodable && !entry.name.startsWith(QLatin1String("fav-"))) ++*undecodable;
        continue;
      }
      if (isSafeCategoryName(entry.name)) names.insert(entry.name);
    }
  }
  QStringList sorted(names.cbegin(), names.cend());
  // Plain QString order, which can differ from the lessByCodePoints order used at creation.
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

void createCategoryFoldersInBackground(const QString& bundlePath, const QSet<QString>& categories,
                                       const QObject* context, std::function<void(const CreateResult&)> done) {
  // Arguments are captured by value because the job may outlive the call; `now` takes its default
  // when the job runs, not when it is queued.
  Background::run(
      RepertoireLanes::writes(), context, [bundlePath, categories] { return createCategoryFolders(bundlePath, categories); },
      std::move(done));
}

LoadedList loadCategoryFile(const QString& fileName, const QString& resourceFolder, const QString& fallbackFolder) {
  Blocking::assertAllowed("RepertoireCategories: a category file read");
  QFile resource(resourceFolder + QLatin1Char('/') + fileName);
  // An existing resource file settles the outcome: if it can't be opened or decoded, that error is
  // returned and the fallback is not tried.
  if (resource.exists()) {
    QString error;
    if (!resource.open(QIODevice::ReadOnly)) {
      error = resource.errorString();
    } else if (auto list = decodeCategoryList(resource.readAll(), &error)) {
      return {list, {}};
    }
    return {std::nullopt, QStringLiteral("解析 ") + fileName + QStringLiteral(" 失败: ") + error};
  }
  // An empty folder would turn the path into "/" plus the file name, at the file system's root. A
  // fallback that fails to open or decode ends in the general message below, without its own
  // reason.
  if (!fallbackFolder.isEmpty()) {
    QFile file(fallbackFolder + QLatin1Char('/') + fileName);
    if (file.open(QIODevice::ReadOnly))
      if (auto list = decodeCategoryList(file.readAll())) return {list, {}};
  }
  return {std::nullopt, QStringLiteral("无法加载 ") + fileName};
}

void loadCategoryFileInBackground(const QString& fileName, const QString& resourceFolder,
                                  const QString& fallbackFolder, const QObject* context,
                                  std::function<void(const LoadedList&)> done) {
  Background::run(
      RepertoireLanes::reads(), context,
      [fileName, resourceFolder, fallbackFolder] { return loadCategoryFile(fileName, resourceFolder, fallbackFolder); },
      std::move(done));
}

}  // namespace RepertoireCategories

/*
 * Checks how categories are named, decoded and created inside a bundle, working on real folders in
 * a temporary directory. The creation tests follow one path: make a bundle, bring its manifest or
 * Data folder into a chosen state, run createCategoryFolders with a fixed date, then compare the
 * returned status and what is on disk. Manifests are read back as raw bytes where the exact text
 * or an untouched file matters, and through the shared KelvraBundleManager where only the entries
 * matter. The refusal tests take a copy of the manifest before the call, since a refused creation
 * has to leave it byte for byte as it was.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireCategories.h"

namespace {

using namespace RepertoireCategories;

// A file that cannot be opened gives empty bytes instead of a failure, so here a missing file and
// an empty one compare equal.
QByteArray repertoireCategoriesReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for writing does not create folders, so the parents are made first. The ASSERT leaves
// only this helper: the calling test is marked failed but runs on.
void repertoireCategoriesWriteAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// ASSERT needs a function that returns void, so a failed creation is recorded with EXPECT and the
// path is returned all the same.
QString repertoireCategoriesNewBundle(const QString& name = QStringLiteral("Cats.kelvra")) {
  const QString path = TestSupport::makeTempDir() + QLatin1Char('/') + name;
  EXPECT_TRUE(KelvraBundleManager::shared().createBundle(path).has_value());
  return path;
}

QString manifestPath(const QString& bundle) { return bundle + "/Contents/Manifest.json"; }
QString dataPath(const QString& bundle) { return bundle + "/Contents/Data"; }

// Fixed and in UTC, so the dates written to a manifest do not depend on the clock or the time zone
// of the machine.
const QDateTime kNewYear2025 = QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());

}  // namespace

// Raw values match exactly: lower-case "favour" and "EMOJI " with its trailing blank give no mode,
// as does the empty string.
TEST(RepertoireCategories, ModesAndTheirRawValues) {
  ASSERT_EQ(allModes().size(), 3);
  EXPECT_EQ(rawValue(InitMode::favour), "FAVOUR");
  EXPECT_EQ(rawValue(InitMode::creating), "CREATING");
  EXPECT_EQ(rawValue(InitMode::emoji), "EMOJI");
  EXPECT_EQ(resourceFileName(InitMode::favour), "portrait_typing_favour_category.json");
  EXPECT_EQ(resourceFileName(InitMode::creating), "portrait_typing_creating_category.json");
  EXPECT_EQ(resourceFileName(InitMode::emoji), "portrait_emoji_category.json");
  const struct {
    const char* raw;
    std::optional<InitMode> mode;
  } cases[] = {{"FAVOUR", InitMode::favour}, {"CREATING", InitMode::creating}, {"EMOJI", InitMode::emoji},
               {"favour", std::nullopt},     {"", std::nullopt},                {"EMOJI ", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(modeFromRawValue(c.raw), c.mode) << c.raw;
}

// An empty array is a valid, empty list and differs from nullopt, which means refused. Order and
// duplicates survive ("人像" stays twice), and a single number among the strings refuses the whole
// array.
TEST(RepertoireCategories, DecodesOnlyArraysOfStrings) {
  const struct {
    const char* json;
    std::optional<QStringList> list;
  } cases[] = {
      {R"(["人像","街拍","人像"])", QStringList{"人像", "街拍", "人像"}},
      {"[]", QStringList{}},
      {R"({"categories":["a"]})", std::nullopt},
      {R"(["a",1])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_EQ(decodeCategoryList(QByteArray(c.json), &error), c.list) << c.json;
    if (!c.list) { EXPECT_FALSE(error.isEmpty()) << c.json; }
  }
}

TEST(RepertoireCategories, MissingManifestIsWrittenWithOnlyTheNewFoldersDatedInReferenceSeconds) {
  const QString bundle = repertoireCategoriesNewBundle();
  // The ASSERT also shows that a new bundle comes with a manifest; without this removal the test
  // would take the path for an existing one.
  ASSERT_TRUE(QFile::remove(manifestPath(bundle)));

  const auto result = createCategoryFolders(bundle, {"PORTRAIT"}, kNewYear2025);
  ASSERT_TRUE(result.ok()) << result.errorMessage.toStdString();
  EXPECT_TRUE(QFileInfo(dataPath(bundle) + "/PORTRAIT").isDir());
  // Only the named folder is made; its "fav-" counterpart is not created along with it.
  EXPECT_FALSE(QFileInfo::exists(dataPath(bundle) + "/fav-PORTRAIT"));

  // 2025-01-01T00:00:00Z is 757382400 s after 2001-01-01T00:00:00Z.
  const QByteArray bytes = repertoireCategoriesReadAll(manifestPath(bundle));
  // The raw text is searched because parsing would hide how the number is written. 2001 to 2025 is
  // 24 years with 6 leap days: 8766 days times 86400 gives 757382400, written as a plain integer.
  EXPECT_TRUE(bytes.contains("\"createdDate\":757382400")) << bytes.constData();
  const QJsonObject expected = QJsonDocument::fromJson(
      R"({"files":[],"folders":[{"name":"PORTRAIT","path":"PORTRAIT","createdDate":757382400}]})").object();
  // Comparing parsed objects ignores the order of the keys, but an extra or missing key still
  // fails.
  EXPECT_EQ(QJsonDocument::fromJson(bytes).object(), expected) << bytes.constData();
}

TEST(RepertoireCategories, NewManifestListsCategoriesInAscendingOrder) {
  const QString bundle = repertoireCategoriesNewBundle();
  ASSERT_TRUE(QFile::remove(manifestPath(bundle)));
  // Passed in an order that is not sorted, so both the returned list and the manifest have to be
  // sorted by the call itself.
  const auto result = createCategoryFolders(bundle, {"Street", "Portrait", "Animals"}, kNewYear2025);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.createdCategories, (QStringList{"Animals", "Portrait", "Street"}));
  const auto manifest = KelvraBundleManager::shared().readManifest(bundle);
  ASSERT_TRUE(manifest.has_value());
  QStringList names;
  for (const auto& f : manifest->folders) names << f.name;
  EXPECT_EQ(names, (QStringList{"Animals", "Portrait", "Street"}));
  EXPECT_TRUE(manifest->files.isEmpty());
}

TEST(RepertoireCategories, ExistingManifestGainsOnlyMissingEntriesAndKeepsEverythingElse) {
  const QString bundle = repertoireCategoriesNewBundle();
  auto& manager = KelvraBundleManager::shared();
  KelvraBundleManager::BundleManifest before;
  before.files.append({"a.jpg", "x/a.jpg", 12, kNewYear2025.addDays(-3), kNewYear2025.addDays(-2), std::nullopt});
  before.folders.append({"Street", "Street", kNewYear2025.addDays(-10)});
  ASSERT_TRUE(manager.updateManifest(before, bundle));
  // On disk but not in the manifest, with a file that must stay.
  repertoireCategoriesWriteAll(dataPath(bundle) + "/Portrait/kept.jpg", "keep");
  const QByteArray info = repertoireCategoriesReadAll(bundle + "/Contents/Info.plist");

  const auto result = createCategoryFolders(bundle, {"Street", "Portrait"}, kNewYear2025);
  ASSERT_TRUE(result.ok()) << result.errorMessage.toStdString();
  // What counts as added is the manifest entry, not the folder: Portrait is reported although its
  // folder was already there.
  EXPECT_EQ(result.addedEntries, QStringList{"Portrait"});
  const auto after = manager.readManifest(bundle);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->files, before.files);
  ASSERT_EQ(after->folders.size(), 2);
  EXPECT_EQ(after->folders[0], before.folders[0]);
  // The new entry carries the date passed to the call, not the age of the folder found on disk.
  EXPECT_EQ(after->folders[1], (KelvraBundleManager::BundleManifest::FolderEntry{"Portrait", "Portrait", kNewYear2025}));
  EXPECT_EQ(repertoireCategoriesReadAll(dataPath(bundle) + "/Portrait/kept.jpg"), "keep");
  EXPECT_EQ(repertoireCategoriesReadAll(bundle + "/Contents/Info.plist"), info);

  // A second run finds everything listed and adds nothing.
  const auto again = createCategoryFolders(bundle, {"Street", "Portrait"}, kNewYear2025.addDays(1));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.addedEntries.isEmpty());
  EXPECT_EQ(manager.readManifest(bundle)->folders, after->folders);
}

TEST(RepertoireCategories, UndecodableManifestIsKeptAndStopsTheCreation) {
  // In order: text that is not JSON, an object without "folders", an array at the top level, a
  // folder entry with only a name, and an empty file. The empty file counts as damaged, not as
  // missing, so it is not replaced by a new manifest.
  const char* damaged[] = {"not json", R"({"files":[]})", "[]", R"({"files":[],"folders":[{"name":"A"}]})", ""};
  for (const char* bytes : damaged) {
    const QString bundle = repertoireCategoriesNewBundle();
    repertoireCategoriesWriteAll(manifestPath(bundle), QByteArray(bytes));
    const auto result = createCategoryFolders(bundle, {"PORTRAIT"}, kNewYear2025);
    EXPECT_EQ(result.status, CreateStatus::manifestUnreadable) << bytes;
    EXPECT_EQ(result.errorMessage, unreadableManifestMessage());
    EXPECT_EQ(repertoireCategoriesReadAll(manifestPath(bundle)), QByteArray(bytes)) << bytes;
    // QDir::Hidden brings in dot files, so a lock or temporary file left in Contents would show
    // up. Folders are filtered out, and QDir sorts by name by default, which fixes the order
    // expected below.
    const QStringList leftovers = QDir(bundle + "/Contents").entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, (QStringList{"Info.plist", "Manifest.json"})) << bytes;
  }
}

TEST(RepertoireCategories, ManifestBehindALinkIsNotWrittenThrough) {
  const QString bundle = repertoireCategoriesNewBundle();
  const QString elsewhere = TestSupport::makeTempDir() + "/other.json";
  // The target holds a well-formed manifest, so the refusal comes from the link and not from the
  // content behind it.
  repertoireCategoriesWriteAll(elsewhere, KelvraBundleManager::BundleManifest().toJson());
  ASSERT_TRUE(QFile::remove(manifestPath(bundle)));
  ASSERT_TRUE(QFile::link(elsewhere, manifestPath(bundle)));
  const QByteArray before = repertoireCategoriesReadAll(elsewhere);

  const auto result = createCategoryFolders(bundle, {"PORTRAIT"}, kNewYear2025);
  EXPECT_EQ(result.status, CreateStatus::manifestUpdateFailed);
  EXPECT_EQ(result.errorMessage, "更新 manifest 失败");
  // Writing through the link would have added PORTRAIT to this outside file.
  EXPECT_EQ(repertoireCategoriesReadAll(elsewhere), before);
}

// A folder at the manifest's lock name: the lock cannot be taken, so the
// manifest is not written, and the message names the lock file and why.
TEST(RepertoireCategories, AManifestWhoseLockCannotBeTakenIsNotWrittenAndSaysWhy) {
  const QString bundle = repertoireCategoriesNewBundle();
  const QString lock = bundle + "/Contents/.Manifest.json.lock";
  ASSERT_TRUE(QDir().mkpath(lock));
  const QByteArray before = repertoireCategoriesReadAll(manifestPath(bundle));

  const auto result = createCategoryFolders(bundle, {"PORTRAIT"}, kNewYear2025);
  EXPECT_EQ(result.status, CreateStatus::manifestUpdateFailed);
  EXPECT_EQ(result.errorMessage, "更新 manifest 失败：无法锁定 " + lock + "：该位置已有同名文件夹");
  EXPECT_EQ(repertoireCategoriesReadAll(manifestPath(bundle)), before);
  // The folder in the way is not removed to free the lock's name.
  EXPECT_TRUE(QFileInfo(lock).isDir());
}

TEST(RepertoireCategories, RefusedBundlesAndNamesWriteNothingToTheManifest) {
  const QString plain = TestSupport::makeTempDir() + "/NotABundle";
  // A Contents folder alone does not make a bundle. The refusal comes before any folder is made,
  // so no Data folder appears either.
  QDir().mkpath(plain + "/Contents");
  const auto invalid = createCategoryFolders(plain, {"PORTRAIT"}, kNewYear2025);
  EXPECT_EQ(invalid.status, CreateStatus::invalidBundle);
  EXPECT_EQ(invalid.errorMessage, "无效的 bundle 文件");
  EXPECT_FALSE(QFileInfo::exists(plain + "/Contents/Data"));

  // A slash as such is no reason for refusal, as nested categories use it. These names are the dot
  // names, paths with a ".." step and an absolute path; "a/../../b" goes one level down and two
  // up, so it would end outside the data folder.
  for (const char* bad : {"..", ".", "../Escape", "a/../../b", "/abs"}) {
    const QString bundle = repertoireCategoriesNewBundle();
    const QByteArray before = repertoireCategoriesReadAll(manifestPath(bundle));
    const auto result = createCategoryFolders(bundle, {QString::fromUtf8(bad)}, kNewYear2025);
    EXPECT_EQ(result.status, CreateStatus::folderFailed) << bad;
    EXPECT_TRUE(result.errorMessage.startsWith("创建文件夹失败: ")) << bad;
    EXPECT_EQ(repertoireCategoriesReadAll(manifestPath(bundle)), before) << bad;
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(bundle).path() + "/Escape"));
  }
}

// A data folder that refuses a new folder is told in our words: the folder
// that refused, whose it is, and the category's folder.
TEST(RepertoireCategories, AFolderThatCannotBeMadeIsToldInOurWords) {
  // Permission bits do not stop root, so the attempt has to run as an ordinary user. The first
  // callback prepares the bundle and the second makes the attempt on the same folder.
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        ASSERT_TRUE(KelvraBundleManager::shared().createBundle(folder + "/Cats.kelvra").has_value());
        // Reading and entering stay allowed and only writing is taken away, so making the new
        // folder is the step that fails.
        QFile::setPermissions(dataPath(folder + "/Cats.kelvra"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                                     QFileDevice::ReadOther | QFileDevice::ExeOther);
      },
      [](const QString& folder) {
        const QString bundle = folder + "/Cats.kelvra";
        const QByteArray before = repertoireCategoriesReadAll(manifestPath(bundle));
        const auto result = createCategoryFolders(bundle, {"侧脸"}, kNewYear2025);
        // The reason depends on who owns the data folder: when it belongs to someone else the
        // message names root as the owner, otherwise it only says that permission is missing.
        const QString why = TestSupport::othersFiles() ? "它属于用户 root，当前用户没有写入权限" : "没有权限";
        EXPECT_EQ(result.status, CreateStatus::folderFailed);
        EXPECT_EQ(result.errorMessage, "创建文件夹失败: 无法在“" + dataPath(bundle) + "”中创建文件夹“侧脸”（" + why + "）");
        EXPECT_EQ(repertoireCategoriesReadAll(manifestPath(bundle)), before);
      });
}

TEST(RepertoireCategories, NestedCategoryCreatesNestedFoldersAndKeepsItsName) {
  const QString bundle = repertoireCategoriesNewBundle();
  const auto result = createCategoryFolders(bundle, {"人像/室内"}, kNewYear2025);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(QFileInfo(dataPath(bundle) + "/人像/室内").isDir());
  const auto manifest = KelvraBundleManager::shared().readManifest(bundle);
  ASSERT_TRUE(manifest.has_value());
  // Two folders are made on disk but the manifest gets one entry for the whole path; the parent 人像
  // is not listed on its own.
  ASSERT_EQ(manifest->folders.size(), 1);
  EXPECT_EQ(manifest->folders[0].name, "人像/室内");
  EXPECT_EQ(manifest->folders[0].path, "人像/室内");
}

TEST(RepertoireCategories, CategoryNamesJoinManifestAndFoldersAndRefuseUnsafeNames) {
  const QString bundle = repertoireCategoriesNewBundle();
  KelvraBundleManager::BundleManifest manifest;
  // Only Travel and Portrait are usable names here. The others must be dropped on reading, even
  // though the manifest lists them.
  for (const char* name : {"Travel", "..", ".", "a/b", "", "Portrait", "fav-Travel"})
    manifest.folders.append({QString::fromUtf8(name), QString::fromUtf8(name), kNewYear2025});
  ASSERT_TRUE(KelvraBundleManager::shared().updateManifest(manifest, bundle));
  QDir().mkpath(dataPath(bundle) + "/Portrait");
  QDir().mkpath(dataPath(bundle) + "/fav-Portrait");
  QDir().mkpath(dataPath(bundle) + "/Street");
  QDir().mkpath(dataPath(bundle) + "/.hidden");
  repertoireCategoriesWriteAll(dataPath(bundle) + "/loose.jpg", "x");

  // The manifest gives Travel and Portrait, the disk gives Portrait and Street; fav-Portrait,
  // .hidden and the loose file are left out. Portrait comes from both sides but appears once, and
  // the result is sorted.
  EXPECT_EQ(categoryNames(bundle), (QStringList{"Portrait", "Street", "Travel"}));

  // The dot names are refused only as whole names, so "..x" passes. The reserved prefix is "fav-"
  // with its hyphen, so "favourites" passes too. "a/b" is refused here although
  // createCategoryFolders accepts nested names: the two rules differ.
  const struct {
    const char* name;
    bool safe;
  } cases[] = {{"Portrait", true}, {"人像", true}, {"..", false}, {".", false}, {"a/b", false}, {"", false},
               {"..x", true}, {"fav-Travel", false}, {"favourites", true}};
  for (const auto& c : cases) EXPECT_EQ(isSafeCategoryName(QString::fromUtf8(c.name)), c.safe) << c.name;
}

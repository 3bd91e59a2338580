/*
 * Checks how bundle folders are created, recognised, read and updated, on real files in temporary
 * directories. A bundle is a folder with Contents/Info.plist for its metadata,
 * Contents/Manifest.json for its lists of files and folders, and Contents/Data. The tests either
 * let the manager create one or build it by hand with chosen bytes, then compare the return value,
 * the log and what is on disk. Failures are brought about with taken names, locked folders and a
 * limit on file size; after each, the test checks that earlier content is still there and that
 * nothing half-made remains.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestThread.h"
#include "FileSizeLimit.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {

using Manifest = KelvraBundleManager::BundleManifest;
using Metadata = KelvraBundleManager::BundleMetadata;

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  // A fatal assertion leaves just this helper, so the calling test is marked as failed but carries
  // on.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A bundle with the full layout, written by hand.
QString makeBundleByHand(const QString& path, const QByteArray& info, const QByteArray& manifest) {
  QDir().mkpath(path + "/Contents/Data");
  writeAll(path + "/Contents/Info.plist", info);
  // Null and empty differ here: QByteArray() leaves the manifest out, while "" writes a file of
  // zero bytes. The cases m-missing and m-empty further down depend on this.
  if (!manifest.isNull()) writeAll(path + "/Contents/Manifest.json", manifest);
  return path;
}

// Made by the serializer under test, so it is a valid starting point to cut or change, not an
// independent sample of the format.
QByteArray validInfoPlist() { return Metadata().toXmlPlist(); }

}  // namespace

TEST(KelvraBundleManager, CreatesTheLayoutAndReadsItBack) {
  TestSupport::LogCapture log;
  auto& manager = KelvraBundleManager::shared();
  const QString path = TestSupport::makeTempDir() + "/Portraits.kelvra";

  const auto created = manager.createBundle(path, QString("Repertoire: 人像"));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*created, path);
  EXPECT_TRUE(log.contains("KelvraBundleManager - Bundle 创建成功: " + path));
  EXPECT_TRUE(QFileInfo(path + "/Contents/Data").isDir());
  // Hidden entries are listed too, so a stray dot file would also fail this.
  EXPECT_TRUE(QDir(path + "/Contents/Data").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  EXPECT_TRUE(manager.isBundle(path));

  const auto metadata = manager.readMetadata(path);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->version, "1.0");
  EXPECT_EQ(metadata->bundleType, "kelvra");
  EXPECT_EQ(metadata->description, QString("Repertoire: 人像"));
  // The seconds allowed cover the time between creation and this check; the two stored dates are
  // held closer together, since both come from the same creation.
  EXPECT_LE(qAbs(metadata->createdDate.secsTo(QDateTime::currentDateTimeUtc())), 5);
  EXPECT_LE(qAbs(metadata->createdDate.secsTo(metadata->modifiedDate)), 1);

  const auto manifest = manager.readManifest(path);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(manifest->files.isEmpty());
  EXPECT_TRUE(manifest->folders.isEmpty());
  // Both lists must be written even when empty, because a manifest without "folders" is refused on
  // reading.
  EXPECT_EQ(QJsonDocument::fromJson(readAll(path + "/Contents/Manifest.json")).object(),
            (QJsonObject{{"files", QJsonArray()}, {"folders", QJsonArray()}}));

  // Info.plist is an XML property list with exactly the metadata keys.
  const QByteArray info = readAll(path + "/Contents/Info.plist");
  EXPECT_TRUE(info.startsWith("<?xml"));
  bool ok = false;
  const QVariantMap root = UserDefaults::fromPlistData(info, &ok).toMap();
  ASSERT_TRUE(ok);
  // Compared as a whole set, so an extra key fails as well as a missing one. "description" is
  // among them because one was given at creation.
  EXPECT_EQ(QSet<QString>(root.keyBegin(), root.keyEnd()),
            (QSet<QString>{"version", "createdDate", "modifiedDate", "bundleType", "description"}));
  // The date must come back as a plist date, not as text that looks like one.
  EXPECT_EQ(root.value("createdDate").typeId(), QMetaType::QDateTime);
}

// The ending may be .zelmar in either case, but the stored type does not follow it.
TEST(KelvraBundleManager, ZelmarBundleStaysKelvraType) {
  auto& manager = KelvraBundleManager::shared();
  const QString path = TestSupport::makeTempDir() + "/Set.ZELMAR";
  ASSERT_TRUE(manager.createBundle(path).has_value());
  const auto metadata = manager.readMetadata(path);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->bundleType, "kelvra");
  EXPECT_FALSE(metadata->description.has_value());
  bool ok = false;
  // Without a description the key is left out altogether rather than written as an empty string.
  EXPECT_FALSE(UserDefaults::fromPlistData(readAll(path + "/Contents/Info.plist"), &ok).toMap().contains("description"));
}

TEST(KelvraBundleManager, CreationRefusesExistingTargetsAndReportsFailures) {
  auto& manager = KelvraBundleManager::shared();
  const QString dir = TestSupport::makeTempDir();

  // A plain file already at the path: refused, untouched.
  const QString file = dir + "/taken.kelvra";
  writeAll(file, "keep me");
  {
    TestSupport::LogCapture log;
    EXPECT_FALSE(manager.createBundle(file).has_value());
    // Compares the whole log, so the refusal must be the one line written.
    EXPECT_EQ(log.lines(), QStringList{"KelvraBundleManager - Bundle 已存在: " + file});
    EXPECT_EQ(readAll(file), "keep me");
  }
  // An existing folder: refused, nothing created inside.
  const QString folder = dir + "/folder.kelvra";
  QDir().mkpath(folder);
  {
    TestSupport::LogCapture log;
    EXPECT_FALSE(manager.createBundle(folder).has_value());
    EXPECT_TRUE(log.contains("KelvraBundleManager - Bundle 已存在: " + folder));
    EXPECT_FALSE(QFileInfo::exists(folder + "/Contents"));
  }
  // The parent is a file: the folders cannot be made.
  {
    TestSupport::LogCapture log;
    // taken.kelvra is a plain file, so no folder can be made below it. This goes wrong while
    // creating, not in the check for an existing target, and so gives the other log line.
    EXPECT_FALSE(manager.createBundle(file + "/inner.kelvra").has_value());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("KelvraBundleManager - Bundle 创建失败: ")) << log.lines()[0].toStdString();
  }
}

// Each refusal names the place and why: a taken name is not what a folder of
// another user gives.
TEST(KelvraBundleManager, ARefusedCreationSaysWhereAndWhy) {
  // Run as an ordinary user because permission bits do not stop root, for whom the locked folder
  // would be writable. The first function prepares the folder and the second makes the checks in
  // it.
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) { QDir().mkpath(folder + "/locked"); },
      [](const QString& folder) {
        const QString locked = folder + "/locked";
        if (!TestSupport::othersFiles()) {
          // Takes away the right to write but keeps read and execute, so the folder can still be
          // entered and listed.
          ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        KelvraBundleManager manager;
        const QString taken = TestSupport::makeTempDir() + "/Taken.kelvra";
        ASSERT_TRUE(manager.createBundle(taken).has_value());
        // In the last case two levels are missing. The message names "deeper", the first folder
        // that could not be made, and not the bundle that was asked for.
        const struct {
          QString path;
          QString why;
        } cases[] = {
            {taken, "“" + taken + "”已存在"},
            {locked + "/New.kelvra", "无法在“" + locked + "”中创建“New.kelvra”：没有权限"},
            {locked + "/deeper/New.kelvra", "无法在“" + locked + "”中创建“deeper”：没有权限"},
        };
        for (const auto& c : cases) {
          // Fresh for each case, so a message left by the one before cannot pass for this one.
          QString why;
          EXPECT_FALSE(manager.createBundle(c.path, std::nullopt, &why).has_value()) << c.path.toStdString();
          EXPECT_EQ(why, c.why);
        }
        EXPECT_TRUE(QDir(locked).isEmpty());
        if (!TestSupport::othersFiles()) {
          // The right to write is given back so that the folder can be cleaned up later.
          QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
      });
}

// A creation that fails half-way takes back what it made (the bundle's
// folders and the parents it had to make), so the name is free again; what
// was there before stays.
TEST(KelvraBundleManager, AFailedCreationLeavesNothingBehind) {
  auto& manager = KelvraBundleManager::shared();
  const QString dir = TestSupport::makeTempDir();
  writeAll(dir + "/keep.txt", "mine");
  // The first path needs no new parent. The second needs made, for and it, which the manager must
  // also remove when it fails.
  for (const QString& path : {dir + "/New.kelvra", dir + "/made/for/it/New.kelvra"}) {
    SCOPED_TRACE(path.toStdString());
    TestSupport::LogCapture log;
    {
      // Lasts for this block alone: the retry below needs to write the same file in full.
      TestSupport::FileSizeLimit full(64);  // Info.plist does not fit
      EXPECT_FALSE(manager.createBundle(path).has_value());
    }
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("KelvraBundleManager - Bundle 创建失败: ")) << log.lines()[0].toStdString();
    // keep.txt alone means that the bundle and the parents made for it are gone, while the folder
    // that was there before is untouched.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"keep.txt"});

    // With room again the same name is free.
    ASSERT_TRUE(manager.createBundle(path).has_value());
    EXPECT_TRUE(manager.isBundle(path));
    // Each round leaves one of these two behind, and removing the other does nothing. Without this
    // the next round's listing would show more than keep.txt.
    QDir(QFileInfo(dir + "/made").absoluteFilePath()).removeRecursively();
    QDir(dir + "/New.kelvra").removeRecursively();
  }
}

TEST(KelvraBundleManager, RecognisesOnlyTheBundleLayout) {
  const QString dir = TestSupport::makeTempDir();
  auto& manager = KelvraBundleManager::shared();

  writeAll(dir + "/plain.kelvra", "x");
  QDir().mkpath(dir + "/nocontents.kelvra");
  QDir().mkpath(dir + "/noinfo.kelvra/Contents");
  // Complete inside, so its ending is the sole reason to turn it down.
  makeBundleByHand(dir + "/other.bundle", validInfoPlist(), Manifest().toJson());
  // Written without a manifest and still expected to be a bundle: Info.plist is required,
  // Manifest.json is not.
  makeBundleByHand(dir + "/upper.KELVRA", validInfoPlist(), QByteArray());
  makeBundleByHand(dir + "/set.zelmar", validInfoPlist(), Manifest().toJson());
  // Here Contents exists but is a file, so finding the name is not enough.
  QDir().mkpath(dir + "/file-contents.kelvra");
  writeAll(dir + "/file-contents.kelvra/Contents", "x");

  const struct {
    const char* name;
    bool expected;
  } cases[] = {{"missing.kelvra", false},   {"plain.kelvra", false}, {"nocontents.kelvra", false},
               {"noinfo.kelvra", false},    {"other.bundle", false}, {"upper.KELVRA", true},
               {"set.zelmar", true},        {"file-contents.kelvra", false}};
  for (const auto& c : cases) EXPECT_EQ(manager.isBundle(dir + "/" + c.name), c.expected) << c.name;
  // A trailing separator names the same folder.
  EXPECT_TRUE(manager.isBundle(dir + "/set.zelmar/"));

  // The name alone, as a drag is answered: nothing on disk is asked.
  const struct {
    const char* path;
    bool expected;
  } names[] = {{"/nowhere/missing.kelvra", true}, {"/nowhere/upper.KELVRA", true}, {"/nowhere/set.zelmar/", true},
               {"/nowhere/.kelvra", true},        {"/nowhere/other.bundle", false}, {"/nowhere/kelvra", false},
               {"/nowhere/a.kelvra.jpg", false},  {"", false}};
  // The last ending decides, in either case: a.kelvra.jpg is refused and upper.KELVRA accepted. A
  // bare ".kelvra" counts as a match, while "kelvra" without the dot does not.
  for (const auto& n : names) EXPECT_EQ(KelvraBundleManager::hasBundleName(n.path), n.expected) << n.path;
}

TEST(KelvraBundleManager, ManifestDatesAreSecondsSinceReferenceDate) {
  Manifest manifest;
  // 978307200 is the Unix time of 2001-01-01 UTC, so 100250 ms later is stored as 100.25. The
  // quarter second has an exact binary form and shows that fractions survive.
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(978307200LL * 1000 + 100250, Qt::UTC);  // 2001-01-01 00:01:40.25
  manifest.folders.append({"S", "S", t});
  // 1 << 40 does not fit in 32 bits, so a size squeezed through an int would be caught. The
  // modified date lies 60 s later, which gives 160.25.
  manifest.files.append({"a.jpg", "S/a.jpg", qint64(1) << 40, t, t.addSecs(60), QMap<QString, QString>{{"k", "v"}}});
  manifest.files.append({"b.jpg", "S/b.jpg", 7, t, t, std::nullopt});

  const QJsonObject root = QJsonDocument::fromJson(manifest.toJson()).object();
  const QJsonObject folder = root.value("folders").toArray().at(0).toObject();
  EXPECT_DOUBLE_EQ(folder.value("createdDate").toDouble(), 100.25);
  const QJsonObject file = root.value("files").toArray().at(0).toObject();
  EXPECT_DOUBLE_EQ(file.value("modifiedDate").toDouble(), 160.25);
  EXPECT_EQ(file.value("size").toInteger(), qint64(1) << 40);
  // Absent metadata is left out of the JSON rather than written as null or as an empty object.
  EXPECT_FALSE(root.value("files").toArray().at(1).toObject().contains("metadata"));

  const auto back = Manifest::fromJson(manifest.toJson());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->files, manifest.files);
  EXPECT_EQ(back->folders, manifest.folders);

  // 0 is the reference date itself; dates before it are negative.
  const auto zero = Manifest::fromJson(R"({"files":[],"folders":[{"name":"A","path":"A","createdDate":0},
      {"name":"B","path":"B","createdDate":-31536000.5}]})");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->folders[0].createdDate, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
  // 31536000 s are 365 days. As 2000 had 366, going back that far from 2001-01-01 reaches
  // 2000-01-02 at midnight, and the extra half second gives 23:59:59.5 on the first.
  EXPECT_EQ(zero->folders[1].createdDate, QDateTime(QDate(2000, 1, 1), QTime(23, 59, 59, 500), Qt::UTC));
}

TEST(KelvraBundleManager, SlashesAreEscapedOnWriteAndReadEitherWay) {
  Manifest manifest;
  const QDateTime t = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
  manifest.folders.append({"人像/室内", "人像/室内", t});
  // Slashes are put into a metadata key and its value too, since the escaping has to cover these
  // as well as names and paths.
  manifest.files.append({"a.jpg", "人像/室内/a.jpg", 1, t, t, QMap<QString, QString>{{"src/dir", "/Volumes/卡"}}});
  const QByteArray json = manifest.toJson();
  // Matches a slash with no backslash before it, so a single unescaped one anywhere in the text
  // fails the test.
  EXPECT_FALSE(QString::fromUtf8(json).contains(QRegularExpression(R"((?<!\\)/)"))) << json.toStdString();
  EXPECT_TRUE(json.contains(R"("人像\/室内\/a.jpg")"));
  const auto back = Manifest::fromJson(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->files, manifest.files);
  EXPECT_EQ(back->folders, manifest.folders);

  // The path has a plain slash and the name an escaped one; both must read as a/b.
  const auto plain = Manifest::fromJson(R"({"folders":[{"path":"a/b","name":"a\/b","createdDate":1.5}],"files":[]})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->folders[0].path, "a/b");
  EXPECT_EQ(plain->folders[0].name, "a/b");
}

TEST(KelvraBundleManager, BrokenDescriptorsGiveNothingWithTheLogLine) {
  auto& manager = KelvraBundleManager::shared();
  const QString dir = TestSupport::makeTempDir();
  const QByteArray goodManifest = Manifest().toJson();

  QVariantMap noType = Metadata().toPlistValue();
  noType.remove("bundleType");
  QVariantMap wrongVersion = Metadata().toPlistValue();
  // A real number in place of the string "1.0": the type is checked, and the value is not
  // converted.
  wrongVersion.insert("version", 1.0);
  // Left as it is, because default metadata has no description. Unlike the two maps above it must
  // be accepted, as that key is optional.
  QVariantMap noDescription = Metadata().toPlistValue();

  const struct {
    const char* name;
    QByteArray info;
  } badInfo[] = {{"garbage", "not a plist at all \x01"},
                 {"empty", ""},
                 {"truncated", validInfoPlist().left(60)},
                 {"array-root", UserDefaults::toXmlPlist(QVariantList{1, 2})},
                 {"no-type", UserDefaults::toXmlPlist(noType)},
                 {"wrong-version-type", UserDefaults::toXmlPlist(wrongVersion)}};
  for (const auto& c : badInfo) {
    const QString bundle = makeBundleByHand(dir + "/" + c.name + ".kelvra", c.info, goodManifest);
    TestSupport::LogCapture log;
    EXPECT_FALSE(manager.readMetadata(bundle).has_value()) << c.name;
    // Exactly one line per failed read, so that a failure is not reported twice on its way up.
    ASSERT_EQ(log.lines().size(), 1) << c.name;
    EXPECT_TRUE(log.lines()[0].startsWith("KelvraBundleManager - 读取元数据失败: ")) << log.lines()[0].toStdString();
    // The manifest is still read: the two descriptors stand alone.
    EXPECT_TRUE(manager.readManifest(bundle).has_value()) << c.name;
  }
  {
    const auto m = Metadata::fromPlistData(UserDefaults::toXmlPlist(noDescription));
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->description.has_value());
  }

  // One bad entry refuses the whole manifest: a folder without a date is not skipped, a size of
  // 1.5 is not cut to 1, and a metadata value of 1 is not turned into text.
  const struct {
    const char* name;
    QByteArray json;
  } badManifest[] = {{"m-garbage", "{not json"},
                     {"m-empty", ""},
                     {"m-array", "[]"},
                     {"m-no-folders", R"({"files":[]})"},
                     {"m-null-folders", R"({"files":[],"folders":null})"},
                     {"m-folder-no-date", R"({"files":[],"folders":[{"name":"a","path":"a"}]})"},
                     {"m-date-text", R"({"files":[],"folders":[{"name":"a","path":"a","createdDate":"2024"}]})"},
                     {"m-size-fraction",
                      R"({"folders":[],"files":[{"name":"a","path":"a","size":1.5,"createdDate":0,"modifiedDate":0}]})"},
                     {"m-meta-number",
                      R"({"folders":[],"files":[{"name":"a","path":"a","size":1,"createdDate":0,"modifiedDate":0,"metadata":{"k":1}}]})"},
                     {"m-missing", QByteArray()}};
  for (const auto& c : badManifest) {
    const QString bundle = makeBundleByHand(dir + "/" + c.name + ".kelvra", validInfoPlist(), c.json);
    TestSupport::LogCapture log;
    // A missing manifest ends here like a broken one, with the read-failure line, since the folder
    // still counts as a bundle.
    EXPECT_FALSE(manager.readManifest(bundle).has_value()) << c.name;
    ASSERT_EQ(log.lines().size(), 1) << c.name;
    EXPECT_TRUE(log.lines()[0].startsWith("KelvraBundleManager - 读取清单失败: ")) << log.lines()[0].toStdString();
  }

  // Not a bundle at all: the other line, for both reads and the update.
  const QString notBundle = dir + "/plain-folder";
  QDir().mkpath(notBundle);
  TestSupport::LogCapture log;
  EXPECT_FALSE(manager.readMetadata(notBundle).has_value());
  EXPECT_FALSE(manager.readManifest(notBundle).has_value());
  EXPECT_FALSE(manager.updateManifest(Manifest(), notBundle));
  // One line for each of the three calls, all stopped at the layout check before any descriptor is
  // opened.
  EXPECT_EQ(log.count("KelvraBundleManager - 无效的 bundle: " + notBundle), 3);
  // The refused update must not begin to build a bundle in a plain folder.
  EXPECT_FALSE(QFileInfo::exists(notBundle + "/Contents"));
}

TEST(KelvraBundleManager, UpdateReplacesOnlyTheManifest) {
  auto& manager = KelvraBundleManager::shared();
  const QString path = TestSupport::makeTempDir() + "/Update.kelvra";
  ASSERT_TRUE(manager.createBundle(path).has_value());
  // Kept as bytes, so even a changed modification date in Info.plist would show up after the
  // update.
  const QByteArray infoBefore = readAll(path + "/Contents/Info.plist");

  auto manifest = manager.readManifest(path);
  ASSERT_TRUE(manifest.has_value());
  // Built from whole milliseconds in UTC, so that the date can equal itself after the trip through
  // JSON.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
  manifest->folders.append({"SSS", "SSS", now});
  TestSupport::LogCapture log;
  EXPECT_TRUE(manager.updateManifest(*manifest, path));
  EXPECT_TRUE(log.contains("KelvraBundleManager - 清单更新成功"));
  EXPECT_EQ(readAll(path + "/Contents/Info.plist"), infoBefore);

  const auto back = manager.readManifest(path);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->folders.size(), 1);
  EXPECT_EQ(back->folders[0], manifest->folders[0]);
  // Written through a temporary file: nothing else is left in Contents.
  EXPECT_EQ(QDir(path + "/Contents").entryList(QDir::Files | QDir::Hidden),
            (QStringList{"Info.plist", "Manifest.json"}));

  // A manifest path that cannot be written: false with the update line.
  QFile::remove(path + "/Contents/Manifest.json");
  // A folder with something in it now has the manifest's name, so a finished temporary file cannot
  // be moved onto it.
  QDir().mkpath(path + "/Contents/Manifest.json/blocker");
  // Drops the success line from before, so the count below covers the failed update alone.
  log.clear();
  EXPECT_FALSE(manager.updateManifest(*manifest, path));
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].startsWith("KelvraBundleManager - 更新清单失败: ")) << log.lines()[0].toStdString();
}

TEST(KelvraBundleManager, AFullDiskKeepsTheOldManifestAndFails) {
  auto& manager = KelvraBundleManager::shared();
  const QString path = TestSupport::makeTempDir() + "/Full.kelvra";
  ASSERT_TRUE(manager.createBundle(path).has_value());
  const QString manifestFile = path + "/Contents/Manifest.json";
  // The empty manifest from creation, a few dozen bytes, is well under the limit used below; the
  // large one has to be over it.
  const QByteArray before = readAll(manifestFile);

  Manifest large;
  const QDateTime t = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
  for (int i = 0; i < 200; ++i)
    large.files.append({QStringLiteral("IMG_%1.JPG").arg(i), QStringLiteral("S/IMG_%1.JPG").arg(i), 1000 + i, t, t,
                        std::nullopt});
  // Guards the test itself: were 200 entries to fit in 4096 bytes, the limit would not bite and
  // the update would rightly succeed.
  ASSERT_GT(large.toJson().size(), 4096);
  TestSupport::LogCapture log;
  {
    TestSupport::FileSizeLimit full(4096);
    EXPECT_FALSE(manager.updateManifest(large, path));
  }
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].startsWith("KelvraBundleManager - 更新清单失败: ")) << log.lines()[0].toStdString();
  // The old bytes are intact because the new ones go to a temporary file first. Writing straight
  // into the manifest would have left it cut short.
  EXPECT_EQ(readAll(manifestFile), before);
  const auto kept = manager.readManifest(path);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->files.isEmpty());
  // The temporary file that could not be completed must be gone too, hidden or not.
  EXPECT_EQ(QDir(path + "/Contents").entryList(QDir::Files | QDir::Hidden),
            (QStringList{"Info.plist", "Manifest.json"}));

  // With room again the whole manifest goes in.
  EXPECT_TRUE(manager.updateManifest(large, path));
  EXPECT_EQ(manager.readManifest(path)->files.size(), 200);
}

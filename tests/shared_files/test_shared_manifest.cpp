// Another program between two of our category creations in a bundle (a
// sync of the bundle, another tool that lists its own folders): what it put
// in Manifest.json stays, keys we never write too, and a manifest we cannot
// read is left as it is and told.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <functional>

#include "SecondProcess.h"
#include "TestSupport.h"
#include "repertoire/KelvraBundleManager.h"
#include "platform/WriteBack.h"
#include "repertoire/RepertoireCategories.h"

namespace {

// Names come back in array order, so comparing the result checks order as well as membership. A
// missing "folders" key gives an empty list, and an entry without a name gives an empty string.
QStringList sharedManifestFolders(const QJsonObject& root) {
  QStringList names;
  for (const QJsonValue& folder : root.value("folders").toArray()) names << folder.toObject().value("name").toString();
  return names;
}

}  // namespace

// Each row builds its own bundle, lets our first creation list "Ours", runs theirStep on the
// manifest and then asks for "Second". The "removed" row expects "Second" alone: entries from the
// lost manifest are not brought back.
TEST(SharedFiles, ABundleManifestBetweenTwoOfOurCategoryCreations) {
  using RepertoireCategories::CreateStatus;
  // The first two steps capture this by reference, so it must be declared before the table and
  // outlive it. The first step takes just the folder entry from it, the second writes the whole of
  // it.
  const QByteArray theirs =
      R"({"files":[],"folders":[{"name":"Theirs","path":"Theirs","createdDate":1,"colour":"red"}],"note":"kept"})";
  const struct {
    const char* what;
    std::function<void(const QString& manifest)> theirStep;
    // For a status other than created the loop ends early, so the two fields below are not looked
    // at in such a row.
    CreateStatus status;
    QStringList folders;  // listed after our second creation
    bool theirKeys;       // "note" and the entry's "colour" still there
  } cases[] = {
      {"an entry and keys we never write added",
       [&](const QString& manifest) {
         // Starting from what our first creation wrote keeps "Ours" in front of the entry appended
         // here.
         QJsonObject root = QJsonDocument::fromJson(TestSupport::readBytes(manifest)).object();
         QJsonArray folders = root.value("folders").toArray();
         folders.append(QJsonDocument::fromJson(theirs).object().value("folders").toArray().first());
         root.insert("folders", folders);
         root.insert("note", "kept");
         // A failed ASSERT leaves the lambda and not the test, so the row would still go on with
         // the manifest as it was.
         ASSERT_TRUE(TestSupport::writeBytes(manifest, QJsonDocument(root).toJson()));
       },
       CreateStatus::created,
       {"Ours", "Theirs", "Second"},
       true},
      {"replaced by their own",
       [&](const QString& manifest) { ASSERT_TRUE(TestSupport::writeBytes(manifest, theirs)); },
       CreateStatus::created,
       {"Theirs", "Second"},
       true},
      {"removed",
       [](const QString& manifest) { ASSERT_TRUE(QFile::remove(manifest)); },
       CreateStatus::created,
       {"Second"},
       false},
      {"rewritten with bytes that are no manifest",
       [](const QString& manifest) { ASSERT_TRUE(TestSupport::writeBytes(manifest, "folders: Theirs\n")); },
       CreateStatus::manifestUnreadable,
       {},
       false},
  };
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString bundle = TestSupport::makeTempDir("repertoire") + "/Mine.kelvra";
    ASSERT_TRUE(KelvraBundleManager::shared().createBundle(bundle));
    const QString manifest = bundle + "/Contents/Manifest.json";
    ASSERT_TRUE(RepertoireCategories::createCategoryFolders(bundle, {"Ours"}, now).ok());

    c.theirStep(manifest);
    // Taken after their step, so that a refused creation is held against their bytes and not
    // against ours.
    const QByteArray before = TestSupport::readBytes(manifest);
    const auto second = RepertoireCategories::createCategoryFolders(bundle, {"Second"}, now);
    EXPECT_EQ(second.status, c.status) << second.errorMessage.toStdString();
    // A refusal must give the shared message and leave the file the same byte for byte, so there
    // is no listing to compare afterwards.
    if (c.status != CreateStatus::created) {
      EXPECT_EQ(second.errorMessage, RepertoireCategories::unreadableManifestMessage());
      EXPECT_EQ(TestSupport::readBytes(manifest), before);
      continue;
    }
    const QJsonObject root = QJsonDocument::fromJson(TestSupport::readBytes(manifest)).object();
    // The comparison is ordered: {"Ours", "Theirs", "Second"} holds only if the new entry goes
    // after those already listed.
    EXPECT_EQ(sharedManifestFolders(root), c.folders);
    // A missing "note" reads as an empty string and so compares as false, which is what the
    // "removed" row expects.
    EXPECT_EQ(root.value("note").toString() == "kept", c.theirKeys);
    for (const QJsonValue& folder : root.value("folders").toArray())
      if (folder.toObject().value("name") == "Theirs") {
        // Reached only when "Theirs" is listed; whether it should be is settled by the folder
        // comparison above.
        EXPECT_EQ(folder.toObject().value("colour").toString(), "red");
      }
    // Keys we never write must not stop our own reader from accepting the manifest.
    EXPECT_TRUE(KelvraBundleManager::shared().readManifest(bundle).has_value());
  }
}

// Another program saves the manifest at the last moment before our rename:
// its entry stays and ours goes onto it.
TEST(SharedFiles, AManifestSavedDuringOurWriteKeepsItsEntry) {
  const QString bundle = TestSupport::makeTempDir("repertoire") + "/Mine.kelvra";
  ASSERT_TRUE(KelvraBundleManager::shared().createBundle(bundle));
  const QString manifest = bundle + "/Contents/Manifest.json";
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
  int saved = 0;
  WriteBack::setBeforeWriteHook([&](const QString& at) {
    // The counter moves only for writes to the manifest, since || stops at another path. The first
    // such call sees 0 and saves their entry; the next sees 1 and returns, leaving the count at 2.
    if (at != manifest || saved++) return;
    // The manifest read here does not list "Ours" yet, which is why "Theirs" comes first in the
    // end.
    QJsonObject root = QJsonDocument::fromJson(TestSupport::readBytes(manifest)).object();
    QJsonArray folders = root.value("folders").toArray();
    folders.append(QJsonObject{{"name", "Theirs"}, {"path", "Theirs"}, {"createdDate", 1}});
    root.insert("folders", folders);
    // Writing a neighbour and renaming it swaps the manifest for another file in one step, as a
    // program that saves by replacing would. The same folder keeps the rename within one file
    // system.
    ASSERT_TRUE(TestSupport::writeBytes(manifest + ".new", QJsonDocument(root).toJson()));
    ASSERT_EQ(std::rename(QFile::encodeName(manifest + ".new").constData(), QFile::encodeName(manifest).constData()), 0);
  });
  const auto result = RepertoireCategories::createCategoryFolders(bundle, {"Ours"}, now);
  // The hook refers to locals of this test, so it is cleared before any check that could end the
  // test early.
  WriteBack::setBeforeWriteHook(nullptr);
  EXPECT_TRUE(result.ok()) << result.errorMessage.toStdString();
  // One call for the attempt that met their save, one for the write made onto it.
  EXPECT_EQ(saved, 2);
  EXPECT_EQ(sharedManifestFolders(QJsonDocument::fromJson(TestSupport::readBytes(manifest)).object()),
            (QStringList{"Theirs", "Ours"}));
}

// Two copies of QEL adding 200 categories each to one bundle at once: all
// 400 are listed after both.
TEST(SharedFiles, TwoProgramsAddingToOneManifestLoseNoEntry) {
  const QString bundle = TestSupport::makeTempDir("repertoire") + "/Shared.kelvra";
  ASSERT_TRUE(KelvraBundleManager::shared().createBundle(bundle));
  // This must stay the full name of the test below that plays the second program.
  const QString child = "SharedFiles.AddsCategoriesAsASecondProgram";
  // Both are set up before either result is asked for, so that their writes can overlap.
  TestSupport::SecondProcess a(child, {bundle, "A"});
  TestSupport::SecondProcess b(child, {bundle, "B"});
  ASSERT_TRUE(a.passed()) << a.output().toStdString();
  ASSERT_TRUE(b.passed()) << b.output().toStdString();
  const QStringList listed =
      sharedManifestFolders(QJsonDocument::fromJson(TestSupport::readBytes(bundle + "/Contents/Manifest.json")).object());
  // Missing names are gathered so that one failure shows them all. The number is padded to three
  // digits, as the second program does: "A" and 7 give "A007".
  QStringList lost;
  for (const char* who : {"A", "B"})
    for (int i = 0; i < 200; ++i)
      if (!listed.contains(QStringLiteral("%1%2").arg(who).arg(i, 3, 10, QLatin1Char('0'))))
        lost << QStringLiteral("%1%2").arg(who).arg(i, 3, 10, QLatin1Char('0'));
  EXPECT_TRUE(lost.isEmpty()) << lost.size() << " lost: " << lost.join(' ').toStdString();
  // Catches what the search for lost names cannot: an entry listed twice or one that neither
  // program added.
  EXPECT_EQ(listed.size(), 400);
}

// The second program of the test above.
TEST(SharedFiles, AddsCategoriesAsASecondProgram) {
  const auto args = TestSupport::childArguments();
  // An ordinary run has no child arguments and skips this test; with them, the first is the bundle
  // and the second the letter that keeps the two programs' names apart.
  if (!args) GTEST_SKIP() << "the second program of TwoProgramsAddingToOneManifestLoseNoEntry";
  ASSERT_EQ(args->size(), 2);
  for (int i = 0; i < 200; ++i) {
    const QString name = QStringLiteral("%1%2").arg(args->at(1)).arg(i, 3, 10, QLatin1Char('0'));
    // One name per call makes each category its own update of the manifest, which gives the two
    // programs 200 updates each to collide on.
    const auto result = RepertoireCategories::createCategoryFolders(args->at(0), {name});
    ASSERT_TRUE(result.ok()) << result.errorMessage.toStdString();
  }
}

// What the item page reads from a bundle: categories, their fav PNG counts, tab order, the newest-first list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireContents.h"

namespace {

void touch(const QString& path, const QDateTime& modified = QDateTime::currentDateTime()) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  // Closing flushes the buffered byte. Were it still pending when the time is set, the later write
  // would move the modification time to now.
  f.close();
  // setFileTime needs an open file, and ReadWrite without Truncate keeps the content.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

QString contentsNewBundle() {
  const QString path = TestSupport::makeTempDir() + QStringLiteral("/Contents.kelvra");
  EXPECT_TRUE(KelvraBundleManager::shared().createBundle(path).has_value());
  return path;
}

}  // namespace

TEST(RepertoireContents, CategoriesComeFromManifestAndFoldersWithTheirFavPngCounts) {
  const QString bundle = contentsNewBundle(), data = bundle + "/Contents/Data";
  QDir().mkpath(data + "/Portrait");
  QDir().mkpath(data + "/Street");
  touch(data + "/fav-Portrait/fav-20250101-000000-001.png");
  // The extension is matched without regard to case, so this file is one of the three that count.
  touch(data + "/fav-Portrait/fav-20250101-000000-002.PNG");
  touch(data + "/fav-Portrait/fav-20250101-000000-003.png");
  // None of these is a fav PNG.
  touch(data + "/fav-Portrait/plain.png");
  touch(data + "/fav-Portrait/fav-20250101-000000-004.jpg");
  touch(data + "/fav-Portrait/.fav-hidden.png");
  // A fav folder with neither a content folder nor a manifest entry is no category.
  touch(data + "/fav-Orphan/fav-20250101-000000-005.png");
  KelvraBundleManager::BundleManifest manifest;
  manifest.folders.append({"Travel", "Travel", QDateTime::currentDateTimeUtc()});
  // Listed in the manifest but never offered: a name that leads out of the data folder is dropped
  // when the categories are loaded.
  manifest.folders.append({"../escape", "../escape", QDateTime::currentDateTimeUtc()});
  ASSERT_TRUE(KelvraBundleManager::shared().updateManifest(manifest, bundle));

  const auto loaded = RepertoireContents::loadCategories(bundle);
  EXPECT_EQ(loaded.names, (QStringList{"Portrait", "Street", "Travel"}));
  EXPECT_EQ(loaded.counts.value("Portrait"), 3);
  // QHash::value gives 0 for a missing key, so this holds whether or not a category without
  // favourites has an entry in the counts.
  EXPECT_EQ(loaded.counts.value("Street"), 0);
  EXPECT_EQ(loaded.counts.value("Travel"), 0);
  EXPECT_EQ(RepertoireContents::totalCount(loaded.counts), 3);
  // Portrait leads with 3; Street and Travel tie at 0, so their names decide.
  EXPECT_EQ(RepertoireContents::sortedCategories(loaded.names, loaded.counts),
            (QStringList{"Portrait", "Street", "Travel"}));
}

// Only real folders and files of the bundle count: a linked category folder
// is not offered (even when the manifest lists it), a linked fav folder holds
// nothing, and a "fav-…png" link is no favourite.
TEST(RepertoireContents, LinksAreNeitherCategoriesNorFavourites) {
  const QString bundle = contentsNewBundle(), data = bundle + "/Contents/Data";
  const QString outside = TestSupport::makeTempDir();
  // A real file with a proper favourite name, so that being reached through a link is the only
  // thing that can exclude it below.
  touch(outside + "/fav-20250101-000000-009.png");
  QDir().mkpath(data + "/Portrait");
  touch(data + "/fav-Portrait/fav-20250101-000000-001.png");
  ASSERT_TRUE(QFile::link(outside + "/fav-20250101-000000-009.png", data + "/fav-Portrait/fav-20250101-000000-002.png"));
  ASSERT_TRUE(QFile::link(outside, data + "/out"));
  ASSERT_TRUE(QFile::link(outside, data + "/Listed"));
  QDir().mkpath(data + "/Street");
  // Street itself is a real folder and stays a category. Only its fav folder is a link, and the
  // matching PNG behind it must not be counted.
  ASSERT_TRUE(QFile::link(outside, data + "/fav-Street"));
  KelvraBundleManager::BundleManifest manifest;
  manifest.folders.append({"Listed", "Listed", QDateTime::currentDateTimeUtc()});
  ASSERT_TRUE(KelvraBundleManager::shared().updateManifest(manifest, bundle));

  const auto loaded = RepertoireContents::loadCategories(bundle);
  EXPECT_EQ(loaded.names, (QStringList{"Portrait", "Street"}));
  EXPECT_EQ(loaded.counts.value("Portrait"), 1);
  EXPECT_EQ(loaded.counts.value("Street"), 0);
  // nullopt asks for the favourites of all the names passed in; a given category, as in the next
  // checks, limits the list to that one.
  EXPECT_EQ(RepertoireContents::favPngFiles(bundle, loaded.names, std::nullopt),
            QStringList{data + "/fav-Portrait/fav-20250101-000000-001.png"});
  EXPECT_TRUE(RepertoireContents::favPngFiles(bundle, {}, QString("Street")).isEmpty());
  EXPECT_TRUE(RepertoireContents::favPngFiles(bundle, {}, QString("out")).isEmpty());
}

TEST(RepertoireContents, TabOrderPutsMoreFavouritesFirstThenNames) {
  // Alpha and Beta tie at 2, so the name decides and both come before Zoo with 1. "Missing" has no
  // count and is treated as 0, which puts it after Aaa by name.
  const QHash<QString, int> counts{{"Zoo", 1}, {"Beta", 2}, {"Alpha", 2}, {"Aaa", 0}};
  EXPECT_EQ(RepertoireContents::sortedCategories({"Aaa", "Alpha", "Beta", "Zoo", "Missing"}, counts),
            (QStringList{"Alpha", "Beta", "Zoo", "Aaa", "Missing"}));
}

TEST(RepertoireContents, FavPngListIsNewestFirstAcrossCategories) {
  // Only fav folders are made, without content folders or manifest entries: favPngFiles works from
  // the names it is given and does not need the categories to be loaded first.
  const QString bundle = contentsNewBundle(), data = bundle + "/Contents/Data";
  const QDateTime base(QDate(2025, 5, 1), QTime(12, 0));
  // The times run against the file names on purpose: fav-2 is newest at +30 s, then fav-3 at +20 s
  // and fav-1 at +10 s. Sorting by name in either direction would give another order.
  touch(data + "/fav-A/fav-1.png", base.addSecs(10));
  touch(data + "/fav-B/fav-2.png", base.addSecs(30));
  touch(data + "/fav-A/fav-3.png", base.addSecs(20));
  // Drops the temporary folder from the paths, so only the order of the files is compared.
  const auto names = [](const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out.append(QFileInfo(p).fileName());
    return out;
  };
  EXPECT_EQ(names(RepertoireContents::favPngFiles(bundle, {"A", "B"}, std::nullopt)),
            (QStringList{"fav-2.png", "fav-3.png", "fav-1.png"}));
  EXPECT_EQ(names(RepertoireContents::favPngFiles(bundle, {"A", "B"}, QString("A"))),
            (QStringList{"fav-3.png", "fav-1.png"}));
  // A category the bundle does not have, or one that would leave the data folder, lists nothing.
  EXPECT_TRUE(RepertoireContents::favPngFiles(bundle, {"A", "B"}, QString("Gone")).isEmpty());
  EXPECT_TRUE(RepertoireContents::favPngFiles(bundle, {"A"}, QString("../fav-A")).isEmpty());
}

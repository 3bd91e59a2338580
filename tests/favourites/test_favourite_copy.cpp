/*
 * Checks what saving a favourite does beyond the database: a copy of the picture goes into the
 * pinned repertoire's data folder, under the type's folder name, and a small PNG preview goes into
 * the folder of that name with `fav-` in front. The fixture sets up two bundles, the process-wide
 * settings that choose one of them, and a manager; the tests then mostly call saveFavour and
 * compare folder listings and bytes. The copy follows the settings at the moment of the save, so a
 * test changes them before saving. A copy that can't be made leaves the favourite saved.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <iostream>
#include <memory>

#include "SmallVolume.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/FavouriteCopy.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/PendingNotices.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"

namespace {

// The folder name of the heart type, which is another character than the one its displayName
// gives.
const QString kHeart = QString::fromUcs4(U"\u2665\uFE0F");

QByteArray favouriteCopyReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString makePicture(const QString& path, int w, int h, QColor colour = QColor(200, 80, 40)) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  // 2835 dots per metre are 72 dpi (2835 × 0.0254 = 72.0), so one pixel is one point and preview
  // sizes can be reckoned from w and h.
  image.setDotsPerMeterX(2835);
  image.setDotsPerMeterY(2835);
  QDir().mkpath(QFileInfo(path).path());
  QImageWriter writer(path);
  writer.setQuality(80);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return path;
}

// Hidden entries count too, so a temporary file left behind would upset the comparisons.
QStringList listing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A repertoire in toolbar slot 2 (slot 1 holds another one), copying switched on.
class FavouriteCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = TestSupport::makeTempDir();
    bundle = root + "/Slot.kelvra";
    ASSERT_TRUE(KelvraBundleManager::shared().createBundle(bundle).has_value());
    ASSERT_TRUE(KelvraBundleManager::shared().createBundle(root + "/First.kelvra").has_value());
    data = bundle + "/Contents/Data";
    auto& d = UserDefaults::standard();
    d.set("QEL_FlowFavCopyEnabled", true);
    // A number here, while the toolbar items below give their position as text; the two are
    // matched as 2 and "2".
    d.set("QEL_FlowFavCopyTargetPosition", 2);
    d.set("QEL_RepertoireToolbarItems",
          QVariantList{QVariantMap{{"position", "1"}, {"filePath", root + "/First.kelvra"}, {"fileName", "First.kelvra"}},
                       QVariantMap{{"position", "2"}, {"filePath", bundle}, {"fileName", "Slot.kelvra"}}});
    db = std::make_unique<LocalDatabaseManager>(root + "/fav.db");
    favourites = std::make_unique<FavourManager>(*db);
  }
  void TearDown() override {
    // The settings are shared by the whole process; left in place they would switch copying on for
    // tests that run afterwards.
    auto& d = UserDefaults::standard();
    for (const char* key : {"QEL_FlowFavCopyEnabled", "QEL_FlowFavCopyTargetPosition", "QEL_RepertoireToolbarItems"})
      d.remove(key);
  }

  QString root, bundle, data;
  std::unique_ptr<LocalDatabaseManager> db;
  std::unique_ptr<FavourManager> favourites;
};

}  // namespace

TEST_F(FavouriteCopyTest, CopiesIntoTheTypeFolderWithAPreview) {
  const QString picture = makePicture(root + "/shoot/IMG_0001.jpg", 4000, 3000);
  ASSERT_TRUE(favourites->saveFavour(picture, "IMG_0001.jpg", true, FavourType::heart));

  const QStringList top = listing(data);
  EXPECT_EQ(QSet<QString>(top.begin(), top.end()), (QSet<QString>{kHeart, "fav-" + kHeart}));
  EXPECT_EQ(listing(data + "/" + kHeart), QStringList{"IMG_0001.jpg"});
  // The copy is the file itself, byte for byte and with its modification time, not a picture
  // encoded anew.
  EXPECT_EQ(favouriteCopyReadAll(data + "/" + kHeart + "/IMG_0001.jpg"), favouriteCopyReadAll(picture));
  EXPECT_EQ(QFileInfo(data + "/" + kHeart + "/IMG_0001.jpg").lastModified(), QFileInfo(picture).lastModified());
  // Slot 1's bundle stays empty: the stored position decides, not the first item in the list.
  EXPECT_TRUE(listing(root + "/First.kelvra/Contents/Data").isEmpty());

  const QStringList previews = listing(data + "/fav-" + kHeart);
  ASSERT_EQ(previews.size(), 1);
  EXPECT_TRUE(QRegularExpression(R"(^fav-\d{8}-\d{6}-\d{3}\.png$)").match(previews[0]).hasMatch()) << previews[0].toStdString();
  QImageReader reader(data + "/fav-" + kHeart + "/" + previews[0]);
  EXPECT_EQ(reader.format(), "png");
  const QImage preview = reader.read();
  // At 72 dpi the picture is 4000 × 3000 points; the long side goes down to 400, a tenth, and the
  // short side with it to 300.
  EXPECT_EQ(preview.size(), QSize(400, 300));
  EXPECT_TRUE(preview.hasAlphaChannel());

  // Marked again with the same type: a second copy and a second preview,
  // nothing replaced.
  ASSERT_TRUE(favourites->saveFavour(picture, "IMG_0001.jpg", true, FavourType::heart));
  EXPECT_EQ(listing(data + "/" + kHeart), (QStringList{"IMG_0001.jpg", "IMG_0001_1.jpg"}));
  EXPECT_EQ(listing(data + "/fav-" + kHeart).size(), 2);
}

TEST_F(FavouriteCopyTest, SmallPicturesKeepTheirSize) {
  const QString picture = makePicture(root + "/small.png", 300, 200);
  ASSERT_TRUE(favourites->saveFavour(picture, "small.png", true, FavourType::nice));
  const QString folder = data + "/fav-" + FavourType(FavourType::nice).folderName();
  const QStringList previews = listing(folder);
  ASSERT_EQ(previews.size(), 1);
  // 300 is under the limit of 400, and a small picture is not enlarged.
  EXPECT_EQ(QImage(folder + "/" + previews[0]).size(), QSize(300, 200));
  // Tall pictures are reduced on their long side.
  const auto tall = FavouriteCopy::renderFavouritePNG(makePicture(root + "/tall.jpg", 600, 1200), data, "T");
  ASSERT_TRUE(tall.has_value());
  // 1200 down to 400 is a third, so 600 becomes 200.
  EXPECT_EQ(QImage(*tall).size(), QSize(200, 400));
  // A picture that can't be read gives nullopt instead of an empty preview.
  EXPECT_FALSE(FavouriteCopy::renderFavouritePNG(root + "/missing.jpg", data, "T").has_value());
}

TEST_F(FavouriteCopyTest, PreviewSizeIsMeasuredInPoints) {
  // 1200 × 900 pixels at 300 dpi are 288 × 216 points: small enough to keep.
  QImage image(1200, 900, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  // 11811 dots per metre are 300 dpi: 1200 / 300 × 72 = 288 and 900 / 300 × 72 = 216. Counted in
  // pixels the picture would be over 400 and be reduced to 400 × 300.
  image.setDotsPerMeterX(11811);
  image.setDotsPerMeterY(11811);
  ASSERT_TRUE(image.save(root + "/fine.png"));
  const auto preview = FavouriteCopy::renderFavouritePNG(root + "/fine.png", data, "T");
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(QImage(*preview).size(), QSize(288, 216));
}

TEST_F(FavouriteCopyTest, ChangingTheTypeMovesCopyAndNewestPreview) {
  const QString picture = makePicture(root + "/shoot/a.jpg", 800, 600);
  ASSERT_TRUE(favourites->saveFavour(picture, "a.jpg", true, FavourType::heart));
  // An older preview of another picture in the same folder stays behind.
  const QString heartPreviews = data + "/fav-" + kHeart;
  // A real preview copied under an earlier name; its file time is set back as well, so it is the
  // older one by name and by date.
  QFile::copy(heartPreviews + "/" + listing(heartPreviews)[0], heartPreviews + "/fav-20000101-000000-000.png");
  QFile old(heartPreviews + "/fav-20000101-000000-000.png");
  ASSERT_TRUE(old.open(QIODevice::ReadWrite));
  old.setFileTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime);
  old.close();
  // Names sort by their digits, so the last one is the preview just made.
  const QString newest = listing(heartPreviews).last();

  ASSERT_TRUE(favourites->saveFavour(picture, "a.jpg", true, FavourType::s));
  EXPECT_TRUE(listing(data + "/" + kHeart).isEmpty());
  EXPECT_EQ(listing(data + "/S"), QStringList{"a.jpg"});
  EXPECT_EQ(listing(heartPreviews), QStringList{"fav-20000101-000000-000.png"});
  // The preview is moved under its own name, not drawn again.
  EXPECT_EQ(listing(data + "/fav-S"), QStringList{newest});

  // The copy is gone from the old folder: a new copy and preview are made.
  QFile::remove(data + "/S/a.jpg");
  // With no copy in S left to move, the picture itself is copied into A.
  ASSERT_TRUE(favourites->saveFavour(picture, "a.jpg", true, FavourType::a));
  EXPECT_EQ(listing(data + "/A"), QStringList{"a.jpg"});
  EXPECT_EQ(listing(data + "/fav-A").size(), 1);
}

TEST_F(FavouriteCopyTest, APictureRenamedSinceItWasCopiedKeepsItsOneCopy) {
  const QString picture = makePicture(root + "/shoot/a.jpg", 800, 600);
  makePicture(root + "/shoot/b.jpg", 640, 480);
  ASSERT_TRUE(favourites->saveFavour(picture, "a.jpg", true, FavourType::heart));
  // Another picture's copy of the same size in the old folder is not taken for it.
  ASSERT_TRUE(favourites->saveFavour(root + "/shoot/b.jpg", "b.jpg", true, FavourType::heart));
  // Renamed by our grouping (the row follows) or by anyone: the copy keeps its name.
  const QString renamed = root + "/shoot/_G1_a.jpg";
  ASSERT_TRUE(QFile::rename(picture, renamed));
  ASSERT_TRUE(favourites->applyMoves({FileMoves::Move{picture, renamed, false}}) == 1);

  ASSERT_TRUE(favourites->saveFavour(renamed, "_G1_a.jpg", true, FavourType::s));
  EXPECT_EQ(listing(data + "/" + kHeart), QStringList{"b.jpg"});
  // The old copy was called a.jpg. After the change of type it is gone from the heart folder and S
  // holds the one copy, under the picture's present name.
  EXPECT_EQ(listing(data + "/S"), QStringList{"_G1_a.jpg"});
  EXPECT_EQ(favouriteCopyReadAll(data + "/S/_G1_a.jpg"), favouriteCopyReadAll(renamed));
}

// Two folders' pictures of one name each have their copy; a change of type
// moves the one holding the picture's bytes, never the other's by its name.
TEST_F(FavouriteCopyTest, SameNamedPicturesKeepTheirOwnCopies) {
  // The same size and name but different colours, so that the bytes alone tell the two apart; the
  // check below makes sure they differ.
  const QString day1 = makePicture(root + "/day1/IMG_0001.jpg", 800, 600, QColor(10, 120, 200));
  const QString day2 = makePicture(root + "/day2/IMG_0001.jpg", 800, 600, QColor(240, 200, 30));
  ASSERT_NE(favouriteCopyReadAll(day1), favouriteCopyReadAll(day2));
  ASSERT_TRUE(favourites->saveFavour(day1, "IMG_0001.jpg", true, FavourType::heart));
  ASSERT_TRUE(favourites->saveFavour(day2, "IMG_0001.jpg", true, FavourType::heart));
  ASSERT_EQ(listing(data + "/" + kHeart), (QStringList{"IMG_0001.jpg", "IMG_0001_1.jpg"}));

  // day2's copy is the one called IMG_0001_1.jpg. Going by the name would take day1's copy
  // instead; in the new folder the plain name is free, so the suffix drops away.
  ASSERT_TRUE(favourites->saveFavour(day2, "IMG_0001.jpg", true, FavourType::diamond));
  const QString diamond = data + "/" + FavourType(FavourType::diamond).folderName();
  EXPECT_EQ(listing(data + "/" + kHeart), QStringList{"IMG_0001.jpg"});
  EXPECT_EQ(favouriteCopyReadAll(data + "/" + kHeart + "/IMG_0001.jpg"), favouriteCopyReadAll(day1));
  EXPECT_EQ(listing(diamond), QStringList{"IMG_0001.jpg"});
  EXPECT_EQ(favouriteCopyReadAll(diamond + "/IMG_0001.jpg"), favouriteCopyReadAll(day2));
}

TEST_F(FavouriteCopyTest, NothingIsWrittenWhenTheCopyDoesNotApply) {
  const QString picture = makePicture(root + "/p/x.jpg", 64, 48);
  auto& d = UserDefaults::standard();
  // Each case spoils one condition for the copy; the members after setup have defaults, so most
  // cases give just a name and a setting.
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool isFavour = true;
    std::optional<FavourType> type = FavourType::heart;
  };
  const QVariant items = d.object("QEL_RepertoireToolbarItems");
  const QList<Case> cases = {
      {"switched off", [&] { d.set("QEL_FlowFavCopyEnabled", false); }},
      {"no target", [&] { d.remove("QEL_FlowFavCopyTargetPosition"); }},
      {"no such slot", [&] { d.set("QEL_FlowFavCopyTargetPosition", 3); }},
      {"slot without path", [&] { d.set("QEL_RepertoireToolbarItems", QVariantList{QVariantMap{{"position", "2"}}}); }},
      {"not all texts",
       [&] {
         // Position is the number 2 here, not the text "2", and that is enough for the item not to
         // count.
         d.set("QEL_RepertoireToolbarItems", QVariantList{QVariantMap{{"position", 2}, {"filePath", bundle}}});
       }},
      {"not a bundle",
       [&] {
         // Has the folders and an Info.plist like a bundle, but the plist is empty and the name
         // does not end in .kelvra.
         QDir().mkpath(root + "/Plain.folder/Contents/Data");
         QFile(root + "/Plain.folder/Contents/Info.plist").open(QIODevice::WriteOnly);
         d.set("QEL_RepertoireToolbarItems",
               QVariantList{QVariantMap{{"position", "2"}, {"filePath", root + "/Plain.folder"}}});
       }},
      {"no type", [] {}, true, std::nullopt},
      {"not a favourite", [] {}, false, FavourType::heart},
  };
  for (const Case& c : cases) {
    // Setups leave their changes behind, so each round starts again from settings that would copy;
    // otherwise "switched off" would hide all the later cases.
    d.set("QEL_FlowFavCopyEnabled", true);
    d.set("QEL_FlowFavCopyTargetPosition", 2);
    d.set("QEL_RepertoireToolbarItems", items);
    c.setup();
    // Not copying is no failure: the favourite itself is saved each time.
    ASSERT_TRUE(favourites->saveFavour(picture, "x.jpg", c.isFavour, c.type)) << c.name;
    EXPECT_TRUE(listing(data).isEmpty()) << c.name;
    EXPECT_TRUE(listing(root + "/Plain.folder/Contents/Data").isEmpty()) << c.name;
  }
}

TEST_F(FavouriteCopyTest, NeverWritesOutsideTheDataFolder) {
  const QString picture = makePicture(root + "/p/x.jpg", 64, 48);
  const QString outside = TestSupport::makeTempDir("outside");

  // The type folder is a link to elsewhere.
  ASSERT_TRUE(QFile::link(outside, data + "/" + kHeart));
  ASSERT_TRUE(favourites->saveFavour(picture, "x.jpg", true, FavourType::heart));
  EXPECT_TRUE(listing(outside).isEmpty());
  // The link is still the only entry: no preview folder was made beside it either.
  EXPECT_EQ(listing(data), QStringList{kHeart});

  // The data folder itself is a link to elsewhere.
  QFile::remove(data + "/" + kHeart);
  ASSERT_TRUE(QDir(data).removeRecursively());
  ASSERT_TRUE(QFile::link(outside, data));
  ASSERT_TRUE(favourites->saveFavour(picture, "x.jpg", true, FavourType::s));
  EXPECT_TRUE(listing(outside).isEmpty());
}

TEST(FavouriteCopyNames, SuffixesNeverReplaceAnything) {
  const QString dir = TestSupport::makeTempDir();
  auto touch = [&](const QString& name) { QFile(dir + "/" + name).open(QIODevice::WriteOnly); };
  EXPECT_EQ(FavouriteCopy::uniqueDestination(dir, "a.b.jpg"), dir + "/a.b.jpg");
  touch("a.b.jpg");
  touch("a.b_1.jpg");
  // The number goes before the last dot, and _1 is taken, so 2 is the first free one.
  EXPECT_EQ(FavouriteCopy::uniqueDestination(dir, "a.b.jpg"), dir + "/a.b_2.jpg");
  touch("README");
  // Without a dot it goes at the end.
  EXPECT_EQ(FavouriteCopy::uniqueDestination(dir, "README"), dir + "/README_1");
  // A dangling link counts as taken.
  QFile::link(dir + "/nowhere", dir + "/link.jpg");
  // A plain check for existence follows the link and reports nothing there; the link itself must
  // be looked for, or its name would be taken.
  EXPECT_EQ(FavouriteCopy::uniqueDestination(dir, "link.jpg"), dir + "/link_1.jpg");

  // A preview moved onto a folder holding one of the same name keeps both.
  const QString data = TestSupport::makeTempDir();
  QDir().mkpath(data + "/fav-S");
  QDir().mkpath(data + "/fav-A");
  QFile from(data + "/fav-S/fav-20240101-000000-000.png");
  ASSERT_TRUE(from.open(QIODevice::WriteOnly));
  from.write("new");
  from.close();
  QFile there(data + "/fav-A/fav-20240101-000000-000.png");
  ASSERT_TRUE(there.open(QIODevice::WriteOnly));
  there.write("old");
  there.close();
  FavouriteCopy::moveLatestFavouritePNG(data, "S", "A");
  EXPECT_EQ(favouriteCopyReadAll(data + "/fav-A/fav-20240101-000000-000.png"), "old");
  EXPECT_EQ(favouriteCopyReadAll(data + "/fav-A/fav-20240101-000000-000_1.png"), "new");
  EXPECT_TRUE(listing(data + "/fav-S").isEmpty());
}

// The channel bar shows slot 1 while no slot was ever stored; the copy goes
// there too.
TEST_F(FavouriteCopyTest, ANeverStoredSlotIsSlotOne) {
  auto& d = UserDefaults::standard();
  d.remove("QEL_FlowFavCopyTargetPosition");
  // Puts the fixture's bundle into slot 1; the item for slot 2 goes away with it.
  d.set("QEL_RepertoireToolbarItems",
        QVariantList{QVariantMap{{"position", "1"}, {"filePath", bundle}, {"fileName", "Slot.kelvra"}}});
  const QString picture = makePicture(root + "/p/one.jpg", 64, 48);
  ASSERT_TRUE(favourites->saveFavour(picture, "one.jpg", true, FavourType::heart));
  EXPECT_EQ(listing(data + "/" + kHeart), QStringList{"one.jpg"});
}

// A copy the pinned repertoire refuses (its type folder is a file) or has no
// room for is told, naming the repertoire and why; the favourite stays.
TEST_F(FavouriteCopyTest, ACopyTheRepertoireRefusesOrHasNoRoomForIsTold) {
  TestSupport::SmallVolume card(TestSupport::SmallVolume::Kind::tmpfs, 1 << 20);
  const struct {
    const char* what;
    bool onCard;
    QString reason;
  } rows[] = {
      {"refuses", false, QStringLiteral("不是文件夹")},
      {"full", true, FileAccess::userReason(ENOSPC)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Passes over this one row; GTEST_SKIP would leave the whole test.
    if (row.onCard && !card.ok()) {
      std::cout << "[  SKIPPED ] full: " << card.why().toStdString() << std::endl;
      continue;
    }
    const QString picture = makePicture(root + "/shoot/" + row.what + ".jpg", 64, 48);
    QString target = bundle;
    if (row.onCard) {
      target = card.path() + "/Full.kelvra";
      ASSERT_TRUE(KelvraBundleManager::shared().createBundle(target).has_value());
      // The type folder is made while there is room, so that what the full volume refuses is the
      // file and not the folder.
      ASSERT_TRUE(QDir().mkpath(target + "/Contents/Data/" + kHeart));
      UserDefaults::standard().set(
          "QEL_RepertoireToolbarItems",
          QVariantList{QVariantMap{{"position", "2"}, {"filePath", target}, {"fileName", "Full.kelvra"}}});
      card.fill();
    } else {
      ASSERT_TRUE(TestSupport::writeBytes(data + "/" + kHeart, "a file where the type's folder goes"));
    }
    // Notices go to a list shared by the process; taking them empties it, so what is found later
    // comes from this save.
    PendingNotices::shared().take();
    ASSERT_TRUE(favourites->saveFavour(picture, QFileInfo(picture).fileName(), true, FavourType::heart));
    ASSERT_TRUE(favourites->fetchRecord(picture).has_value()) << "the favourite is kept";
    EXPECT_TRUE(favourites->fetchRecord(picture)->isFavour);
    QStringList told;
    // Counts the failed copies alone, whatever other kinds of notice there are; copy and preview
    // together must give one notice.
    for (const PendingNotices::Notice& n : PendingNotices::shared().take())
      if (n.kind == "favouriteCopyFailed") told << n.text;
    ASSERT_EQ(told.size(), 1) << "a copy not made was not told";
    EXPECT_TRUE(told[0].contains(QFileInfo(picture).fileName())) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QFileInfo(target).fileName())) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(row.reason)) << told[0].toStdString();
  }
}

/*
 * Drops fav PNGs on category names in throwaway bundles and checks what ends up on disk. The first
 * tests take the steps one at a time: reading the stamp from a PNG's name, pairing it with a
 * favourite by time, and choosing a free name. The later ones run handleDrop as a whole and
 * compare its outcome with the folders on both sides and, in several cases, the captured log.
 * Files are told apart by their bytes, so a test sees which file arrived under a name, and pairing
 * is mostly steered by dates set relative to kMade.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestThread.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "repertoire/FavouriteMove.h"
#include "repertoire/KelvraBundleManager.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {

using namespace FavouriteMove;

// A file that is missing or cannot be opened reads as empty, so comparing with non-empty bytes
// also proves that the file is there.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Dates the file after writeAll has closed it, as writing would renew the modification time;
// ReadWrite keeps the bytes. The birth time, where there is one, stays the moment of the test.
void writeDated(const QString& path, const QByteArray& bytes, const QDateTime& modified) {
  writeAll(path, bytes);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Hidden entries are listed too, so leftovers under a dot name would show. A missing folder gives
// the same empty list as an empty one, so an empty result does not prove that the folder exists.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The moment a fav PNG was made, in local time as its name records it.
const QDateTime kMade(QDate(2025, 3, 4), QTime(10, 20, 30, 456));
const QString kPng = QStringLiteral("fav-20250304-102030-456.png");

struct Bundle {
  QString path;
  QString data;
  // This and content() only build paths: for Portrait, fav-Portrait holds the PNGs and its sibling
  // Portrait the pictures themselves.
  QString fav(const QString& c) const { return data + "/fav-" + c; }
  QString content(const QString& c) const { return data + "/" + c; }
};

Bundle newBundle(const QString& name = QStringLiteral("Moves.kelvra")) {
  const QString path = TestSupport::makeTempDir() + QLatin1Char('/') + name;
  EXPECT_TRUE(KelvraBundleManager::shared().createBundle(path).has_value());
  return {path, path + "/Contents/Data"};
}

}  // namespace

TEST(FavouriteMove, StampsAndNames) {
  EXPECT_EQ(favouriteFileExtensions().size(), 24);
  // Taking the stamp and reading it as a time are separate steps. stampOf drops the prefix and the
  // extension without judging the rest, so 20251399 comes out although there is no month 13, and
  // parseStamp then rejects it. A suffix such as _3 stays in the stamp but does not stop it
  // parsing.
  const struct {
    const char* name;
    std::optional<QString> stamp;
    bool parses;
  } cases[] = {
      {"fav-20250304-102030-456.png", QString("20250304-102030-456"), true},
      {"fav-20250304-102030-456.PNG", QString("20250304-102030-456"), true},
      {"fav-20250304-102030-456_3.png", QString("20250304-102030-456_3"), true},
      {"20250304-102030-456.png", QString("20250304-102030-456"), true},
      {"shot.png", QString("shot"), false},
      {"fav-.png", std::nullopt, false},
      {"fav-20251399-102030-456.png", QString("20251399-102030-456"), false},
  };
  for (const auto& c : cases) {
    const auto stamp = stampOf(QString::fromUtf8(c.name));
    EXPECT_EQ(stamp, c.stamp) << c.name;
    EXPECT_EQ(stamp && parseStamp(*stamp).has_value(), c.parses) << c.name;
  }
  EXPECT_EQ(parseStamp("20250304-102030-456"), kMade);
}

TEST(FavouriteMove, FavouriteFileIsPairedOnlyWithinTheHour) {
  // The limit itself is excluded: 3599 seconds before the stamp pairs, 3600 after it does not. In
  // the first case near.jpg is 2400 seconds off, while far.jpg at 7200 and newest.jpg at 10800 are
  // outside. notes.txt matches to the second but loses to clip.MOV, whose extension counts in
  // upper case too.
  const struct {
    const char* what;
    QList<QPair<QString, qint64>> files;  // name, seconds from the stamp
    std::optional<QString> expected;
  } cases[] = {
      {"nearest within the hour", {{"near.jpg", 40 * 60}, {"far.jpg", -2 * 3600}, {"newest.jpg", 3 * 3600}},
       QString("near.jpg")},
      {"exactly an hour is no match", {{"edge.jpg", 3600}, {"newest.jpg", 5 * 3600}}, std::nullopt},
      {"just inside the hour", {{"inside.nef", -3599}}, QString("inside.nef")},
      {"other extensions are not favourites", {{"notes.txt", 0}, {"clip.MOV", 100}}, QString("clip.MOV")},
      {"hidden files are skipped", {{".hidden.jpg", 0}}, std::nullopt},
      {"empty folder", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const QString folder = TestSupport::makeTempDir() + "/Portrait";
    QDir().mkpath(folder + "/sub.jpg");  // a folder is never a candidate
    for (const auto& [name, offset] : c.files) writeDated(folder + "/" + name, name.toUtf8(), kMade.addSecs(offset));
    const auto found = findFavouriteFile(stampOf(kPng), folder);
    EXPECT_EQ(found ? std::optional<QString>(QFileInfo(*found).fileName()) : std::nullopt, c.expected) << c.what;
  }
  // Without a parsable stamp nothing is guessed.
  const QString folder = TestSupport::makeTempDir() + "/Street";
  // Dated now, so a fallback to the newest file would pick it.
  writeDated(folder + "/only.jpg", "x", QDateTime::currentDateTime());
  EXPECT_FALSE(findFavouriteFile(QString("shot"), folder).has_value());
  EXPECT_FALSE(findFavouriteFile(std::nullopt, folder).has_value());
}

TEST(FavouriteMove, FreeNamesTakeSuffixes) {
  const QString folder = TestSupport::makeTempDir();
  for (const char* name : {"a.jpg", "a_1.jpg", "raw", "raw_1"}) writeAll(folder + "/" + name, "x");
  EXPECT_EQ(freeName(folder, "b.jpg"), QString("b.jpg"));
  // a.jpg and a_1.jpg are taken, so counting goes on to 2. The suffix goes before the extension,
  // or at the end of a name without one, as with raw.
  EXPECT_EQ(freeName(folder, "a.jpg"), QString("a_2.jpg"));
  EXPECT_EQ(freeName(folder, "raw"), QString("raw_2"));
  // A dangling link takes its name too.
  ASSERT_TRUE(QFile::link(folder + "/nowhere", folder + "/b.png"));
  // The link's target does not exist, so a check that follows links would report b.png as free.
  EXPECT_EQ(freeName(folder, "b.png"), QString("b_1.png"));
}

TEST(FavouriteMove, MovesThePngAndItsFavouriteIntoNewCategoryFolders) {
  TestSupport::LogCapture log;
  const Bundle b = newBundle();
  writeAll(b.fav("Portrait") + "/" + kPng, "png");
  // IMG_1 is 2400 seconds after the stamp and goes along; IMG_2 is 7200 before it, outside the
  // hour, and stays.
  writeDated(b.content("Portrait") + "/IMG_1.jpg", "img1", kMade.addSecs(40 * 60));
  writeDated(b.content("Portrait") + "/IMG_2.jpg", "img2", kMade.addSecs(-2 * 3600));

  const auto result = handleDrop(b.fav("Portrait") + "/" + kPng, b.path, "Street");
  ASSERT_EQ(result.outcome, Outcome::moved) << result.error.toStdString();
  EXPECT_EQ(readAll(b.fav("Street") + "/" + kPng), "png");
  EXPECT_EQ(readAll(b.content("Street") + "/IMG_1.jpg"), "img1");
  EXPECT_EQ(entries(b.fav("Portrait")), QStringList());
  EXPECT_EQ(entries(b.content("Portrait")), QStringList{"IMG_2.jpg"});
  EXPECT_TRUE(log.contains("[RepertoireItemDrag] ✅ 原始文件移动完成: IMG_1.jpg -> IMG_1.jpg"));
  EXPECT_TRUE(log.contains("[RepertoireItemDrag] ✅ fav-drag-mv 完成: " + kPng + " 从 Portrait 移动到 Street"));
}

TEST(FavouriteMove, WithoutATimeMatchOnlyThePngMoves) {
  TestSupport::LogCapture log;
  const Bundle b = newBundle();
  writeAll(b.fav("Portrait") + "/" + kPng, "png");
  // The only picture is dated now, far more than an hour from the stamp, so it may not stand in
  // for the missing favourite.
  writeDated(b.content("Portrait") + "/newest.jpg", "newest", QDateTime::currentDateTime());

  const auto result = handleDrop(b.fav("Portrait") + "/" + kPng, b.path, "Street");
  EXPECT_EQ(result.outcome, Outcome::movedPngOnly);
  EXPECT_EQ(readAll(b.fav("Street") + "/" + kPng), "png");
  EXPECT_EQ(readAll(b.content("Portrait") + "/newest.jpg"), "newest");
  EXPECT_EQ(entries(b.content("Street")), QStringList());
  EXPECT_TRUE(log.contains("[RepertoireItemDrag] ⚠️ 未找到对应的原始收藏文件，仅移动了 fav-png"));
}

TEST(FavouriteMove, ExistingFilesInTheTargetAreKeptAndArrivalsTakeSuffixes) {
  const Bundle b = newBundle();
  writeAll(b.fav("Portrait") + "/" + kPng, "new png");
  writeDated(b.content("Portrait") + "/IMG.jpg", "new img", kMade);
  writeAll(b.fav("Street") + "/" + kPng, "old png");
  writeAll(b.content("Street") + "/IMG.jpg", "old img");
  writeAll(b.content("Street") + "/IMG_1.jpg", "old img 1");

  const auto result = handleDrop(b.fav("Portrait") + "/" + kPng, b.path, "Street");
  ASSERT_EQ(result.outcome, Outcome::moved) << result.error.toStdString();
  EXPECT_EQ(readAll(b.fav("Street") + "/" + kPng), "old png");
  EXPECT_EQ(readAll(b.fav("Street") + "/fav-20250304-102030-456_1.png"), "new png");
  EXPECT_EQ(readAll(b.content("Street") + "/IMG.jpg"), "old img");
  EXPECT_EQ(readAll(b.content("Street") + "/IMG_1.jpg"), "old img 1");
  // Each file gets its own free suffix: the PNG ends on _1 and the picture on _2, because
  // IMG_1.jpg is taken too.
  EXPECT_EQ(readAll(b.content("Street") + "/IMG_2.jpg"), "new img");

  // The renamed PNG still finds its favourite on the way back.
  const auto back = handleDrop(b.fav("Street") + "/fav-20250304-102030-456_1.png", b.path, "Portrait");
  // The stamp now reads 20250304-102030-456_1 and still parses as kMade. IMG_2.jpg must have kept
  // its date through the first move, while the older files in Street carry the date of the test
  // run and cannot match.
  EXPECT_EQ(back.outcome, Outcome::moved);
  EXPECT_EQ(readAll(b.content("Portrait") + "/IMG_2.jpg"), "new img");
  EXPECT_EQ(readAll(b.fav("Portrait") + "/fav-20250304-102030-456_1.png"), "new png");
  EXPECT_EQ(entries(b.content("Street")), (QStringList{"IMG.jpg", "IMG_1.jpg"}));
}

TEST(FavouriteMove, AFailedFavouriteMovePutsThePngBack) {
  TestSupport::LogCapture log;
  const Bundle b = newBundle();
  writeAll(b.fav("Portrait") + "/" + kPng, "png");
  writeDated(b.content("Portrait") + "/IMG.jpg", "img", kMade);
  // Every name the favourite could take is in use.
  writeAll(b.content("Street") + "/IMG.jpg", "taken");
  // IMG.jpg and the suffixes 1 to kMaxSuffix use up every name, so the picture cannot move, while
  // the PNG would find its own name free in fav-Street.
  for (int n = 1; n <= kMaxSuffix; ++n) writeAll(b.content("Street") + QStringLiteral("/IMG_%1.jpg").arg(n), "taken");

  const auto result = handleDrop(b.fav("Portrait") + "/" + kPng, b.path, "Street");
  EXPECT_EQ(result.outcome, Outcome::failed);
  EXPECT_EQ(readAll(b.fav("Portrait") + "/" + kPng), "png");
  EXPECT_EQ(readAll(b.content("Portrait") + "/IMG.jpg"), "img");
  EXPECT_EQ(entries(b.fav("Street")), QStringList());
  EXPECT_EQ(entries(b.content("Street")).size(), kMaxSuffix + 1);
  EXPECT_EQ(readAll(b.content("Street") + "/IMG.jpg"), "taken");
  EXPECT_EQ(log.count("[RepertoireItemDrag] ⚠️ fav-drag-mv 失败: " + result.error), 1);
}

TEST(FavouriteMove, AContentFolderThatCannotBeReadKeepsThePngWithIt) {
  // Root ignores permission bits, so the chmod below would have no effect for it.
  TestSupport::runAsOrdinaryUser([] {
    const Bundle b = newBundle();
    writeAll(b.fav("Portrait") + "/" + kPng, "png");
    writeDated(b.content("Portrait") + "/IMG.jpg", "img", kMade);
    const QByteArray content = QFile::encodeName(b.content("Portrait"));
    // 0300 leaves write and search but no read: files can be reached by name, but the folder
    // cannot be listed. Finding no match and being unable to look must give different outcomes.
    ASSERT_EQ(::chmod(content.constData(), 0300), 0);
    // Only stored here; the checks wait until the mode is back at 0755, because they read the
    // folder's files and a failed one must not leave it locked.
    const auto result = handleDrop(b.fav("Portrait") + "/" + kPng, b.path, "Street");
    ::chmod(content.constData(), 0755);
    // Its favourite may be in there: the PNG does not go alone.
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_TRUE(result.error.startsWith(b.content("Portrait") + ": ")) << result.error.toStdString();
    EXPECT_EQ(readAll(b.fav("Portrait") + "/" + kPng), "png");
    EXPECT_EQ(entries(b.fav("Street")), QStringList());
    EXPECT_EQ(readAll(b.content("Portrait") + "/IMG.jpg"), "img");
  });
}

TEST(FavouriteMove, RefusedDropsMoveNothing) {
  const Bundle b = newBundle();
  const Bundle other = newBundle("Other.kelvra");
  writeAll(b.fav("Portrait") + "/" + kPng, "png");
  writeDated(b.content("Portrait") + "/IMG.jpg", "img", kMade);
  writeAll(other.fav("Portrait") + "/" + kPng, "foreign png");
  // The next three have a proper PNG name in a wrong folder: a content folder, a fav folder with
  // nothing after the prefix, and one named like a category's but outside a bundle.
  writeAll(b.data + "/Portrait/" + kPng, "not in a fav folder");
  writeAll(b.data + "/fav-/" + kPng, "empty category");
  const QString outside = TestSupport::makeTempDir() + "/fav-Portrait";
  writeAll(outside + "/" + kPng, "outside");

  const struct {
    const char* what;
    QString dropped;
    QString target;
    const char* line;
  } cases[] = {
      {"same category", b.fav("Portrait") + "/" + kPng, "Portrait", "⚠️ 拖放到同一分类，忽略"},
      {"another bundle", other.fav("Portrait") + "/" + kPng, "Street", "⚠️ 拖放源不是有效的 fav 目录: "},
      {"a folder outside any bundle", outside + "/" + kPng, "Street", "⚠️ 拖放源不是有效的 fav 目录: "},
      {"a content folder", b.data + "/Portrait/" + kPng, "Street", "⚠️ 拖放源不是有效的 fav 目录: "},
      {"an empty category", b.data + "/fav-/" + kPng, "Street", "⚠️ 拖放源不是有效的 fav 目录: "},
      {"a missing PNG", b.fav("Portrait") + "/fav-gone.png", "Street", "⚠️ 拖放源不是有效的 fav 目录: "},
      {"target ..", b.fav("Portrait") + "/" + kPng, "..", "⚠️ 目标分类名无效: "},
      {"target .", b.fav("Portrait") + "/" + kPng, ".", "⚠️ 目标分类名无效: "},
      {"target with /", b.fav("Portrait") + "/" + kPng, "a/b", "⚠️ 目标分类名无效: "},
      {"target fav folder", b.fav("Portrait") + "/" + kPng, "fav-Street", "⚠️ 目标分类名无效: "},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so a line logged by an earlier one cannot satisfy the check.
    TestSupport::LogCapture log;
    const auto result = handleDrop(c.dropped, b.path, c.target);
    EXPECT_EQ(result.outcome, Outcome::refused) << c.what;
    const QString expectedLine = "[RepertoireItemDrag] " + QString::fromUtf8(c.line);
    const QStringList lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(expectedLine); }))
        << c.what;
  }
  EXPECT_EQ(readAll(b.fav("Portrait") + "/" + kPng), "png");
  EXPECT_EQ(readAll(b.content("Portrait") + "/IMG.jpg"), "img");
  EXPECT_EQ(readAll(other.fav("Portrait") + "/" + kPng), "foreign png");
  EXPECT_EQ(readAll(outside + "/" + kPng), "outside");
  // Still the three folders made above: no refused drop created a target folder. Capitals sort
  // before small letters here.
  EXPECT_EQ(entries(b.data), (QStringList{"Portrait", "fav-", "fav-Portrait"}));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(b.path).path() + "/Street"));
}

// Category folders are real folders of the bundle on both sides: a link
// planted as the target would carry the favourite out of the bundle, one as
// the source's content folder would pull an outside file in. Nothing moves,
// and the user is told which folder is in the way.
TEST(FavouriteMove, NoLinkedCategoryFolderIsFollowed) {
  const struct {
    const char* what;
    const char* linked;  // the folder below Data that is a link to `outside`
    const char* target;
  } cases[] = {
      {"target content folder", "out", "out"},
      {"target fav folder", "fav-out", "out"},
      {"source content folder", "Portrait", "Street"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bundle b = newBundle();
    writeAll(b.fav("Portrait") + "/" + kPng, "png");
    const QString outside = TestSupport::makeTempDir();
    // In the source case the name Portrait has to stay free for the link, so the picture is
    // written straight into `outside`; writeDated would otherwise create the folder, and
    // QFile::link fails on an existing name.
    const bool sourceLinked = QString::fromUtf8(c.linked) == "Portrait";
    // The original sits where the source content folder (or its link) leads.
    writeDated((sourceLinked ? outside : b.content("Portrait")) + "/IMG.jpg", "img", kMade);
    ASSERT_TRUE(QFile::link(outside, b.data + "/" + c.linked));
    const QStringList outsideBefore = entries(outside);

    const auto result = handleDrop(b.fav("Portrait") + "/" + kPng, b.path, c.target);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_TRUE(result.error.contains(b.data + "/" + c.linked)) << result.error.toStdString();
    EXPECT_EQ(readAll(b.fav("Portrait") + "/" + kPng), "png");
    EXPECT_EQ(entries(outside), outsideBefore);
    if (!sourceLinked) { EXPECT_EQ(readAll(b.content("Portrait") + "/IMG.jpg"), "img"); }
    EXPECT_EQ(entries(b.fav(c.target)), QStringList());
  }

  // A data folder that is itself a link is no folder of this bundle.
  const Bundle b = newBundle();
  const QString elsewhere = TestSupport::makeTempDir();
  writeAll(elsewhere + "/fav-Portrait/" + kPng, "png");
  ASSERT_TRUE(QDir(b.data).removeRecursively());
  ASSERT_TRUE(QFile::link(elsewhere, b.data));
  // Unlike a linked category folder, which gives failed, a linked data folder makes the source
  // itself invalid, so the drop is refused.
  EXPECT_EQ(handleDrop(b.fav("Portrait") + "/" + kPng, b.path, "Street").outcome, Outcome::refused);
  EXPECT_EQ(entries(elsewhere), QStringList{"fav-Portrait"});
}

TEST(FavouriteMove, ACopyThatKeptItsPicturesOldDateIsPairedByItsBirth) {
  const Bundle b = newBundle();
  // The flow's favourite copy keeps the picture's modification time; the PNG is stamped at the copy.
  writeDated(b.content("Portrait") + "/IMG_OLD.jpg", "old", QDateTime::currentDateTime().addDays(-200));
  // Without a birth time there is only the date from 200 days ago, which cannot pair, so the test
  // could show nothing.
  if (!QFileInfo(b.content("Portrait") + "/IMG_OLD.jpg").birthTime().isValid())
    GTEST_SKIP() << "this file system keeps no birth times";
  // Stamped with the current time in the C locale, so the digits do not depend on the user's
  // settings; the picture was created just before, well within the hour.
  const QString png =
      "fav-" + QLocale::c().toString(QDateTime::currentDateTime(), "yyyyMMdd-HHmmss-zzz") + ".png";
  writeAll(b.fav("Portrait") + "/" + png, "png");

  const auto result = handleDrop(b.fav("Portrait") + "/" + png, b.path, "Street");
  ASSERT_EQ(result.outcome, Outcome::moved) << result.error.toStdString();
  EXPECT_EQ(readAll(b.content("Street") + "/IMG_OLD.jpg"), "old");
}

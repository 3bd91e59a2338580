/*
 * Runs the two RAW folder tools on real files, and checks the table of endings they share. The
 * pick copies each RAW file that has a JPG partner into RAW_PICK beside the JPG folder; the
 * clean-up moves RAW files without a partner to the Trash. In both, an analysis yields a list of
 * paths and a second call acts on that list, so tests also pass lists that are stale or written by
 * hand. Outcomes are judged twice: by the returned counts and messages, and by what is then on
 * disk and in the Trash, which every Shoot empties first.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <utility>

#include "AllowBlocking.h"
#include "Leftovers.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "platform/ImageFormats.h"
#include "platform/Trash.h"
#include "tools/RawCleanup.h"
#include "tools/RawPick.h"

// The test entry switches strict threads on unless the variable is already set, and a blocking
// call on the GUI thread then stops the program. These tests read, write and copy on that thread,
// so they have to declare it.
QEL_TESTS_BLOCK_ON_MAIN_THREAD("its tests call the engine directly");

namespace {

// Makes the parent folders too, so a name such as "sub/A.NEF" is enough to build a subfolder. The
// ASSERT returns from this helper only: after a failed open the test is marked failed but carries
// on.
void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

// A file that cannot be opened reads as empty, the same as an empty file, so comparisons need
// expected contents that are not empty.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One level deep, with folders, hidden names and broken links included: a temporary left behind by
// a copy makes a comparison with the exact set of names fail.
QSet<QString> namesIn(const QString& folder) {
  const QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  return QSet<QString>(list.begin(), list.end());
}

QStringList fileNames(const QStringList& paths) {
  QStringList out;
  for (const auto& p : paths) out << QFileInfo(p).fileName();
  return out;
}

// Every item in the test's Trash whose contents are `bytes`.
int trashedWithContents(const QByteArray& bytes) {
  // Counting by contents works even if an item was given another name in the Trash because its own
  // was taken. Only the top level is read, so files inside a trashed folder are not counted.
  int n = 0;
  QDirIterator it(Trash::homeTrashPath() + "/files", QDir::Files | QDir::Hidden);
  while (it.hasNext())
    if (read(it.next()) == bytes) ++n;
  return n;
}

// A shoot: a JPG folder and a RAW folder side by side under a fresh folder,
// and an empty Trash, so that what a test finds there is its own.
struct Shoot {
  // Members are initialised in the order they are declared, and the three paths below are built
  // from this one, so it has to stay first.
  QString root = TestSupport::makeTempDir("shoot");
  QString jpg = root + "/JPG";
  QString raw = root + "/RAW";
  // Only a path: the constructor does not make this folder, so tests can check whether a run made
  // it, or put a file in its place.
  QString pick = root + "/RAW_PICK";
  Shoot(const QStringList& jpgNames, const QStringList& rawNames) {
    // Deletes the whole home Trash, which relies on the test entry having pointed HOME and the XDG
    // folders into the sandbox beforehand.
    QDir(Trash::homeTrashPath()).removeRecursively();
    QDir().mkpath(jpg);
    QDir().mkpath(raw);
    // The contents repeat the name as given, subfolder included ("raw sub/Z.CR2"), so each file
    // can be recognised after it has moved and sizes can be worked out from names.
    for (const auto& n : jpgNames) write(jpg + "/" + n, "jpg " + n.toUtf8());
    for (const auto& n : rawNames) write(raw + "/" + n, "raw " + n.toUtf8());
  }
};

}  // namespace

// ---- the RAW extension table ----

TEST(RawEndings, TableHoldsThirteenBrandsSixtyEightEntriesSixtyTwoDistinct) {
  const auto& table = ImageFormats::folderToolRawEndingsByBrand();
  EXPECT_EQ(table.size(), 13);
  int entries = 0;
  for (const auto& row : table) {
    entries += int(row.endings.size());
    // Endings come in pairs, such as ".dng" then ".DNG". Stepping by two compares both halves with
    // the lower-case form; a lone ending at the end of a row would not be looked at.
    for (int i = 0; i + 1 < row.endings.size(); i += 2) {  // lower-case form first, then upper
      EXPECT_EQ(row.endings[i], row.endings[i].toLower());
      EXPECT_EQ(row.endings[i + 1], row.endings[i].toUpper());
    }
  }
  EXPECT_EQ(entries, 68);
  const auto& endings = ImageFormats::folderToolRawEndings();
  EXPECT_EQ(endings.size(), 62);
  // As many distinct values as entries means the flat list has no repeats. The brand table has 68
  // entries, so 68 - 62 = 6 of them repeat an ending that is already there under some brand.
  EXPECT_EQ(QSet<QString>(endings.begin(), endings.end()).size(), 62);
  // Only the all-lower and all-upper spellings are entries, which is why names ending in ".Cr2" or
  // ".Cr3" are not RAW files in the tests below.
  EXPECT_FALSE(endings.contains(".Cr2"));
  const QStringList lines = RawCleanup::supportedFormatsLines();
  EXPECT_EQ(lines.first(), "=== 支持的RAW格式 ===");
  EXPECT_EQ(lines[1], "Adobe: .dng, .DNG");
  EXPECT_TRUE(lines.contains("Olympus: .orf, .ORF"));
  // The total counts distinct endings, 62, not the 68 entries of the brand rows.
  EXPECT_EQ(lines.last(), "总计: 62 种格式");
}

TEST(RawEndings, BrandAndRawTestAreCaseSensitiveSuffixes) {
  // A name that is nothing but an ending (".NEF") still counts, and only the last suffix of
  // "a.tar.cr2" matters. An ending can belong to several brands: the format lines show .dng under
  // Adobe, yet "x.dng" must answer Leica. A name without a RAW ending answers "Unknown".
  const struct {
    const char* name;
    const char* brand;
    bool raw;
  } cases[] = {
      {"IMG_0001.CR3", "Canon", true},  {"IMG_0001.cr3", "Canon", true},   {"IMG_0001.Cr3", "Unknown", false},
      {".NEF", "Nikon", true},          {"IMG_0001.JPG", "Unknown", false}, {"a.tar.cr2", "Canon", true},
      {"x.dng", "Leica", true},         {"x.SRW", "Sony", true},            {"x.r3d", "Generic", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageFormats::folderToolRawBrand(c.name), c.brand) << c.name;
    EXPECT_EQ(ImageFormats::hasFolderToolRawEnding(c.name), c.raw) << c.name;
  }
}

TEST(RawPick, MatchingKeyIsTheLowerCasedBaseName) {
  // The key is cut at the last dot, so "photo.edit.jpg" keeps "photo.edit" and does not pair with
  // "photo.NEF". A dot at the very start does not begin an extension: ".NEF" becomes ".nef", not
  // an empty key that would pair with other such names.
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.JPG", "img_0001"},       {"img_0001.CR2", "img_0001"},   {"/a/b/photo.edit.jpg", "photo.edit"},
      {"._IMG_0001.CR2", "._img_0001"},   {".NEF", ".nef"},               {"NoDot", "nodot"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(RawPick::matchingKey(name), key) << name;
  EXPECT_EQ(RawPick::targetFolder("/shoot/JPG"), "/shoot/RAW_PICK");
  // A trailing slash must not change the parent: the target stays beside JPG and does not become a
  // folder inside it.
  EXPECT_EQ(RawPick::targetFolder("/shoot/JPG/"), "/shoot/RAW_PICK");
}

// ---- RAW pick ----

TEST(RawPick, ExamplePairCopiesTheMatchingRawFilesOnly) {
  // One JPG can claim several RAW files: the key "img_0001" takes both the CR2 and the DNG.
  // "photo.NEF" has the key "photo", which no JPG here has, so three of the four match.
  Shoot s({"IMG_0001.JPG", "photo.edit.jpg"}, {"img_0001.CR2", "IMG_0001.DNG", "photo.NEF", "photo.edit.NEF"});
  const auto analysis = RawPick::analyze(s.jpg, s.raw);
  const QStringList matched = fileNames(analysis.matchedRawFiles);
  // Compared as sets, so the order of the analysis is not part of what is promised here.
  EXPECT_EQ(QSet<QString>(matched.begin(), matched.end()),
            (QSet<QString>{"img_0001.CR2", "IMG_0001.DNG", "photo.edit.NEF"}));
  // Each file holds "raw " and its name: 16 + 16 + 18 = 50 bytes for the three matches.
  qint64 expected = 0;
  for (const auto& p : analysis.matchedRawFiles) expected += QFileInfo(p).size();
  EXPECT_EQ(analysis.matchedTotalSize, expected);

  QList<std::pair<int, int>> progress;
  const auto result = RawPick::run(s.jpg, analysis.matchedRawFiles, [&](int d, int t) { progress.append({d, t}); });
  EXPECT_EQ(result.targetFolder, s.pick);
  EXPECT_EQ(result.copied, 3);
  EXPECT_EQ(result.failed, 0);
  EXPECT_TRUE(result.complete());
  // One call per file copied, each with the position reached and the total, all made before run
  // returns.
  EXPECT_EQ(progress, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(namesIn(s.pick), (QSet<QString>{"img_0001.CR2", "IMG_0001.DNG", "photo.edit.NEF"}));
  for (const auto& n : namesIn(s.pick)) EXPECT_EQ(read(s.pick + "/" + n), read(s.raw + "/" + n));
  EXPECT_EQ(namesIn(s.raw).size(), 4);  // sources only read
}

TEST(RawPick, ListingIsTopLevelCaseSensitiveAndRegularFilesOnly) {
  // "IMG_0002.Jpg" is no JPG because of its mixed case, so IMG_0002.CR2 has no partner. A.jpg and
  // X.jpg are there so that only its depth keeps sub/A.NEF out, and only its being a folder keeps
  // X.CR2 out. A "._" name pairs with its like-named JPG as any other.
  Shoot s({"A.jpg", "._IMG_0001.JPG", "IMG_0002.Jpg", "X.jpg"},
          {"A.CR2", "A.DNG", "IMG_0001.Cr2", "._IMG_0001.CR2", "IMG_0002.CR2", "sub/A.NEF"});
  QDir().mkpath(s.raw + "/X.CR2");  // a folder with a RAW ending is not a RAW file
  const auto analysis = RawPick::analyze(s.jpg, s.raw);
  auto names = fileNames(analysis.matchedRawFiles);
  names.sort();
  EXPECT_EQ(names, (QStringList{"._IMG_0001.CR2", "A.CR2", "A.DNG"}));
}

TEST(RawPick, EmptyOrUnreadableFoldersMatchNothing) {
  Shoot s({}, {"A.CR2"});
  EXPECT_TRUE(RawPick::analyze(s.jpg, s.raw).matchedRawFiles.isEmpty());
  EXPECT_TRUE(RawPick::analyze(s.root + "/missing", s.raw).matchedRawFiles.isEmpty());
  // An empty list is a complete run, not a failure, and RAW_PICK is made all the same.
  const auto result = RawPick::run(s.jpg, {});
  EXPECT_TRUE(result.complete());
  EXPECT_TRUE(QFileInfo(s.pick).isDir());
}

TEST(RawPick, ADifferentFileAtTheDestinationGoesToTheTrashOnlyAfterTheNewCopyExists) {
  Shoot s({"A.jpg"}, {"A.CR2"});
  // Same name, other bytes: the new copy takes the name and the old file must turn up in the
  // Trash. The other half of the rule, that the old file stays put when no new copy could be made,
  // is checked with B.CR2 in FailuresAreCountedAndTheRestIsCopied.
  write(s.pick + "/A.CR2", "an older, different A");
  const auto result = RawPick::run(s.jpg, {s.raw + "/A.CR2"});
  EXPECT_EQ(result.copied, 1);
  EXPECT_TRUE(result.complete());
  EXPECT_EQ(read(s.pick + "/A.CR2"), "raw A.CR2");
  EXPECT_EQ(trashedWithContents("an older, different A"), 1);  // never lost
  EXPECT_EQ(namesIn(s.pick), QSet<QString>{"A.CR2"});          // no temporary left behind
}

TEST(RawPick, TheSameBytesAlreadyThereAreLeftAsTheyAre) {
  Shoot s({"A.jpg"}, {"A.CR2"});
  write(s.pick + "/A.CR2", "raw A.CR2");
  const auto result = RawPick::run(s.jpg, {s.raw + "/A.CR2"});
  EXPECT_EQ(result.copied, 0);
  // A file already there with equal bytes counts as skipped, not copied, and a skip still leaves
  // the run complete. The Trash has to stay empty of it, since nothing was replaced.
  EXPECT_EQ(result.skipped, 1);
  EXPECT_TRUE(result.complete());
  EXPECT_EQ(read(s.pick + "/A.CR2"), "raw A.CR2");
  EXPECT_EQ(trashedWithContents("raw A.CR2"), 0);
}

TEST(RawPick, ASourceThatIsItsOwnDestinationIsSkippedAndKept) {
  // The RAW folder is RAW_PICK itself, directly or through a link.
  for (const bool throughLink : {false, true}) {
    // No RAW names are given, so the RAW folder stays empty and RAW_PICK takes its part as the
    // source.
    Shoot s({"A.jpg", "B.jpg"}, {});
    write(s.pick + "/A.CR2", "raw A");
    write(s.pick + "/B.NEF", "raw B");
    QString rawFolder = s.pick;
    if (throughLink) {
      rawFolder = s.root + "/link";
      // Through the link the source reads "link/A.CR2" and the destination "RAW_PICK/A.CR2":
      // different texts for one file. Treating them as two files could send the only original to
      // the Trash.
      ASSERT_TRUE(QFile::link(s.pick, rawFolder));
    }
    const auto analysis = RawPick::analyze(s.jpg, rawFolder);
    ASSERT_EQ(analysis.matchedRawFiles.size(), 2);
    const auto result = RawPick::run(s.jpg, analysis.matchedRawFiles);
    EXPECT_EQ(result.skipped, 2) << throughLink;
    EXPECT_EQ(result.failed, 0);
    EXPECT_TRUE(result.complete());
    EXPECT_EQ(read(s.pick + "/A.CR2"), "raw A");
    EXPECT_EQ(read(s.pick + "/B.NEF"), "raw B");
    EXPECT_EQ(namesIn(s.pick), (QSet<QString>{"A.CR2", "B.NEF"}));
  }
}

TEST(RawPick, FailuresAreCountedAndTheRestIsCopied) {
  Shoot s({"A.jpg", "B.jpg", "C.jpg", "D.jpg"}, {"A.CR2", "B.CR2", "C.CR2", "D.CR2"});
  QDir().mkpath(s.pick + "/C.CR2");  // a folder in the way is never replaced
  write(s.pick + "/C.CR2/keep.txt", "keep");
  // Written out by hand in a fixed order, because the progress expected below depends on where
  // each failing file stands in the list.
  QStringList files{s.raw + "/A.CR2", s.raw + "/B.CR2", s.raw + "/C.CR2", s.raw + "/D.CR2"};
  ASSERT_TRUE(QFile::remove(s.raw + "/B.CR2"));  // gone since the analysis
  write(s.pick + "/B.CR2", "older B");            // stays: no new copy to take its place
  // Has to exist before the run, as the log lines counted below are written during it.
  TestSupport::LogCapture log;
  QList<std::pair<int, int>> progress;
  const auto result = RawPick::run(s.jpg, files, [&](int d, int t) { progress.append({d, t}); });
  EXPECT_EQ(result.copied, 2);
  EXPECT_EQ(result.failed, 2);
  EXPECT_FALSE(result.complete());
  EXPECT_EQ(result.messages.filter("copy error: ").size(), 2);
  EXPECT_EQ(log.lines().filter("copy error: ").size(), 2);
  // The first number is the position in the list, not the number of copies: A is file 1, B and C
  // fail without a call, and D is file 4 although only the second one copied.
  EXPECT_EQ(progress, (QList<std::pair<int, int>>{{1, 4}, {4, 4}}));
  EXPECT_EQ(read(s.pick + "/C.CR2/keep.txt"), "keep");
  EXPECT_EQ(read(s.pick + "/B.CR2"), "older B");
  EXPECT_EQ(trashedWithContents("older B"), 0);
  EXPECT_EQ(namesIn(s.pick), (QSet<QString>{"A.CR2", "B.CR2", "C.CR2", "D.CR2"}));
}

// A shoot of another user's (root's, as root): the pick and the clean leave
// every file as it was and say where and why.
TEST(RawTools, RefusalsOnAnotherUsersShootNameTheFolderAndTheReason) {
  // The first function lays out the shoot, the second runs the tools on it as a user who may not
  // write there. Four pairs plus X.CR2 are needed, because the clean is offered only from four
  // matches on and must have a candidate.
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        for (const char* n : {"A", "B", "C", "D"}) {
          write(folder + "/JPG/" + n + ".jpg", "jpg");
          write(folder + "/RAW/" + n + ".CR2", QByteArray("raw ") + n);
        }
        write(folder + "/RAW/X.CR2", "raw X");
      },
      [](const QString& folder) {
        if (!TestSupport::othersFiles()) {
          // When the files belong to the same user, write permission is taken away instead. The
          // shoot's folder then refuses a new RAW_PICK, and RAW refuses to let X.CR2 go, since
          // moving a file out needs write permission on the folder that holds it.
          for (const QString& d : {folder, folder + "/RAW"})
            ASSERT_TRUE(QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const auto pick = RawPick::run(folder + "/JPG", {folder + "/RAW/A.CR2", folder + "/RAW/B.CR2"});
        EXPECT_FALSE(pick.complete());
        // The refusal comes from making the target folder, so the text names that folder and no
        // single RAW file.
        EXPECT_EQ(pick.problem, "无法创建文件夹 " + folder + "/RAW_PICK：没有权限");
        EXPECT_FALSE(QFileInfo::exists(folder + "/RAW_PICK"));

        const auto a = RawCleanup::analyze(folder + "/JPG", folder + "/RAW");
        ASSERT_TRUE(a.cleanOffered());
        const auto clean = RawCleanup::clean(folder + "/RAW", a.unmatchedFiles);
        EXPECT_EQ(clean.movedCount, 0);
        EXPECT_TRUE(clean.problem.startsWith("1 个 RAW 文件未能移到回收站（文件夹 " + folder + "/RAW），仍在原处。原因："))
            << clean.problem.toStdString();
        // Whose the folder is, when that is what refuses.
        EXPECT_TRUE(clean.problem.contains(TestSupport::othersFiles() ? "它属于用户 root，当前用户没有写入权限" : "没有权限"))
            << clean.problem.toStdString();
        EXPECT_EQ(read(folder + "/RAW/X.CR2"), "raw X");
        if (!TestSupport::othersFiles()) {
          // Write permission is given back, because the entries of a folder cannot be removed
          // without it when the sandbox is cleared.
          for (const QString& d : {folder, folder + "/RAW"})
            QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
      });
}

TEST(RawPick, ACopyThatFailsNamesTheTargetAndTheReason) {
  Shoot s({"A.jpg", "B.jpg"}, {"A.CR2", "B.CR2"});
  QDir().mkpath(s.pick + "/A.CR2");  // a folder in the way
  const auto result = RawPick::run(s.jpg, {s.raw + "/A.CR2", s.raw + "/B.CR2"});
  EXPECT_EQ(result.failed, 1);
  // A is refused and B is copied, so the count is 1. The text names the target folder, and gives
  // the reason once.
  EXPECT_EQ(result.problem, "1 个 RAW 文件未能复制到 " + s.pick + "。原因：目标位置已有同名项目");
}

TEST(RawPick, AFileNamedRawPickIsNeverTouched) {
  Shoot s({"A.jpg"}, {"A.CR2"});
  write(s.pick, "a user's file");
  const auto result = RawPick::run(s.jpg, {s.raw + "/A.CR2"});
  // With a plain file where the folder should be, no copy has a place to go, so the file in the
  // list counts as failed and its source stays as it was.
  EXPECT_EQ(result.failed, 1);
  EXPECT_FALSE(result.complete());
  EXPECT_EQ(read(s.pick), "a user's file");
  EXPECT_EQ(read(s.raw + "/A.CR2"), "raw A.CR2");
}

// A pick killed mid-copy leaves hidden temporaries in RAW_PICK; the next
// pick removes its own stale ones and nothing else.
TEST(RawPick, TemporariesOfAKilledPickGoOnTheNextRun) {
  Shoot s({"IMG_0001.JPG"}, {"IMG_0001.CR2"});
  QDir().mkpath(s.pick);
  // Planted before the run: left.stale has to be gone afterwards, while the paths in left.kept
  // have to survive it.
  const TestSupport::Leftovers left = TestSupport::plantLeftovers(s.pick, ".qelcopy-0a1b2c3d");
  EXPECT_EQ(RawPick::run(s.jpg, RawPick::analyze(s.jpg, s.raw).matchedRawFiles).copied, 1);
  EXPECT_FALSE(QFileInfo::exists(left.stale));
  for (const QString& p : left.kept) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  EXPECT_EQ(read(s.pick + "/IMG_0001.CR2"), read(s.raw + "/IMG_0001.CR2"));
}

TEST(RawPick, AsyncWrappersAnswerOnTheGuiThread) {
  Shoot s({"A.jpg"}, {"A.CR2", "B.CR2"});
  QObject context;
  // An optional tells "no answer yet" from an answer that happens to be empty, so the wait below
  // cannot end too early.
  std::optional<RawPick::Analysis> analysis;
  RawPick::analyzeAsync(s.jpg, s.raw, &context, [&](const RawPick::Analysis& a) {
    EXPECT_TRUE(Dispatch::isMainThread());
    analysis = a;
  });
  // The answer is delivered through the GUI thread's event loop, so the test has to keep that loop
  // running; simply blocking here would hold the answer back.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return analysis.has_value(); }));
  ASSERT_EQ(analysis->matchedRawFiles.size(), 1);
  std::optional<RawPick::Result> result;
  int progressCalls = 0;
  RawPick::runAsync(
      s.jpg, analysis->matchedRawFiles, &context,
      [&](int, int) {
        EXPECT_TRUE(Dispatch::isMainThread());
        ++progressCalls;
      },
      [&](const RawPick::Result& r) { result = r; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->copied, 1);
  // Checked as soon as the result is in, so the progress call must have been delivered before the
  // final answer.
  EXPECT_EQ(progressCalls, 1);
}

// ---- JPG-RAW clean-up ----

TEST(RawCleanup, TheCleanIsOfferedOnlyWithFourMatches) {
  // Three matches are not enough even though X and Y have no partner; the fourth makes the
  // difference. With four matches and no file left over the clean is still not offered, and the
  // notice says there is nothing to clean rather than too few matches.
  const struct {
    QStringList jpgs;
    QStringList raws;
    bool offered;
    RawCleanup::Notice notice;
  } cases[] = {
      {{}, {"A.CR2"}, false, RawCleanup::Notice::noMatches},
      {{"A.jpg", "B.jpg", "C.jpg"}, {"A.CR2", "B.CR2", "C.CR2", "X.CR2", "Y.CR2"}, false,
       RawCleanup::Notice::fewMatches},
      {{"A.jpg", "B.jpg", "C.jpg", "D.jpg"}, {"A.CR2", "B.CR2", "C.CR2", "D.CR2", "X.CR2"}, true,
       RawCleanup::Notice::none},
      {{"A.jpg", "B.jpg", "C.jpg", "D.jpg"}, {"A.CR2", "B.CR2", "C.CR2", "D.CR2"}, false,
       RawCleanup::Notice::nothingToClean},
  };
  for (const auto& c : cases) {
    Shoot s(c.jpgs, c.raws);
    const auto a = RawCleanup::analyze(s.jpg, s.raw);
    EXPECT_TRUE(a.isAnalyzed);
    EXPECT_EQ(a.cleanOffered(), c.offered) << c.jpgs.size();
    EXPECT_EQ(RawCleanup::noticeFor(a), c.notice) << c.jpgs.size();
  }
}

TEST(RawCleanup, CandidatesAreRegularRawFilesWithoutAPartner) {
  // img_0001.cr2 has a partner whatever its case. IMG_0002.CR2 is a candidate because ".Jpg" does
  // not count as a JPG, and the hidden ._IMG_0004.CR2 is one as well. IMG_0003.Cr2 is no RAW file,
  // so it is neither matched nor offered for the Trash, and nothing below sub is considered.
  Shoot s({"IMG_0001.JPG", "IMG_0002.Jpg", "IMG_0005.jpg", "Selects.JPG/x"},
          {"img_0001.cr2", "IMG_0002.CR2", "IMG_0003.Cr2", "._IMG_0004.CR2", "IMG_0005.CR2", "IMG_0005.DNG",
           "sub/IMG_0009.CR2"});
  QDir().mkpath(s.raw + "/old.raw");
  const auto a = RawCleanup::analyze(s.jpg, s.raw);
  auto candidates = fileNames(a.unmatchedFiles);
  candidates.sort();
  EXPECT_EQ(candidates, (QStringList{"._IMG_0004.CR2", "IMG_0002.CR2"}));
  auto matched = a.matchedFiles;
  matched.sort();
  // Base names spelled as the JPGs spell them, each listed once: IMG_0005 has two RAW files but
  // one entry.
  EXPECT_EQ(matched, (QStringList{"IMG_0001", "IMG_0005"}));
  EXPECT_EQ(a.candidateCount(), 2);
  // Sizes add up files, not names: 16 + 18 = 34 bytes unmatched, and 3 x 16 = 48 bytes matched,
  // with both files of IMG_0005 counted.
  EXPECT_EQ(a.unmatchedTotalSize, QFileInfo(s.raw + "/IMG_0002.CR2").size() + QFileInfo(s.raw + "/._IMG_0004.CR2").size());
  EXPECT_EQ(a.matchedTotalSize, QFileInfo(s.raw + "/img_0001.cr2").size() + QFileInfo(s.raw + "/IMG_0005.CR2").size() +
                                    QFileInfo(s.raw + "/IMG_0005.DNG").size());
}

TEST(RawCleanup, CleanMovesTheCandidatesToTheTrashAndSaysSoTruthfully) {
  Shoot s({"A.jpg", "B.jpg", "C.jpg", "D.jpg"}, {"A.CR2", "B.CR2", "C.CR2", "D.CR2", "X.CR2", "Y.NEF"});
  const auto a = RawCleanup::analyze(s.jpg, s.raw);
  ASSERT_TRUE(a.cleanOffered());
  QList<std::pair<int, int>> progress;
  const auto r = RawCleanup::clean(s.raw, a.unmatchedFiles, [&](int d, int t) { progress.append({d, t}); });
  EXPECT_EQ(r.requested, 2);
  EXPECT_EQ(r.movedCount, 2);
  // The moved size has to equal what the analysis announced: "raw X.CR2" and "raw Y.NEF" are 9
  // bytes each, 18 in all.
  EXPECT_EQ(r.movedSize, a.unmatchedTotalSize);
  EXPECT_FALSE(r.partial);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(progress, (QList<std::pair<int, int>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(namesIn(s.raw), (QSet<QString>{"A.CR2", "B.CR2", "C.CR2", "D.CR2"}));
  EXPECT_EQ(trashedWithContents("raw X.CR2"), 1);
  EXPECT_EQ(trashedWithContents("raw Y.NEF"), 1);
}

TEST(RawCleanup, PathsOutsideTheRawFolderFoldersAndOtherFilesAreRefused) {
  Shoot s({}, {"X.CR2", "sub/Z.CR2", "notes.txt"});
  const QString other = TestSupport::makeTempDir("other");
  write(other + "/O.CR2", "other O");
  QDir().mkpath(s.raw + "/old.raw");
  ASSERT_TRUE(QFile::link(s.raw + "/X.CR2", s.raw + "/L.CR2"));
  // Only the last path may be moved. The others are, in order: a file in a subfolder, a file
  // elsewhere, a folder reached through "..", a file without a RAW ending, a link and a missing
  // file. X.CR2 comes last to show that refusals do not stop the run.
  const QStringList chosen{s.raw + "/sub/Z.CR2", other + "/O.CR2", s.raw + "/../RAW/old.raw", s.raw + "/notes.txt",
                           s.raw + "/L.CR2",     s.raw + "/missing.CR2", s.raw + "/X.CR2"};
  TestSupport::LogCapture log;
  const auto r = RawCleanup::clean(s.raw, chosen);
  EXPECT_EQ(r.requested, 7);
  EXPECT_EQ(r.movedCount, 1);
  EXPECT_EQ(r.movedSize, QByteArray("raw X.CR2").size());
  EXPECT_TRUE(r.partial);
  ASSERT_EQ(r.failures.size(), 6);
  EXPECT_EQ(log.lines().filter("Error moving file to trash: ").size(), 6);
  EXPECT_EQ(read(s.raw + "/sub/Z.CR2"), "raw sub/Z.CR2");
  EXPECT_EQ(read(other + "/O.CR2"), "other O");
  EXPECT_TRUE(QFileInfo(s.raw + "/old.raw").isDir());
  EXPECT_TRUE(QFileInfo::exists(s.raw + "/notes.txt"));
  // Asked with isSymLink because the link's target X.CR2 has just been moved: exists() follows the
  // link and would answer false although the link is still there.
  EXPECT_TRUE(QFileInfo(s.raw + "/L.CR2").isSymLink());
  EXPECT_FALSE(QFileInfo::exists(s.raw + "/X.CR2"));
}

TEST(RawCleanup, ACleanForAnotherFolderThanTheAnalysedOneMovesNothing) {
  Shoot s({"A.jpg", "B.jpg", "C.jpg", "D.jpg"}, {"A.CR2", "B.CR2", "C.CR2", "D.CR2", "X.CR2"});
  const auto a = RawCleanup::analyze(s.jpg, s.raw);
  const QString newFolder = TestSupport::makeTempDir("newraw");
  // The paths come from the analysis of another folder. Each is checked against the folder passed
  // here, so a folder changed after the analysis moves nothing, and the result says partial.
  const auto r = RawCleanup::clean(newFolder, a.unmatchedFiles);
  EXPECT_EQ(r.movedCount, 0);
  EXPECT_TRUE(r.partial);
  EXPECT_TRUE(QFileInfo::exists(s.raw + "/X.CR2"));
}

TEST(RawCleanup, AsyncCleanAnswersOnTheGuiThread) {
  Shoot s({"A.jpg", "B.jpg", "C.jpg", "D.jpg"}, {"A.CR2", "B.CR2", "C.CR2", "D.CR2", "X.CR2"});
  QObject context;
  std::optional<RawCleanup::Analysis> a;
  RawCleanup::analyzeAsync(s.jpg, s.raw, &context, [&](const RawCleanup::Analysis& r) { a = r; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return a.has_value(); }));
  std::optional<RawCleanup::CleanResult> r;
  // The progress callback is left empty, which has to be accepted; only the final answer is
  // awaited.
  RawCleanup::cleanAsync(s.raw, a->unmatchedFiles, &context, {}, [&](const RawCleanup::CleanResult& c) {
    EXPECT_TRUE(Dispatch::isMainThread());
    r = c;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return r.has_value(); }));
  EXPECT_EQ(r->movedCount, 1);
  EXPECT_FALSE(QFileInfo::exists(s.raw + "/X.CR2"));
}

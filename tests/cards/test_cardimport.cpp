/*
 * Runs the card import engine against temporary folders standing in for a card and a work folder,
 * and checks what lands on disk. A typical test writes files, calls the static scan to get the new
 * ones, hands that result to runImport, and then compares folder listings, sizes, times and
 * reported texts. ImportRun collects what the import's callbacks deliver, so its contents are
 * meaningful once the finish callback has set ok. Failures during a copy are staged through
 * setSourceReader, which puts a test's own function in place of the read call, and through a
 * folder lister passed to the scan.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AllowBlocking.h"
#include "CardFixtures.h"
#include "SmallVolume.h"
#include "TestSupport.h"
#include "cards/CardImportService.h"
#include "platform/FileAccess.h"

QEL_TESTS_BLOCK_ON_MAIN_THREAD("its tests call the engine directly");

using namespace CardFixtures;

namespace {

// Collects the callbacks of one import. The ok field stays empty until the finish callback
// arrives, which is what runImport waits for, so an unfinished import can be told from a failed
// one.
struct ImportRun {
  QList<std::pair<double, QString>> reports;  // each progress step's share with the status that follows it
  std::optional<bool> ok;
  QString error;
  std::optional<CardImportService::ImportDetail> detail;  // the last one handed over
  // Opens a new report with a null status, which the next status call fills in. The null marks the
  // entry as still waiting, so a progress step that gets no status remains visible in the
  // comparison of the whole list.
  void progress(int handled, int total) {
    reports.append({CardImportService::progressFraction(handled, total), QString()});
    // The sheet shows "完成" at the whole share: its counts must be whole then too.
    if (handled == total && handled > 0 && detail) {
      // Looks at the latest detail at the moment the last step arrives, so the detail has to be
      // handed over before that progress call. An import of nothing (0 of 0) is left out by the
      // handled > 0 test, and one without a detail callback by the test on detail.
      EXPECT_EQ(detail->filesDone, total);
    }
  }
  // Attaches a status to the step before it. A second status in a row fails here, because the
  // first one has already replaced the null; steps and statuses therefore have to arrive strictly
  // in pairs.
  void status(const QString& s) {
    EXPECT_TRUE(!reports.isEmpty() && reports.last().second.isNull()) << "a status without its progress step";
    if (!reports.isEmpty()) reports.last().second = s;
  }
};

// Starts an import and blocks until it finishes or 20 seconds pass. The callbacks write into the
// local run by reference, so it must not return while the import can still call them. The default
// choice, existing, also works for a roll whose folder is not there yet; several tests rely on
// that.
ImportRun runImport(CardImportService& service, const QString& base, int roll,
                    const CardImportService::NewFileInfo& info,
                    CardImportService::RollChoice choice = CardImportService::RollChoice::existing) {
  ImportRun run;
  service.importFiles(
      base, roll, choice, info.jpgFiles, info.rawFiles, info.videoFiles,
      [&](int handled, int total) { run.progress(handled, total); }, [&](const QString& s) { run.status(s); },
      [&](bool ok, const QString& error) {
        run.ok = ok;
        run.error = error;
      },
      [&](const CardImportService::ImportDetail& d) { run.detail = d; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return run.ok.has_value(); }, 20000));
  return run;
}

// Lists hidden files too, so that a temporary copy left behind shows up in an exact comparison.
// Sorting is case-sensitive: IMG_0003.JPG comes before img_0001.jpg. A missing folder gives an
// empty list.
QStringList namesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// Sets a file's modification time to the nanosecond.
bool setModified(const QString& path, qint64 seconds, long nanoseconds) {
  // UTIME_OMIT leaves the access time as it is, and AT_SYMLINK_NOFOLLOW makes the call act on a
  // link itself rather than on its target.
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
  return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QStringList fileNames(const QStringList& paths) {
  QStringList names;
  for (const QString& p : paths) names << QFileInfo(p).fileName();
  return names;
}

}  // namespace

TEST(CardImport, ExampleCardImportsIntoRollFoldersWithProgressAndRescanFindsNothing) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("work")) + QStringLiteral("/Studio_24_0601");
  makeExampleCard(card);
  CardImportService service;

  const auto info = CardImportService::scanNewFiles(card, base);
  ASSERT_EQ(info.jpgFiles.size(), 2);
  EXPECT_TRUE(info.jpgFiles[0].endsWith(QLatin1String("100CANON/IMG_0001.JPG")));
  EXPECT_EQ(info.rawFiles.size(), 1);
  EXPECT_EQ(info.videoFiles.size(), 1);
  // The first JPEG is a real encoded image, so its size is read from disk instead of being written
  // as a number. The 10 bytes of notes.txt are not in the sum, since a text file is not imported.
  EXPECT_EQ(info.totalSize, QFileInfo(info.jpgFiles[0]).size() + 777 + 300 + 500);
  EXPECT_TRUE(info.rolls.isEmpty());

  const ImportRun run = runImport(service, base, 1, info, CardImportService::RollChoice::newRoll);
  ASSERT_TRUE(*run.ok) << run.error.toStdString();
  // Four files give steps of 1/4. The fifth entry repeats the whole share: the last file reports
  // 1.0 with its own status, and then the finished import reports 1.0 once more with the closing
  // text.
  const QList<std::pair<double, QString>> expected{{0.25, "正在导入 JPG 文件..."},
                                                   {0.5, "正在导入 JPG 文件..."},
                                                   {0.75, "正在导入 RAW 文件..."},
                                                   {1.0, "正在导入视频文件... (1/1)"},
                                                   {1.0, "导入完成"}};
  EXPECT_EQ(run.reports, expected);
  // Both folders of the card hold an IMG_0001.JPG. The one from 100CANON is copied first and keeps
  // its name; the one from 101CANON gets the suffix _1, which the size of 777 confirms.
  EXPECT_EQ(namesIn(base + "/roll01/JPG"), (QStringList{"IMG_0001.JPG", "IMG_0001_1.JPG"}));
  EXPECT_EQ(QFileInfo(base + "/roll01/JPG/IMG_0001_1.JPG").size(), 777);
  EXPECT_EQ(namesIn(base + "/roll01/CR3"), QStringList{"IMG_0001.CR3"});
  EXPECT_EQ(namesIn(base + "/roll01/MP4"), QStringList{"MVI_0002.MP4"});
  EXPECT_EQ(CardImportService::availableRolls(base), QList<int>{1});

  const auto again = CardImportService::scanNewFiles(card, base);
  EXPECT_TRUE(again.isEmpty());
  // The count of 4 includes the JPEG stored as IMG_0001_1.JPG, although the card still calls it
  // IMG_0001.JPG. The scan has to recognise renamed copies, or each new import would bring that
  // file in again.
  EXPECT_EQ(again.alreadyImported, 4);
  EXPECT_EQ(CardImportService::noNewFilesMessage, QStringLiteral("没有发现新文件需要导入"));
}

TEST(CardImport, SameNameFromAnotherBodyOrResetCounterIsNewButSameNameAndSizeIsNot) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  writeFile(base + "/roll03/JPG/img_0001.jpg", 100);
  writeFile(base + "/roll03/JPG/IMG_0002.JPG", 100);
  writeFile(base + "/roll1/JPG/IMG_0003.JPG", 100);      // not a roll folder
  writeFile(card + "/DCIM/100CANON/IMG_0001.JPG", 100);  // already imported
  writeFile(card + "/DCIM/100CANON/IMG_0002.JPG", 120);  // a second body's frame
  writeFile(card + "/DCIM/100CANON/IMG_0003.JPG", 100);
  writeFile(card + "/DCIM/100CANON/IMG_0001.CR3", 100);  // the extension is part of the name

  const auto info = CardImportService::scanNewFiles(card, base);
  QStringList names;
  for (const QString& p : info.jpgFiles + info.rawFiles) names << QFileInfo(p).fileName();
  // IMG_0001.JPG is missing because the roll holds img_0001.jpg with the same size and bytes:
  // names match without regard to case. IMG_0003.JPG is new, since its twin lies in roll1, which
  // has one digit and is not searched.
  EXPECT_EQ(names, (QStringList{"IMG_0002.JPG", "IMG_0003.JPG", "IMG_0001.CR3"}));
  EXPECT_EQ(info.alreadyImported, 1);
  // Only IMG_0002.JPG counts, with 120 bytes against 100 in the roll. IMG_0003.JPG and
  // IMG_0001.CR3 have no namesake in a roll, so they are simply new.
  EXPECT_EQ(info.sameNameDifferent, 1);
  EXPECT_EQ(info.rolls, QList<int>{3});  // what the import sheet offers

  CardImportService service;
  ASSERT_TRUE(*runImport(service, base, 3, info).ok);
  EXPECT_EQ(namesIn(base + "/roll03/JPG"),
            (QStringList{"IMG_0002.JPG", "IMG_0002_1.JPG", "IMG_0003.JPG", "img_0001.jpg"}));
  EXPECT_EQ(QFileInfo(base + "/roll03/JPG/IMG_0002.JPG").size(), 100);  // never replaced
}

TEST(CardImport, RollListingAndNextRoll) {
  const QString base = TestSupport::makeTempDir(QStringLiteral("rolls"));
  for (const char* name : {"roll01", "roll02", "roll05", "roll1", "Roll03", "rollAB", "roll001"})
    QDir().mkpath(base + "/" + name);
  // A roll folder is lower-case "roll" with exactly two digits. roll1, roll001, rollAB and Roll03
  // each break one part of that rule.
  EXPECT_EQ(CardImportService::availableRolls(base), (QList<int>{1, 2, 5}));
  // The lowest free number is taken, not the highest plus one: with 1, 2 and 5 in use the answer
  // is 3, not 6.
  EXPECT_EQ(CardImportService::nextRollNumber({1, 2, 5}), 3);
  EXPECT_TRUE(CardImportService::availableRolls(base + "/missing").isEmpty());
  EXPECT_EQ(CardImportService::nextRollNumber({}), 1);
  EXPECT_EQ(CardImportService::rollFolderPath("/W/A", 5), QStringLiteral("/W/A/roll05"));
  EXPECT_EQ(CardImportService::rollFolderPath("/W/A/", 12), QStringLiteral("/W/A/roll12"));
}

TEST(CardImport, NewRollNinetyNineNeverMergesIntoAnExistingRoll) {
  const QString base = TestSupport::makeTempDir(QStringLiteral("full"));
  for (int n = 1; n <= 99; ++n) QDir().mkpath(CardImportService::rollFolderPath(base, n));
  writeFile(base + "/roll99/JPG/KEEP.JPG", 10);
  // Two digits end at 99, so with every number from 1 to 99 taken there is no next roll, and the
  // result is empty rather than 100 or a number in use.
  EXPECT_EQ(CardImportService::nextRollNumber(CardImportService::availableRolls(base)), std::nullopt);

  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  writeFile(card + "/DCIM/100CANON/NEW.JPG", 10);
  CardImportService service;
  const auto info = CardImportService::scanNewFiles(card, base);
  // Asks for roll 99 as a new roll although it exists. With RollChoice::newRoll an existing folder
  // is an error, whereas RollChoice::existing would add to it.
  const ImportRun run = runImport(service, base, 99, info, CardImportService::RollChoice::newRoll);
  EXPECT_FALSE(*run.ok);
  EXPECT_TRUE(run.error.contains(QStringLiteral("roll99 已存在"))) << run.error.toStdString();
  EXPECT_EQ(namesIn(base + "/roll99/JPG"), QStringList{"KEEP.JPG"});
  // The refusal comes before any file is handled, so not even a first progress step may be
  // reported.
  EXPECT_TRUE(run.reports.isEmpty());
}

// A card pulled while the second of two files is copied, as the reader
// reports it, against a failure of one file on a card that is still there.
// Either way the first file stays whole and the second leaves nothing.
TEST(CardImport, CardPulledMidCopySaysSoAndLeavesNoPartialFile) {
  enum class Then { fail, removeFolder, removeFile };
  const struct {
    const char* what;
    int readNumber;  // 1 MB reads: A.JPG takes 1 to 4 (the last one at its end), B.JPG 5 to 8
    Then then;
    // Used with Then::fail alone. The two removal cases let the read go through and leave the
    // failure to the later work on B.JPG.
    int err;
    // Selects the expected message. The first three errors and an emptied card count as a removed
    // card; EACCES, or one missing file beside an intact DCIM folder, is blamed on that file.
    bool cardGone;
  } cases[] = {
      {"I/O error", 6, Then::fail, EIO, true},
      {"reader gone", 6, Then::fail, ENOTCONN, true},
      {"device gone", 6, Then::fail, ENODEV, true},
      {"mount emptied", 4, Then::removeFolder, 0, true},
      {"only that file deleted", 4, Then::removeFile, 0, false},
      {"refused read", 6, Then::fail, EACCES, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
    const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
    writeFile(card + "/DCIM/100CANON/A.JPG", 3 << 20, 'a');
    writeFile(card + "/DCIM/100CANON/B.JPG", 3 << 20, 'b');
    CardImportService service;
    int reads = 0;
    service.setSourceReader([&](int fd, void* buffer, size_t size) -> ssize_t {
      // Counts reads over both files. Read 6 is the second one of B.JPG, so 1 MB of it has already
      // been copied when the error strikes and there is a partial copy to clean up.
      if (++reads == c.readNumber) {
        if (c.then == Then::fail) {
          // Sets errno just before returning -1, as read does, because the error number is what
          // tells a lost card from a refused read.
          errno = c.err;
          return -1;
        }
        // Happens at read 4, the end-of-file read of A.JPG. An open descriptor outlives the
        // removal of its name, so A.JPG still completes and B.JPG is the first file to be missed.
        if (c.then == Then::removeFolder) QDir(card + "/DCIM").removeRecursively();
        if (c.then == Then::removeFile) QFile::remove(card + "/DCIM/100CANON/B.JPG");
      }
      return ::read(fd, buffer, size);
    });
    // The scan is static and does not go through the service's source reader, so it leaves the
    // read count at 0 for the copies.
    const auto info = CardImportService::scanNewFiles(card, base);
    const ImportRun run = runImport(service, base, 1, info);
    EXPECT_FALSE(*run.ok);
    if (c.cardGone)
      EXPECT_EQ(run.error, CardImportService::cardRemovedMessage("roll01", 1, 1));
    else
      EXPECT_TRUE(run.error.startsWith(QStringLiteral("复制 B.JPG 失败: "))) << run.error.toStdString();
    EXPECT_EQ(namesIn(base + "/roll01/JPG"), QStringList{"A.JPG"});  // no B.JPG, no hidden temporary
    EXPECT_EQ(QFileInfo(base + "/roll01/JPG/A.JPG").size(), 3 << 20);
    // A.JPG alone is reported, as 1 of 2 files. The failed B.JPG must not add a step, or the share
    // would reach 1.0 on an import that failed.
    EXPECT_EQ(run.reports.size(), 1);
    EXPECT_EQ(run.reports.first().first, 0.5);
  }
  EXPECT_EQ(CardImportService::cardRemovedMessage("roll03", 12, 30),
            "存储卡已移除或无法读取。已完整导入 12 个文件到 roll03，其余 30 个文件仍在存储卡上，"
            "重新插入存储卡后再次导入即可继续");
}

// The disk fills part-way through an import: the error names the file and
// the reason, and says how many copies stay whole in the roll and how many
// files were not imported.
TEST(CardImport, AFullDiskPartWaySaysWhatWasImportedWhole) {
  // The volume holds 1 MiB, or 1024 KiB. Eight files of 200 KiB need 1600 KiB, so at most five fit
  // and the disk has to fill on the way. The test is skipped where such a volume cannot be set up.
  TestSupport::SmallVolume disk(TestSupport::SmallVolume::Kind::tmpfs, 1 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why().toStdString();
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  for (int i = 1; i <= 8; ++i) writeFile(card + QStringLiteral("/DCIM/100CANON/IMG_%1.JPG").arg(i), 200 << 10);
  const QString base = disk.path() + "/Studio";
  CardImportService service;
  const auto info = CardImportService::scanNewFiles(card, base);
  const ImportRun run = runImport(service, base, 1, info, CardImportService::RollChoice::newRoll);
  ASSERT_FALSE(*run.ok);
  const QStringList kept = namesIn(base + "/roll01/JPG");
  ASSERT_GT(kept.size(), 0);
  // The exact number that fits depends on what the file system itself uses, so the test accepts a
  // range and derives the expected message from the number found.
  ASSERT_LT(kept.size(), 8);
  for (const QString& name : kept) EXPECT_EQ(QFileInfo(base + "/roll01/JPG/" + name).size(), 200 << 10) << name.toStdString();
  // Files are copied in name order, and single digits sort as numbers, so the one that failed
  // follows the last one kept. With five kept, it is IMG_6.JPG and three files remain uncopied.
  const QString cut = QStringLiteral("IMG_%1.JPG").arg(kept.size() + 1);
  EXPECT_EQ(run.error, CardImportService::copyFailedMessage(cut, QStringLiteral("磁盘已满"), "roll01", int(kept.size()),
                                                            8 - int(kept.size())));
  EXPECT_EQ(CardImportService::copyFailedMessage("IMG_0763.JPG", "磁盘已满", "roll02", 762, 238),
            "复制 IMG_0763.JPG 失败: 磁盘已满。已完整导入 762 个文件到 roll02，其余 238 个文件没有导入，仍在存储卡上");
  // With nothing imported the message has a wording of its own and leaves out the roll name.
  EXPECT_EQ(CardImportService::copyFailedMessage("IMG_0001.JPG", "磁盘已满", "roll02", 0, 5),
            "复制 IMG_0001.JPG 失败: 磁盘已满。没有导入任何文件，5 个文件仍在存储卡上");
}

TEST(CardImport, CopiesKeepTimeAndLabelsAndNeverFollowLinksOnTheCard) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  const QString outside = TestSupport::makeTempDir(QStringLiteral("outside"));
  const QString photo = card + "/DCIM/100CANON/IMG_0100.JPG";
  writeFile(photo, 64);
  const QDateTime shot = QDateTime::fromSecsSinceEpoch(1717243200);
  QFile f(photo);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(shot, QFileDevice::FileModificationTime));
  f.close();
  // Not every file system accepts user attributes, so the label is checked on the copy only if it
  // could be set here. The value is 6 bytes long: two characters of three bytes each in UTF-8.
  const bool xattrs = ::setxattr(QFile::encodeName(photo).constData(), "user.xdg.tags", "红色", 6, 0) == 0;
  writeFile(outside + "/secret.JPG", 32);
  writeFile(outside + "/DCIM/deep.JPG", 32);
  ASSERT_TRUE(QFile::link(outside + "/secret.JPG", card + "/DCIM/100CANON/LINK.JPG"));
  ASSERT_TRUE(QFile::link(outside + "/DCIM", card + "/DCIM/LINKDIR"));

  const auto info = CardImportService::scanNewFiles(card, base);
  // Neither the linked file nor the deep.JPG behind the linked folder may appear. Following either
  // one would import files from outside the card.
  ASSERT_EQ(info.jpgFiles, QStringList{photo});
  CardImportService service;
  ASSERT_TRUE(*runImport(service, base, 1, info).ok);
  const QString copy = base + "/roll01/JPG/IMG_0100.JPG";
  EXPECT_EQ(QFileInfo(copy).lastModified(), shot);
  if (xattrs) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(QFile::encodeName(copy).constData(), "user.xdg.tags", value, sizeof value), 6);
  }
  EXPECT_TRUE(QFileInfo::exists(photo));  // the card keeps its file

  // A link handed in anyway is refused, not followed.
  const ImportRun run = runImport(service, base, 1, {{card + "/DCIM/100CANON/LINK.JPG"}, {}, {}, 0, 0, 0, {}, {}, {}});
  // The list was built by hand, so the scan had no chance to drop the link; the refusal must come
  // from the import itself.
  EXPECT_FALSE(*run.ok);
}

// A FAT card shows every file as rwx for its owner alone: a copy gets what
// a new file of the user gets (0666 less the umask), and keeps its time.
TEST(CardImport, CopiesGetTheUsersPermissionsNotTheCards) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  const QString photo = card + "/DCIM/100CANON/IMG_0001.JPG";
  writeFile(photo, 64);
  ASSERT_EQ(::chmod(QFile::encodeName(photo).constData(), 0700), 0);
  ASSERT_TRUE(setModified(photo, 1717243200, 0));
  const auto modeOf = [](const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Drops the file type bits and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky.
    return st.st_mode & 07777;
  };
  // The umask belongs to the whole process, so the old value is kept here and put back at the end
  // for the tests that follow.
  const mode_t saved = ::umask(022);
  int roll = 0;
  for (mode_t mask : {022, 077, 002}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    CardImportService service;
    // Each mask gets a roll of its own. In a shared roll the second copy would be named
    // IMG_0001_1.JPG, and the path checked below would be the first copy again.
    ++roll;
    ASSERT_TRUE(*runImport(service, base, roll, {{photo}, {}, {}, 0, 0, 0, {}, {}, {}}).ok);
    const QString copy = CardImportService::rollFolderPath(base, roll) + "/JPG/IMG_0001.JPG";
    // The masks 022, 077 and 002 give 0644, 0600 and 0664. The card's 0700 matches none of them,
    // so a copied mode would be noticed.
    EXPECT_EQ(modeOf(copy), 0666 & ~mask);
    EXPECT_EQ(QFileInfo(copy).lastModified(), QDateTime::fromSecsSinceEpoch(1717243200));
  }
  // Other copies of the user's own files keep their permissions.
  ::umask(022);
  ASSERT_TRUE(FileAccess::copyFileNoReplace(photo, base + "/kept.JPG"));
  // The plain copy keeps 0700, where a new file under umask 022 would have 0644. The rule for card
  // files therefore must not move into the general copy function.
  EXPECT_EQ(modeOf(base + "/kept.JPG"), 0700u);
  ::umask(saved);
}

TEST(CardImport, TypeFoldersFollowTheFirstFileOfEachKind) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  for (const char* name : {"A.cr2", "B.CR3", "C.MOV", "D.mp4", "E.jpeg"}) writeFile(card + "/DCIM/100CANON/" + name);
  CardImportService service;
  // Built by hand to fix the order within each kind: A.cr2 stands before B.CR3, and C.MOV before
  // D.mp4.
  const CardImportService::NewFileInfo info{{card + "/DCIM/100CANON/E.jpeg"},
                                            {card + "/DCIM/100CANON/A.cr2", card + "/DCIM/100CANON/B.CR3"},
                                            {card + "/DCIM/100CANON/C.MOV", card + "/DCIM/100CANON/D.mp4"},
                                            0,
                                            0,
                                            0,
                                            {},
                                            {},
                                            {}};
  ASSERT_TRUE(*runImport(service, base, 2, info).ok);
  EXPECT_EQ(namesIn(base + "/roll02/JPG"), QStringList{"E.jpeg"});
  // The first raw file names the folder for all of them, in capitals, so B.CR3 goes into CR2 and
  // D.mp4 likewise into MOV. E.jpeg goes into JPG, not JPEG.
  EXPECT_EQ(namesIn(base + "/roll02/CR2"), (QStringList{"A.cr2", "B.CR3"}));
  EXPECT_EQ(namesIn(base + "/roll02/MOV"), (QStringList{"C.MOV", "D.mp4"}));
  // What the completion sheet names: the same folders, with their counts.
  const auto folders =
      CardImportService::typeFolders(base + "/roll02", info.jpgFiles, info.rawFiles, info.videoFiles);
  // One entry for each kind that has files, in the order JPEG, raw, video. These paths must agree
  // with the folders the import really made, as they are worked out from the lists separately.
  ASSERT_EQ(folders.size(), 3);
  const QStringList paths{base + "/roll02/JPG", base + "/roll02/CR2", base + "/roll02/MOV"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(folders[i].path, paths[i]);
    EXPECT_EQ(folders[i].count, i == 0 ? 1 : 2);
  }
  EXPECT_TRUE(CardImportService::typeFolders(base + "/roll02", {}, {}, {}).isEmpty());

  const ImportRun videosOnly = runImport(service, base, 4, {{}, {}, {card + "/DCIM/100CANON/C.MOV"}, 0, 0, 0, {}, {}, {}});
  EXPECT_FALSE(QFileInfo::exists(base + "/roll04/JPG"));
  EXPECT_EQ(videosOnly.reports.first().second, QStringLiteral("正在导入视频文件... (1/1)"));
  const ImportRun empty = runImport(service, base, 6, {});
  // An empty import succeeds and still creates the roll folder. Its only report is the closing one
  // at 1.0, so a total of 0 must count as complete.
  EXPECT_TRUE(QFileInfo(base + "/roll06").isDir());
  EXPECT_EQ(empty.reports, (QList<std::pair<double, QString>>{{1.0, "导入完成"}}));
}

TEST(CardImport, UniqueNamesAndSizeTexts) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("unique"));
  EXPECT_EQ(CardImportService::uniqueDestinationPath(dir, "IMG_0001.JPG"), dir + "/IMG_0001.JPG");
  writeFile(dir + "/IMG_0001.JPG");
  writeFile(dir + "/IMG_0001_1.JPG");
  // The number goes before the extension, and the first free one is used: the plain name and _1
  // are taken, so the result is _2. Without an extension it goes at the end.
  EXPECT_EQ(CardImportService::uniqueDestinationPath(dir, "IMG_0001.JPG"), dir + "/IMG_0001_2.JPG");
  writeFile(dir + "/README");
  EXPECT_EQ(CardImportService::uniqueDestinationPath(dir, "README"), dir + "/README_1");

  // Units are decimal, with no decimals for KB, one for MB and two for GB. So 999 bytes show as 1
  // KB, and 12345678 bytes, or 12.345678 MB, show as 12.3 MB.
  const QList<std::pair<qint64, QString>> sizes{
      {999, "1 KB"}, {1500000, "1.5 MB"}, {12345678, "12.3 MB"}, {4560000000, "4.56 GB"}, {0, "0 KB"}};
  for (const auto& [bytes, text] : sizes) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(CardImportService::formatFileSize(bytes), text);
  }
}

TEST(CardImport, SameNameAndSizeIsSkippedOnlyWhenTimeOrContentsMatch) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  const QString roll = base + "/roll01/CR3/";
  const QString dcim = card + "/DCIM/100CANON/";
  constexpr qint64 t = 1717243200;
  // Pairs a file in the roll with its namesake on the card. Size, seed and time vary
  // independently, so each case isolates one ground for calling two files the same or different.
  struct Case {
    const char* what;
    const char* rollName;
    const char* cardName;
    qint64 cardSize;
    char cardSeed;
    qint64 cardSeconds;
    long cardNanoseconds;
  };
  // Every roll file: 100 bytes of 'a', modified at t + 0.123456789 s.
  const QList<Case> cases{
      {"another picture, other time", "IMG_0001.CR3", "IMG_0001.CR3", 100, 'b', t + 1, 123456789},
      {"the same picture, time reset", "img_0002.cr3", "IMG_0002.CR3", 100, 'a', t + 60, 0},
      {"the same time to the nanosecond", "IMG_0003.CR3", "IMG_0003.CR3", 100, 'b', t, 123456789},
      {"same second, other nanoseconds", "IMG_0004.CR3", "IMG_0004.CR3", 100, 'b', t, 123456000},
      {"another size", "IMG_0005.CR3", "IMG_0005.CR3", 120, 'a', t, 123456789},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFile(roll + c.rollName, 100, 'a'));
    ASSERT_TRUE(setModified(roll + c.rollName, t, 123456789));
    ASSERT_TRUE(writeFile(dcim + c.cardName, c.cardSize, c.cardSeed));
    // The time must be set after the file is written, since writing would move it to the present.
    ASSERT_TRUE(setModified(dcim + c.cardName, c.cardSeconds, c.cardNanoseconds));
  }

  const auto info = CardImportService::scanNewFiles(card, base);
  // IMG_0002 is skipped for its equal contents despite a time 60 s later. IMG_0003 is skipped for
  // its equal time, although its bytes differ. IMG_0004 is new because 123456000 ns is not
  // 123456789 ns, so comparing whole seconds would lose a picture. IMG_0005 differs in size, which
  // settles it whatever the time.
  EXPECT_EQ(fileNames(info.rawFiles), (QStringList{"IMG_0001.CR3", "IMG_0004.CR3", "IMG_0005.CR3"}));
  EXPECT_EQ(info.alreadyImported, 2);
  EXPECT_EQ(info.sameNameDifferent, 3);

  // The different pictures come in beside the roll's own, never over them.
  CardImportService service;
  const ImportRun run = runImport(service, base, 1, info);
  ASSERT_TRUE(*run.ok) << run.error.toStdString();
  EXPECT_EQ(namesIn(roll), (QStringList{"IMG_0001.CR3", "IMG_0001_1.CR3", "IMG_0003.CR3", "IMG_0004.CR3",
                                        "IMG_0004_1.CR3", "IMG_0005.CR3", "IMG_0005_1.CR3", "img_0002.cr3"}));
  EXPECT_TRUE(FileAccess::sameContents(roll + "IMG_0001_1.CR3", dcim + "IMG_0001.CR3"));
  EXPECT_EQ(QFileInfo(roll + "IMG_0001.CR3").size(), 100);

  // The renamed copies keep the card's times: a second scan finds them all.
  const auto again = CardImportService::scanNewFiles(card, base);
  EXPECT_TRUE(again.isEmpty());
  // The three copies made now join the two matched before. The card's IMG_0001.CR3 still differs
  // from the roll's file of that name but matches IMG_0001_1.CR3, so one match among the
  // candidates is enough and sameNameDifferent falls to 0.
  EXPECT_EQ(again.alreadyImported, 5);
  EXPECT_EQ(again.sameNameDifferent, 0);
}

TEST(CardImport, UnreadableCardFoldersAndFilesAreReportedAndTheImportIsPartial) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  writeFile(card + "/DCIM/100CANON/A.JPG", 10);
  writeFile(card + "/DCIM/101CANON/B.JPG", 10);
  writeFile(card + "/DCIM/102CANON/C.JPG", 10);
  writeFile(card + "/DCIM/102CANON/.hidden.JPG", 10);
  // 101CANON gives an I/O error; 102CANON lists a name no file system can
  // look up (a damaged entry).
  const QString damaged = QString(300, QLatin1Char('x')) + ".JPG";
  const CardImportService::FolderLister lister = [&](const QString& folder,
                                                     QString* error) -> std::optional<QStringList> {
    // Stands in for a folder that cannot be read: no list at all plus a reason, which the scan
    // must keep apart from an empty list.
    if (folder.endsWith("101CANON")) {
      *error = FileAccess::userReason(EIO);
      return std::nullopt;
    }
    auto names = CardImportService::listFolder(folder, error);
    // Adds a name of 304 characters, beyond the usual limit of 255 bytes, so looking it up fails
    // with ENAMETOOLONG while its neighbours stay readable.
    if (names && folder.endsWith("102CANON")) names->append(damaged);
    return names;
  };

  const auto scan = CardImportService::scanCard(card, lister);
  // C.JPG shows that the scan goes on after 101CANON failed, and .hidden.JPG that a leading dot
  // does not exclude a picture.
  EXPECT_EQ(fileNames(scan.files), (QStringList{"A.JPG", ".hidden.JPG", "C.JPG"}));
  ASSERT_EQ(scan.unreadable.size(), 2);
  EXPECT_EQ(scan.unreadable[0].path, card + "/DCIM/101CANON");
  EXPECT_EQ(scan.unreadable[0].reason, FileAccess::userReason(EIO));
  EXPECT_EQ(scan.unreadable[1].path, card + "/DCIM/102CANON/" + damaged);
  EXPECT_EQ(scan.unreadable[1].reason, FileAccess::userReason(ENAMETOOLONG));

  // The system's listing tells a folder it cannot open from an empty one.
  QString error;
  EXPECT_EQ(CardImportService::listFolder(card + "/DCIM/102CANON", &error), (QStringList{".hidden.JPG", "C.JPG"}));
  // An empty optional means the folder could not be opened, while an empty list means it holds
  // nothing. Mixing them up would let an unreadable folder pass for one without pictures.
  EXPECT_EQ(CardImportService::listFolder(card + "/missing", &error), std::nullopt);
  EXPECT_EQ(error, FileAccess::userReason(ENOENT));
  QDir().mkpath(card + "/empty");
  EXPECT_EQ(CardImportService::listFolder(card + "/empty", &error), QStringList{});

  const auto info = CardImportService::scanNewFiles(card, base, lister);
  EXPECT_EQ(info.count(), 3);
  EXPECT_EQ(info.unreadable.size(), 2);

  // What was read is imported; the end says the import is not complete.
  CardImportService service;
  ImportRun run;
  // Calls the engine directly because runImport does not pass on the unreadable entries. No detail
  // callback is given, so run.detail stays empty and the count check in progress is skipped.
  service.importFiles(
      base, 1, CardImportService::RollChoice::newRoll, info.jpgFiles, {}, {},
      [&](int handled, int total) { run.progress(handled, total); }, [&](const QString& s) { run.status(s); },
      [&](bool ok, const QString& e) {
        run.ok = ok;
        run.error = e;
      },
      {}, info.unreadable);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return run.ok.has_value(); }, 20000));
  // Unreadable entries do not make the import fail: ok is true, and the closing status alone says
  // it was partial. Its number 2 stands for one folder and one file.
  EXPECT_TRUE(*run.ok) << run.error.toStdString();
  EXPECT_EQ(namesIn(base + "/roll01/JPG"), (QStringList{".hidden.JPG", "A.JPG", "C.JPG"}));
  ASSERT_FALSE(run.reports.isEmpty());
  EXPECT_EQ(run.reports.last(),
            (std::pair<double, QString>{1.0, "部分导入：2 个文件夹或文件无法读取，其中的文件未导入"}));
}

TEST(CardImport, FilesOfOtherKindsLeftOnTheCardAreCounted) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  makeCanonRLayout(card);  // DCIM/CANONMSC/M3100.CTG: the camera's own catalogue
  for (const char* f : {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0002.HIF",
                        "DCIM/101CANON/IMG_0003.hif", "DCIM/100CANON/IMG_0001.THM", "DCIM/100CANON/._IMG_0002.HIF",
                        "DCIM/100CANON/.DS_Store", "DCIM/101CANON/NOTES", "PRIVATE/SCAN.png", "MISC/readme.txt",
                        "DCIM/CANONMSC/M3101.CTG", "DCIM/clip.XML"})
    writeFile(card + "/" + f);

  const auto scan = CardImportService::scanCard(card);
  EXPECT_EQ(fileNames(scan.files), (QStringList{"IMG_0001.CR3", "IMG_0001.JPG"}));
  // Extensions are counted in capitals, so .HIF and .hif add up to 2, and NOTES falls under the
  // entry for no extension. SCAN.png shows that folders beside DCIM are searched. The dot files,
  // the .CTG files, readme.txt and clip.XML are left out, which makes 2 + 1 + 1 + 1 = 5.
  const QMap<QString, int> expected{{"HIF", 2}, {"THM", 1}, {"PNG", 1}, {"无扩展名", 1}};
  EXPECT_EQ(scan.otherKinds, expected);

  const auto info = CardImportService::scanNewFiles(card, base);
  EXPECT_EQ(info.otherKinds, expected);
  EXPECT_EQ(info.otherKindCount(), 5);
  EXPECT_EQ(info.count(), 2);
}

TEST(CardImport, ScanOfARollRemovesOnlyItsOwnStaleTemporaryCopies) {
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // Eleven minutes back, which is old enough for a temporary copy to count as abandoned.
  const qint64 old = now - 11 * 60;
  const QString jpg = base + "/roll01/JPG/";
  const QString stale = jpg + ".IMG_0001.JPG.qelcopy-0a1b2c3d";
  const QStringList kept{
      jpg + ".IMG_0002.JPG.qelcopy-0a1b2c3e",      // fresh: a copy may still write it
      jpg + "IMG_0003.JPG.qelcopy-0a1b2c3d",       // not hidden: the user's
      jpg + ".IMG_0004.JPG.qelcopy-0A1B2C3D",      // not our digits
      jpg + ".IMG_0005.JPG.qelcopy-0a1b2c3d.bak",  // more after the digits
      jpg + ".qelcopy-0a1b2c3d",                   // no name before
      base + "/keep/.IMG_0006.JPG.qelcopy-0a1b2c3d",  // not in a roll
  };
  // Only IMG_0002 gets the present time. The other kept files are as old as the stale one, so what
  // saves them is their name or their place, not their age.
  for (const QString& p : QStringList{stale} + kept) {
    ASSERT_TRUE(writeFile(p));
    ASSERT_TRUE(setModified(p, p.contains("IMG_0002") ? now : old, 0));
  }
  const QString folder = jpg + ".IMG_0007.JPG.qelcopy-0a1b2c3d";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(writeFile(folder + "/inside.JPG"));
  // Set last, because creating inside.JPG changes the folder's own modification time. The folder
  // then matches in name and age and is spared only because it is not a file.
  ASSERT_TRUE(setModified(folder, old, 0));

  // Listing the rolls also deletes stale temporaries, so this call changes the disk, and a removed
  // file must not appear in its result.
  const QStringList listed = CardImportService::existingRollFilePaths(base);
  EXPECT_FALSE(QFileInfo::exists(stale));
  EXPECT_FALSE(listed.contains(stale));
  for (const QString& p : kept) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  EXPECT_TRUE(QFileInfo::exists(folder + "/inside.JPG"));

  // While an import runs, its temporaries (and any other) are left alone.
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  writeFile(card + "/DCIM/100CANON/NEW.JPG", 64);
  const auto info = CardImportService::scanNewFiles(card, base);
  // Put back only after the scan above, which would have deleted it again.
  ASSERT_TRUE(writeFile(stale));
  ASSERT_TRUE(setModified(stale, old, 0));
  CardImportService service;
  bool staleKeptDuringImport = false;
  QStringList liveTemporaries;
  service.setSourceReader([&](int fd, void* buffer, size_t size) -> ssize_t {
    // Acts on the first read alone, while the copy is under way and its temporary exists. The
    // cleaning call is made from inside the import, so the stale file may go only once no import
    // is running.
    if (liveTemporaries.isEmpty()) {
      for (const QString& name : QDir(base + "/roll02/JPG").entryList(QDir::Files | QDir::Hidden))
        if (FileAccess::isCopyTemporaryName(name)) liveTemporaries << name;
      CardImportService::existingRollFilePaths(base);
      staleKeptDuringImport = QFileInfo::exists(stale);
    }
    return ::read(fd, buffer, size);
  });
  const ImportRun run = runImport(service, base, 2, info, CardImportService::RollChoice::newRoll);
  ASSERT_TRUE(*run.ok) << run.error.toStdString();
  // The temporary of the running copy must pass isCopyTemporaryName. If the naming in the copy and
  // the pattern in the scan drifted apart, abandoned copies would never be cleaned up.
  EXPECT_EQ(liveTemporaries.size(), 1);  // the copy's own name is one the scan knows
  EXPECT_TRUE(staleKeptDuringImport);
  EXPECT_EQ(namesIn(base + "/roll02/JPG"), QStringList{"NEW.JPG"});
}

TEST(CardImport, SourceThatShrinksWhileItIsCopiedIsNotImported) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("card"));
  const QString base = TestSupport::makeTempDir(QStringLiteral("base"));
  writeFile(card + "/DCIM/100CANON/A.JPG", 1 << 20, 'a');
  const QString shrinking = card + "/DCIM/100CANON/B.JPG";
  writeFile(shrinking, 3 << 20, 'b');
  // The reader is given a descriptor and no path, so B.JPG is recognised by its inode number.
  struct stat target {};
  ASSERT_EQ(::stat(QFile::encodeName(shrinking).constData(), &target), 0);
  CardImportService service;
  // Another program rewrites B.JPG shorter as its copy starts.
  service.setSourceReader([&](int fd, void* buffer, size_t size) -> ssize_t {
    struct stat st {};
    // The size test makes the cut happen once: after it the file has 1 MB and the condition no
    // longer holds. A.JPG has another inode and is left alone.
    if (::fstat(fd, &st) == 0 && st.st_ino == target.st_ino && st.st_size == (3 << 20)) {
      EXPECT_EQ(::truncate(QFile::encodeName(shrinking).constData(), 1 << 20), 0);
    }
    return ::read(fd, buffer, size);
  });
  const ImportRun run = runImport(service, base, 1, CardImportService::scanNewFiles(card, base));
  EXPECT_FALSE(*run.ok);
  // No read fails here. The copy merely meets the end after 1 MB instead of 3 MB, so the loss
  // shows only when the amount copied is compared with the size expected.
  EXPECT_TRUE(run.error.startsWith(QStringLiteral("复制 B.JPG 失败: 复制不完整"))) << run.error.toStdString();
  EXPECT_EQ(namesIn(base + "/roll01/JPG"), QStringList{"A.JPG"});  // no short B.JPG, no temporary
}

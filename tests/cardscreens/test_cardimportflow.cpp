/*
 * Runs the import of a camera card from the storage page down to the files on disk, and checks its
 * sheets by themselves. In the flow tests a StorageRig supplies the page and a recorded card: a
 * double click or startCardImport scans the card, the import dialog opens, its confirm starts the
 * copy, and the run ends in the complete sheet or in an alert. The scan and the copy end on later
 * turns of the event loop, so a test waits for each sheet before it uses it. Slow or failing cards
 * are made by replacing the service's source reader or folder lister before the step that needs
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <cerrno>

#include "AllowBlocking.h"
#include "StorageRig.h"
#include "state/AppMode.h"
#include "cards/views/CardImportCompleteDialog.h"
#include "cards/views/CardImportDialog.h"
#include "cards/views/CardImportProgressView.h"
#include "cards/views/DigitalCardView.h"
#include "cards/views/StorageRow.h"
#include "cards/views/StorageTexts.h"
#include "platform/FileAccess.h"
#include "platform/NotificationCenter.h"

namespace {

// Gives paths relative to the folder, sorted because QDirIterator promises no order. Hidden files
// are included so that a temporary copy left behind would show. The folder must come without a
// trailing slash, since one character after it is cut off. A missing folder gives an empty list.
QStringList filesUnder(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next().mid(folder.size() + 1);
  out.sort();
  return out;
}

// Builds a scan result without a card: the paths name no real files, and the total size is the
// same whatever the counts.
CardImportService::NewFileInfo fakeScan(int jpg, int raw, int video) {
  CardImportService::NewFileInfo info;
  for (int i = 0; i < jpg; ++i) info.jpgFiles << QString("/c/IMG_%1.JPG").arg(i);
  for (int i = 0; i < raw; ++i) info.rawFiles << QString("/c/IMG_%1.CR3").arg(i);
  for (int i = 0; i < video; ++i) info.videoFiles << QString("/c/MVI_%1.MP4").arg(i);
  info.totalSize = 1500000;
  return info;
}

// A card that gives its bytes slowly, so an import can be watched and stopped.
void slowReads(CardImportService& service, std::function<ssize_t(int, void*, size_t)> inner = {}) {
  // The reader is kept by the service after this function returns, so it holds its own copy of
  // inner. Each call waits 4 ms and gives at most 64 KiB: a file of 16 MiB takes 256 calls, so at
  // least one second.
  service.setSourceReader([inner](int fd, void* buffer, size_t size) -> ssize_t {
    QThread::msleep(4);
    const size_t chunk = std::min<size_t>(size, 64 * 1024);
    return inner ? inner(fd, buffer, chunk) : ::read(fd, buffer, chunk);
  });
}

// A card reader whose folders named `bad` give an I/O error.
CardImportService::FolderLister failingFolder(const QString& bad) {
  // The name is captured by value because the returned function outlives the call.
  return [bad](const QString& folder, QString* error) -> std::optional<QStringList> {
    // The slash makes the whole folder name count, not just its ending.
    if (folder.endsWith(QLatin1Char('/') + bad)) {
      *error = FileAccess::userReason(EIO);
      // No value means that the folder could not be read. An empty list would mean that it holds
      // nothing.
      return std::nullopt;
    }
    // Other folders are really listed, so the rest of the card is scanned as usual.
    return CardImportService::listFolder(folder, error);
  };
}

// isHidden looks at the label's own flag, so this also works on a dialog that has not been shown,
// where isVisible would be false throughout.
QStringList labelTexts(const QWidget* w) {
  QStringList texts;
  for (const QLabel* l : w->findChildren<QLabel*>())
    if (!l->isHidden()) texts << l->text();
  return texts;
}

}  // namespace

TEST(CardImportFlow, DoubleTapImportsIntoANewRollAndJumpsToTheJpgFolder) {
  StorageRig rig;
  StorageView& page = rig.open();
  rig.mountCard();
  ASSERT_EQ(page.connectedRows().size(), 1);
  DigitalCardView* tile = page.connectedRows().first()->cardTile();
  QTest::mouseDClick(tile, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  CardImportDialog* dialog = page.importDialog();
  // The work folder has no rolls yet, so the new one is the single row and is chosen from the
  // start.
  EXPECT_EQ(dialog->rowTexts(), QStringList{"新建 roll01"});
  EXPECT_EQ(dialog->chosenRowText(), "新建 roll01");
  EXPECT_EQ(dialog->summaryColumns(), (QStringList{"JPG 2", "RAW 1", "视频 1"}));
  saveShot(dialog, "import-dialog");

  // What the progress sheet is given: each status with the share it goes with.
  QList<std::pair<double, QString>> shown;
  // Declared after the list, so it is destroyed first and takes the connection with it before the
  // list goes.
  QObject watching;
  // The share is read at the moment the status changes, so each pair is what a listener sees
  // together.
  QObject::connect(&rig.importService, &Observable::changed, &watching, [&](int field) {
    if (field == CardImportService::ImportStatusField)
      shown.append({rig.importService.importProgress.get(), rig.importService.importStatus.get()});
  });
  dialog->confirmButton()->click();  // a new roll: once the folder has been read again
  // A short import can be over between two polls, so the complete sheet is accepted here as well.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.showImportProgress() || page.completeSheet(); }, 20000));
  EXPECT_FALSE(page.importData().has_value());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.completeSheet() != nullptr; }, 20000));
  EXPECT_FALSE(page.showImportProgress());
  // Four files give steps of a quarter: the two JPG files reach 0.5, the RAW file 0.75 and the
  // video 1.0. The closing text then comes with the share still at 1.0.
  EXPECT_EQ(shown, (QList<std::pair<double, QString>>{{0.0, "准备导入..."},
                                                     {0.25, "正在导入 JPG 文件..."},
                                                     {0.5, "正在导入 JPG 文件..."},
                                                     {0.75, "正在导入 RAW 文件..."},
                                                     {1.0, "正在导入视频文件... (1/1)"},
                                                     {1.0, "导入完成"}}));
  const QString roll = rig.base() + "/roll01";
  // Two pictures on the card share the name IMG_0001.JPG. The second is stored as IMG_0001_1.JPG
  // and does not overwrite the first.
  EXPECT_EQ(filesUnder(roll),
            (QStringList{"CR3/IMG_0001.CR3", "JPG/IMG_0001.JPG", "JPG/IMG_0001_1.JPG", "MP4/MVI_0002.MP4"}));
  CardImportCompleteDialog* done = page.completeSheet();
  // Each folder that received files, with its count: RAW and video files
  // are not in the JPG folder.
  using Line = QPair<QString, QString>;
  EXPECT_EQ(done->folderLines(), (QList<Line>{{"JPG · 2 个文件", roll + "/JPG"},
                                              {"CR3 · 1 个文件", roll + "/CR3"},
                                              {"MP4 · 1 个文件", roll + "/MP4"}}));
  EXPECT_EQ(done->jpgFolderPath(), roll + "/JPG");
  saveShot(done, "import-complete");

  QList<Notification> posted;
  QObject context;
  NotificationCenter::defaultCenter().addObserver("NavigateToProfessorWithFolderAndMode", &context,
                                                  [&](const Notification& n) { posted << n; });
  done->navigateButton()->click();
  ASSERT_EQ(posted.size(), 1);
  EXPECT_EQ(posted[0].object.toUrl(), QUrl::fromLocalFile(roll + "/JPG"));
  EXPECT_EQ(posted[0].userInfo.value("mode").value<AppMode>(), AppMode::creative);
  // Going to the folder also ends the complete sheet's state on the page.
  EXPECT_FALSE(page.importCompleteData().has_value());

  // Everything is in a roll now.
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  // The scan compares the card with the rolls, finds the four files there and ends in an alert
  // without opening a dialog.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }));
  EXPECT_EQ(*page.alertMessage(), "没有发现新文件需要导入\n跳过 4 个已导入的文件\n1 个其他类型的文件留在卡上：TXT 1");
  EXPECT_EQ(page.importDialog(), nullptr);
}

// The tile says how an import starts; the row's double click and Return
// start it too, a single click does not.
TEST(CardImportFlow, TheTileSaysHowAndTheRowStartsTheImportToo) {
  StorageRig rig;
  StorageView& page = rig.open();
  rig.mountCard();
  ASSERT_EQ(page.connectedRows().size(), 1);
  StorageRow* row = page.connectedRows().first();
  EXPECT_EQ(row->cardTile()->toolTip(), StorageTexts::importHint());
  EXPECT_EQ(row->toolTip(), StorageTexts::rowImportHint());
  QWidget* title = row->findChild<QWidget*>("rowTitle");
  ASSERT_NE(title, nullptr);
  // The events are sent to the row, so the point on the title is turned into the row's
  // coordinates.
  const QPoint onTitle = title->mapTo(row, QPoint(4, 4));

  // A failed ASSERT leaves just this lambda, not the test. After a cancel the page must have
  // dropped the dialog at once, or the next wait would find the old one.
  const auto cancelDialog = [&] {
    ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
    page.importDialog()->cancelButton()->click();
    EXPECT_EQ(page.importDialog(), nullptr);
  };
  QTest::mouseClick(row, Qt::LeftButton, {}, onTitle);
  // Something that must not happen cannot be waited for, so the event loop runs for a while to let
  // a wrongly started scan show itself.
  TestSupport::spin(200);
  EXPECT_EQ(page.importDialog(), nullptr);
  // The single click still gives the row the focus, which is what Return needs.
  EXPECT_TRUE(row->hasFocus());
  QTest::mouseDClick(row, Qt::LeftButton, {}, onTitle);
  cancelDialog();
  page.activateWindow();
  row->setFocus();
  TestSupport::spin(20);
  saveShot(&page, "storage-row-focus");
  QTest::keyClick(row, Qt::Key_Return);
  cancelDialog();
  // Qt reports the Enter key of the keypad as a key of its own, so it is tried apart from Return.
  QTest::keyClick(row, Qt::Key_Enter, Qt::KeypadModifier);
  cancelDialog();

  // A disk that is no camera card has no tile and no import.
  StorageRow plain;
  StorageRowValues values;
  int starts = 0;
  // The callback is set on purpose: if starts stays 0, it is the row that refused and not a
  // missing action.
  values.onCardDoubleTap = [&] { ++starts; };
  plain.setValues(values, {});
  plain.show();
  EXPECT_TRUE(plain.toolTip().isEmpty());
  QTest::mouseDClick(&plain, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::keyClick(&plain, Qt::Key_Return);
  EXPECT_EQ(starts, 0);
}

// The sheet's rolls come with the scan; a roll made after it is never
// filled as if it were the new one.
// A roll folder made while the sheet is open is neither filled nor a reason
// to refuse: the new roll takes the number free when the import is confirmed.
TEST(CardImportFlow, ARollMadeWhileTheSheetIsOpenIsLeftAlone) {
  StorageRig rig;
  StorageView& page = rig.open();
  // With roll02 there and roll01 free, the new roll fills the gap and does not follow the highest
  // number.
  QDir().mkpath(rig.base() + "/roll02");
  rig.mountCard();
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  CardImportDialog* dialog = page.importDialog();
  EXPECT_EQ(dialog->rowTexts(), (QStringList{"roll02", "新建 roll01"}));
  dialog->chooseNewRoll();
  ASSERT_EQ(dialog->chosenRowText(), "新建 roll01");

  // This makes roll01 exist after the dialog has offered that number.
  CardFixtures::writeFile(rig.base() + "/roll01/JPG/KEEP.JPG", 10, 'k');
  dialog->confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.completeSheet() || page.alertMessage(); }, 20000));
  EXPECT_FALSE(page.alertMessage().has_value()) << page.alertMessage()->toStdString();
  // At confirm roll01 and roll02 are both taken, so the files go to roll03.
  EXPECT_FALSE(filesUnder(rig.base() + "/roll03").isEmpty());
  EXPECT_EQ(filesUnder(rig.base() + "/roll01"), QStringList{"JPG/KEEP.JPG"});
  EXPECT_TRUE(filesUnder(rig.base() + "/roll02").isEmpty());
}

TEST(CardImportFlow, WithoutAWorkFolderNothingIsScanned) {
  // The rig leaves the work folder unset.
  StorageRig rig(false);
  StorageView& page = rig.open();
  rig.mountCard();
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  // The alert is there as soon as the call returns, with no wait, so no scan was started.
  EXPECT_EQ(page.alertMessage(), QString("请先在设置中配置本地工作文件夹"));
  EXPECT_FALSE(page.isScanning());
}

TEST(CardImportFlow, RememberedCardAwayIsScannedAtItsLastPath) {
  StorageRig rig;
  StorageView& page = rig.open();
  RememberedDisk away;
  away.id = "X";
  away.name = "GONE";
  // No folder was made at this path. The scan must end with the plain alert that nothing new was
  // found.
  away.lastKnownMountPath = rig.mediaRoot + "/GONE";
  page.startCardImport(std::nullopt, away);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }));
  EXPECT_EQ(*page.alertMessage(), "没有发现新文件需要导入");
}

TEST(CardImportDialogTest, RollChoicesAndWhatConfirmPasses) {
  const QString base = TestSupport::makeTempDir("rolls");
  for (const char* r : {"roll01", "roll02", "roll05"}) QDir(base).mkdir(r);
  // Filled by the confirm callback. It is reset between steps so that a value left from an earlier
  // confirm cannot pass for a new one.
  std::optional<int> passed;
  CardImportService::RollChoice choice{};
  int cancels = 0;
  auto scan = [](int jpg, int video, QList<int> rolls) {
    CardImportService::NewFileInfo info = fakeScan(jpg, 0, video);
    info.rolls = std::move(rolls);
    return info;
  };
  CardImportDialog dialog("/card", base, scan(120, 3, {1, 2, 5}),
                          [&](std::optional<int> n, CardImportService::RollChoice c) {
                            passed = n;
                            choice = c;
                          },
                          [&] { ++cancels; });
  // The rows follow the list in the scan, and the new roll takes the lowest free number, 3,
  // although 5 is in use.
  EXPECT_EQ(dialog.rowTexts(), (QStringList{"roll01", "roll02", "roll05", "新建 roll03"}));
  EXPECT_EQ(dialog.chosenRowText(), "roll01");
  // The scan has no RAW files, so that column is left out and not shown as 0.
  EXPECT_EQ(dialog.summaryColumns(), (QStringList{"JPG 120", "视频 3"}));
  // An existing roll needs no second look at the folder, so the callback has run by the time click
  // returns.
  dialog.confirmButton()->click();
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(choice, CardImportService::RollChoice::existing);

  // The confirm of a new roll reads the folder again off the GUI thread and
  // passes the number free then: a roll made unseen meanwhile is not taken.
  dialog.chooseNewRoll();
  EXPECT_EQ(dialog.chosenRowText(), "新建 roll03");
  QDir(base).mkdir("roll03");  // made in the file manager meanwhile
  passed.reset();
  dialog.confirmButton()->click();
  dialog.confirm();  // a second press while the folder is read passes nothing more
  EXPECT_FALSE(passed.has_value());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return passed.has_value(); }));
  // The folder now holds 1, 2, 3 and 5, so the free number is 4, and the row's text changes with
  // it.
  EXPECT_EQ(passed, 4);
  EXPECT_EQ(choice, CardImportService::RollChoice::newRoll);
  EXPECT_EQ(dialog.chosenRowText(), "新建 roll04");
  // Back in the sheet: the folder is read again too, and the row follows.
  QDir(base).mkdir("roll04");
  // Sent by hand in place of the user coming back from another window. With roll04 made as well, 1
  // to 5 are taken and the row moves on to 6.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&dialog, &activate);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return dialog.chosenRowText() == "新建 roll06"; }));
  // Three existing rolls and the new one. The roll03 and roll04 made since the scan change the
  // number offered but get no rows of their own.
  EXPECT_EQ(dialog.rowTexts().size(), 4);  // existing rows stay as they were

  dialog.chooseExistingRoll(5);
  dialog.confirmButton()->click();
  EXPECT_EQ(passed, 5);
  dialog.cancelButton()->click();
  EXPECT_EQ(cancels, 1);

  // A base folder that does not exist counts as one without rolls, both when the dialog opens and
  // when confirm reads it again.
  CardImportDialog empty("/card", base + "/missing", scan(1, 0, {}), [&](auto n, auto c) {
    passed = n;
    choice = c;
  }, {});
  EXPECT_EQ(empty.rowTexts(), QStringList{"新建 roll01"});
  EXPECT_EQ(empty.chosenRowText(), "新建 roll01");
  passed.reset();
  empty.confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return passed.has_value(); }));
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(choice, CardImportService::RollChoice::newRoll);

  QList<int> every;
  const QString full = TestSupport::makeTempDir("allrolls");
  // Takes up all numbers from roll01 to roll99, padded to two digits, so that none is free.
  for (int n = 1; n <= 99; ++n) {
    every << n;
    QDir(full).mkdir(QStringLiteral("roll%1").arg(n, 2, 10, QLatin1Char('0')));
  }
  CardImportDialog all("/card", full, scan(1, 0, every), [&](auto n, auto c) {
    passed = n;
    choice = c;
  }, {});
  EXPECT_EQ(all.rowTexts().last(), "新建 roll --");
  // With no number free the choice starts on the first existing roll.
  EXPECT_EQ(all.chosenRowText(), "roll01");
  all.chooseNewRoll();
  // The expected answer is nullopt itself, so has_value cannot show that the callback ran. Zero is
  // no roll number and serves as the mark to wait on.
  passed = 0;
  all.confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return passed != 0; }));
  EXPECT_EQ(passed, std::nullopt);  // never merged into roll99 as if it were new
}

TEST(CardImportSheets, FinishButtonOnlyAtTheEndAndNoJumpWithoutJpg) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  CardImportService service;
  int finished = 0;
  CardImportProgressView sheet(service, [&] { ++finished; }, {});
  // No import runs here. The sheet listens to the service's values, so setting them directly takes
  // it through its states.
  service.importProgress = 0.5;
  service.importStatus = "正在导入 RAW 文件...";
  EXPECT_TRUE(sheet.doneButton()->isHidden());
  EXPECT_FALSE(sheet.cancelButton()->isHidden());
  EXPECT_EQ(sheet.statusText(), "正在导入 RAW 文件...");
  // Reaching 1.0 is what brings out the finish button. The status text is still the one for RAW
  // files.
  service.importProgress = 1.0;
  EXPECT_FALSE(sheet.doneButton()->isHidden());
  sheet.doneButton()->click();
  EXPECT_EQ(finished, 1);

  // Without a JPG folder the button is not created at all, so callers of navigateButton must
  // expect null. The line's heading, MOV, is the last part of the folder's path and not the name
  // of the kind.
  CardImportCompleteDialog noJpg({{CardFileKinds::Kind::video, "/W/roll01/MOV", 3}}, std::nullopt, {}, {});
  EXPECT_EQ(noJpg.navigateButton(), nullptr);
  EXPECT_EQ(noJpg.folderLines(), (QList<QPair<QString, QString>>{{"MOV · 3 个文件", "/W/roll01/MOV"}}));
  EXPECT_NE(noJpg.closeButton(), nullptr);
}

TEST(CardImportFlow, CancelStopsTheCopyWithoutAPartialFile) {
  StorageRig rig;
  StorageView& page = rig.open();
  // The JPG file is copied first and is small. The 16 MiB video leaves time to cancel in the
  // middle of a file.
  rig.mountCard("EOS_DIGITAL", "/dev/sdb1", 63864569856, 31932284928, [](const QString& p) {
    CardFixtures::makeCanonRLayout(p);
    CardFixtures::writeJpeg(p + "/DCIM/100CANON/IMG_0001.JPG");
    CardFixtures::writeFile(p + "/DCIM/100CANON/MVI_0002.MP4", 16 << 20, 'v');
  });
  // Must be in place before confirm, or the copy could be over before the test sees it.
  slowReads(rig.importService);
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  page.importDialog()->confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.progressSheet() != nullptr; }, 20000));
  CardImportProgressView* sheet = page.progressSheet();
  // Waits until the JPG file is whole and part of the video has been read. A cancel before that
  // would leave other counts in the message.
  ASSERT_TRUE(TestSupport::waitUntil(
      [&] { return sheet->currentFileText() == "MVI_0002.MP4" && sheet->barFraction() > 0.1; }, 20000));
  // The first number counts finished files, so it is still 1 while the second file is being
  // copied.
  EXPECT_TRUE(sheet->countsText().startsWith("1 / 2 个文件 · ")) << sheet->countsText().toStdString();
  saveShot(sheet, "import-progress");

  // The button just asks for the stop: its text changes at once, and the alert comes when the copy
  // has really ended.
  sheet->cancelButton()->click();
  EXPECT_EQ(sheet->statusText(), "正在取消...");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }, 20000));
  EXPECT_EQ(*page.alertMessage(), "导入已取消，已完整复制的 1 个文件保留在 roll01 中");
  EXPECT_FALSE(page.showImportProgress());
  const QString roll = rig.base() + "/roll01";
  // The file that was finished before the cancel is kept.
  EXPECT_EQ(filesUnder(roll), QStringList{"JPG/IMG_0001.JPG"});  // no temporary copy left
  EXPECT_FALSE(QFileInfo::exists(roll + "/MP4"));                // the emptied folder it made is gone
}

TEST(CardImportFlow, CardPulledMidImportClosesTheProgressAndSaysWhatCameWhole) {
  StorageRig rig;
  StorageView& page = rig.open();
  rig.mountCard();
  // The card is pulled while the video is read.
  rig.importService.setSourceReader([](int fd, void* buffer, size_t size) -> ssize_t {
    // The reader is given a descriptor and no name, so the video is recognised by its size of 500
    // bytes on this card.
    struct stat st {};
    ::fstat(fd, &st);
    if (st.st_size == 500) {
      // A reader reports failure as read does, with -1 and errno. The service takes the reason
      // from there, so errno is set first.
      errno = EIO;
      return -1;
    }
    return ::read(fd, buffer, size);
  });
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  page.importDialog()->confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }, 20000));
  // In Chinese: the card went, what came whole and what stays on it.
  EXPECT_EQ(*page.alertMessage(), "导入失败：" + CardImportService::cardRemovedMessage("roll01", 3, 1));
  EXPECT_FALSE(page.showImportProgress());
  // A card that goes away ends in the alert, not in the sheet for a partial import.
  EXPECT_EQ(page.completeSheet(), nullptr);
  // The three files copied before the video stay in the roll, and no part of the video is left
  // beside them.
  EXPECT_EQ(filesUnder(rig.base() + "/roll01"),
            (QStringList{"CR3/IMG_0001.CR3", "JPG/IMG_0001.JPG", "JPG/IMG_0001_1.JPG"}));
}

TEST(LocalWorkSettings, NamingPrefixFillsTheDate) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString root = TestSupport::makeTempDir("settings");
  UserDefaults defaults(root + "/defaults.plist");
  defaults.set("authorPrefix", "Studio");
  LocalWorkSettingsManager settings(defaults);
  // A path that was not set reads as an empty string.
  EXPECT_EQ(settings.localWorkFolderPath.get(), "");
  // With no format stored, the date is written as two digits of the year, an underscore, then
  // month and day.
  EXPECT_EQ(settings.namingPrefix(QDate(2024, 6, 1)), "Studio_24_0601");
  // The codes YY, MM and DD are replaced wherever they stand. YYYY is thus YY twice and gives
  // 2626, and MMM is MM with a plain M after it and gives 03M.
  defaults.set("timeFormat", "YYYY-MMM-DD");
  defaults.set("localWorkFolderPath", "/W");
  EXPECT_EQ(settings.namingPrefix(QDate(2026, 3, 5)), "Studio_2626-03M-05");
  // The manager was built before this path was stored, so it has to follow later changes of the
  // defaults.
  EXPECT_EQ(settings.localWorkFolderPath.get(), "/W");
}

TEST(CardImportDialogTest, SaysWhatStaysOnTheCard) {
  const QString base = TestSupport::makeTempDir("rolls");
  CardImportService::NewFileInfo info = fakeScan(2, 1, 0);
  info.alreadyImported = 3;
  info.sameNameDifferent = 2;
  info.otherKinds = {{"THM", 1}, {"HIF", 2}};
  // Four unreadable paths, one more than the note names. The rest is shortened to a closing word,
  // while the count in front still says 4.
  for (const char* p : {"/card/DCIM/101CANON", "/card/DCIM/102CANON/IMG_0100.JPG", "/card/DCIM/103CANON", "/card/MISC"})
    info.unreadable.append({p, FileAccess::userReason(EIO)});
  CardImportDialog dialog("/card", base, info, {}, {});
  // One line for each matter, in a fixed order. The other kinds add up, 1 + 2 = 3, and HIF stands
  // before THM although it was given second. Paths are shown relative to the card.
  const QStringList expected{
      "跳过 3 个已导入的文件",
      "2 个文件与 roll 中的同名文件内容不同，将以新名称导入",
      "3 个其他类型的文件留在卡上：HIF 2、THM 1",
      "4 个文件夹或文件无法读取，其中的文件不会导入：DCIM/101CANON、DCIM/102CANON/IMG_0100.JPG、DCIM/103CANON 等",
  };
  EXPECT_EQ(dialog.noteTexts(), expected);
  // The list of notes could be right without being shown, so the labels are searched for the same
  // texts.
  const QStringList shown = labelTexts(&dialog);
  for (const QString& note : expected) EXPECT_TRUE(shown.contains(note)) << note.toStdString();
  saveShot(&dialog, "import-dialog-notes");

  // Nothing left behind: no lines at all.
  CardImportDialog plain("/card", base, fakeScan(2, 1, 0), {}, {});
  EXPECT_TRUE(plain.noteTexts().isEmpty());
  // With the other counts cleared, two lines remain and keep their order.
  info.unreadable.resize(1);
  info.alreadyImported = 0;
  info.otherKinds.clear();
  // The card's path ends in a slash this time, and the relative path in the note must come out the
  // same.
  CardImportDialog one("/card/", base, info, {}, {});
  EXPECT_EQ(one.noteTexts(), (QStringList{"2 个文件与 roll 中的同名文件内容不同，将以新名称导入",
                                          "1 个文件夹或文件无法读取，其中的文件不会导入：DCIM/101CANON"}));
}

TEST(CardImportFlow, UnreadableFolderEndsInAPartialImportThatSaysSo) {
  StorageRig rig;
  // Set before the card is mounted, so no scan of it gets to read this folder.
  rig.importService.setFolderLister(failingFolder("101CANON"));
  StorageView& page = rig.open();
  rig.mountCard();
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  CardImportDialog* dialog = page.importDialog();
  // The card's second JPG file lies in the folder that fails, so one is counted where a full scan
  // finds two.
  EXPECT_EQ(dialog->summaryColumns(), (QStringList{"JPG 1", "RAW 1", "视频 1"}));
  // Asking an empty list for its last element is not allowed, so the test stops here if there are
  // no notes.
  ASSERT_FALSE(dialog->noteTexts().isEmpty());
  EXPECT_EQ(dialog->noteTexts().last(), "1 个文件夹或文件无法读取，其中的文件不会导入：DCIM/101CANON");
  saveShot(dialog, "import-dialog-unreadable");

  dialog->confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.completeSheet() != nullptr; }, 20000));
  CardImportCompleteDialog* done = page.completeSheet();
  EXPECT_EQ(done->titleText(), "部分导入");
  EXPECT_EQ(done->windowTitle(), "部分导入");
  // The dialog said that these files will not be imported. Now that the copy is over, the wording
  // says that they were not.
  EXPECT_EQ(done->problemText(), "1 个文件夹或文件无法读取，其中的文件未导入：DCIM/101CANON");
  saveShot(done, "import-partial");
  EXPECT_EQ(filesUnder(rig.base() + "/roll01"),
            (QStringList{"CR3/IMG_0001.CR3", "JPG/IMG_0001.JPG", "MP4/MVI_0002.MP4"}));
  done->closeButton()->click();
  // Lets the page handle the closing before it is asked for the sheet.
  TestSupport::spin(20);
  EXPECT_EQ(page.completeSheet(), nullptr);

  // Nothing new, but the folder still cannot be read: the alert says so, with
  // what else was passed over.
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }));
  EXPECT_EQ(*page.alertMessage(),
            "没有发现新文件需要导入\n跳过 3 个已导入的文件\n1 个其他类型的文件留在卡上：TXT 1\n"
            "1 个文件夹或文件无法读取，其中的文件不会导入：DCIM/101CANON");

  // Once it reads, the sheet is the plain one again.
  page.setAlertMessage(std::nullopt);
  // An empty lister puts the service back to reading folders itself.
  rig.importService.setFolderLister({});
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  page.importDialog()->confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.completeSheet() != nullptr; }, 20000));
  // One picture was left, the one from the folder that failed before. This run is complete in
  // itself, so neither the title nor the problem text recalls the earlier one.
  EXPECT_EQ(page.completeSheet()->titleText(), "导入完成");
  EXPECT_EQ(page.completeSheet()->problemText(), "");
}

TEST(CardImportFlow, AnyDcfCardGetsATileAndImports) {
  StorageRig rig;
  StorageView& page = rig.open();
  const QString card = rig.mountCard("NIKON_Z6", "/dev/sdb1", 63864569856, 31932284928, [](const QString& p) {
    // The folder name has the DCF form, three digits and five characters. The maker and model are
    // written into the picture, and the tile's title comes from there.
    CardFixtures::writeJpeg(p + "/DCIM/100NCZ_6/DSC_0001.JPG", "NIKON CORPORATION", "NIKON Z 6");
    CardFixtures::writeFile(p + "/DCIM/100NCZ_6/DSC_0001.NEF", 300, 'n');
    CardFixtures::writeFile(p + "/DCIM/100NCZ_6/DSC_0002.NEF", 300, 'm');
    CardFixtures::writeFile(p + "/DCIM/100NCZ_6/DSC_0003.MOV", 500, 'v');
  });
  ASSERT_EQ(page.connectedRows().size(), 1);
  const QString id = rig.monitor->mountedDisks->first().id;
  // The card's type is unknown, yet it gets a tile: the pictures in a DCF folder are enough.
  EXPECT_EQ(rig.monitor->cameraTypes->value(id), "未知");
  DigitalCardView* tile = page.connectedRows().first()->cardTile();
  ASSERT_TRUE(tile->isVisibleTo(page.connectedRows().first()));
  EXPECT_EQ(tile->texts().title, "NIKON Z 6");
  // Both RAW files are of one format, so the tile names it, NEF, and not RAW in general.
  EXPECT_EQ(tile->texts().countItems, (QStringList{"JPG 1", "•", "NEF 2"}));
  EXPECT_EQ(tile->texts().videoRow, QString("MOV 1"));
  saveShot(&page, "storage-page-any-camera");

  QTest::mouseDClick(tile, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  EXPECT_EQ(page.importDialog()->summaryColumns(), (QStringList{"JPG 1", "RAW 2", "视频 1"}));
  page.importDialog()->confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.completeSheet() != nullptr; }, 20000));
  // Each format has a folder of its own name. The list is sorted by path, so MOV stands before
  // NEF.
  EXPECT_EQ(filesUnder(rig.base() + "/roll01"), (QStringList{"JPG/DSC_0001.JPG", "MOV/DSC_0003.MOV",
                                                             "NEF/DSC_0001.NEF", "NEF/DSC_0002.NEF"}));

  // A camera whose pictures carry no model is named as unknown.
  rig.mountCard("NO_NAME", "/dev/sdc1", 31914983424, 31914983424, [](const QString& p) {
    CardFixtures::writeJpeg(p + "/DCIM/100_PANA/P1000001.JPG");
    CardFixtures::writeFile(p + "/DCIM/100_PANA/P1000001.RW2");
    CardFixtures::writeFile(p + "/DCIM/100_PANA/P1000002.ORF");
  });
  page.rebuild();
  ASSERT_EQ(page.connectedRows().size(), 2);
  const StorageRow* second = page.connectedRows().last();
  EXPECT_EQ(second->titleText(), "NO_NAME");
  EXPECT_EQ(second->cardTile()->texts().title, "未知相机");
  // RW2 and ORF are two formats, so they are counted together under the general name RAW.
  EXPECT_EQ(second->cardTile()->texts().countItems, (QStringList{"JPG 1", "•", "RAW 2"}));
  // Without videos the row has no value at all, not a text with a count of 0.
  EXPECT_FALSE(second->cardTile()->texts().videoRow);
}

TEST(CardImportSheets, AllThreeSheetsAreFourHundredWide) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // Long words that cannot wrap: a sheet must not grow with them.
  const QString longPath = "/media/photographer/" + QString(160, QLatin1Char('D')) + "/DCIM/100CANON";
  CardImportService::NewFileInfo info = fakeScan(3, 2, 1);
  // A word of 80 letters offers no place to break the line, so a label that asks for its full
  // width would push the sheet wider.
  info.otherKinds = {{QString(80, QLatin1Char('X')), 1}};
  info.unreadable.append({longPath, FileAccess::userReason(EIO)});
  CardImportDialog dialog("/card", TestSupport::makeTempDir("rolls"), info, {}, {});

  CardImportService service;
  CardImportProgressView progress(service, {}, {});
  // The progress sheet shows this status directly, so the long text reaches it without an import.
  service.importStatus = CardImportService::partialStatus(info.unreadable) + QString(120, QLatin1Char('Z'));

  CardImportCompleteDialog complete(
      {{CardFileKinds::Kind::jpg, longPath + "/JPG", 3}, {CardFileKinds::Kind::raw, longPath + "/CR3", 2}},
      longPath + "/JPG", {}, {});
  complete.setPartial(StorageTexts::partialImportText("/card", info.unreadable) + QString(120, QLatin1Char('W')));

  for (QDialog* sheet : std::initializer_list<QDialog*>{&dialog, &progress, &complete}) {
    // Names the sheet in a failure message, since the loop uses the same lines for all three.
    SCOPED_TRACE(sheet->objectName().toStdString());
    sheet->show();
    // The layout settles after show, so the width is measured once the event loop has run.
    TestSupport::spin(20);
    EXPECT_EQ(sheet->width(), 400);
    saveShot(sheet, "sheet-width-" + sheet->objectName());
    sheet->hide();
  }
}

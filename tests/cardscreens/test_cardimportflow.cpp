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

#include "StorageRig.h"
#include "browse/common/AppMode.h"
#include "cards/views/CardImportCompleteDialog.h"
#include "cards/views/CardImportDialog.h"
#include "cards/views/CardImportProgressView.h"
#include "cards/views/DigitalCardView.h"
#include "cards/views/StorageRow.h"
#include "platform/NotificationCenter.h"

namespace {

QStringList filesUnder(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next().mid(folder.size() + 1);
  out.sort();
  return out;
}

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
  service.setSourceReader([inner](int fd, void* buffer, size_t size) -> ssize_t {
    QThread::msleep(4);
    const size_t chunk = std::min<size_t>(size, 64 * 1024);
    return inner ? inner(fd, buffer, chunk) : ::read(fd, buffer, chunk);
  });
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
  EXPECT_EQ(dialog->rowTexts(), QStringList{"新建 roll01"});
  EXPECT_EQ(dialog->chosenRowText(), "新建 roll01");
  EXPECT_EQ(dialog->summaryColumns(), (QStringList{"JPG 2", "RAW 1", "视频 1"}));
  saveShot(dialog, "import-dialog");

  dialog->confirmButton()->click();
  EXPECT_FALSE(page.importData().has_value());
  EXPECT_TRUE(page.showImportProgress());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.completeSheet() != nullptr; }, 20000));
  EXPECT_FALSE(page.showImportProgress());
  const QString roll = rig.base() + "/roll01";
  EXPECT_EQ(filesUnder(roll),
            (QStringList{"CR3/IMG_0001.CR3", "JPG/IMG_0001.JPG", "JPG/IMG_0001_1.JPG", "MP4/MVI_0002.MP4"}));
  CardImportCompleteDialog* done = page.completeSheet();
  ASSERT_NE(done->pathLabel(), nullptr);
  EXPECT_EQ(done->pathLabel()->text(), roll + "/JPG");
  saveShot(done, "import-complete");

  QList<Notification> posted;
  QObject context;
  NotificationCenter::defaultCenter().addObserver("NavigateToProfessorWithFolderAndMode", &context,
                                                  [&](const Notification& n) { posted << n; });
  done->navigateButton()->click();
  ASSERT_EQ(posted.size(), 1);
  EXPECT_EQ(posted[0].object.toUrl(), QUrl::fromLocalFile(roll + "/JPG"));
  EXPECT_EQ(posted[0].userInfo.value("mode").value<AppMode>(), AppMode::creative);
  EXPECT_FALSE(page.importCompleteData().has_value());

  // Everything is in a roll now.
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }));
  EXPECT_EQ(*page.alertMessage(), "没有发现新文件需要导入");
  EXPECT_EQ(page.importDialog(), nullptr);
}

TEST(CardImportFlow, WithoutAWorkFolderNothingIsScanned) {
  StorageRig rig(false);
  StorageView& page = rig.open();
  rig.mountCard();
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  EXPECT_EQ(page.alertMessage(), QString("请先在设置中配置本地工作文件夹"));
  EXPECT_FALSE(page.isScanning());
}

TEST(CardImportFlow, RememberedCardAwayIsScannedAtItsLastPath) {
  StorageRig rig;
  StorageView& page = rig.open();
  RememberedDisk away;
  away.id = "X";
  away.name = "GONE";
  away.lastKnownMountPath = rig.mediaRoot + "/GONE";
  page.startCardImport(std::nullopt, away);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }));
  EXPECT_EQ(*page.alertMessage(), "没有发现新文件需要导入");
}

TEST(CardImportDialogTest, RollChoicesAndWhatConfirmPasses) {
  const QString base = TestSupport::makeTempDir("rolls");
  for (const char* r : {"roll01", "roll02", "roll05"}) QDir(base).mkdir(r);
  std::optional<int> passed;
  CardImportService::RollChoice choice{};
  int cancels = 0;
  CardImportDialog dialog("/card", base, fakeScan(120, 0, 3),
                          [&](std::optional<int> n, CardImportService::RollChoice c) {
                            passed = n;
                            choice = c;
                          },
                          [&] { ++cancels; });
  EXPECT_EQ(dialog.rowTexts(), (QStringList{"roll01", "roll02", "roll05", "新建 roll03"}));
  EXPECT_EQ(dialog.chosenRowText(), "roll01");
  EXPECT_EQ(dialog.summaryColumns(), (QStringList{"JPG 120", "视频 3"}));
  dialog.confirmButton()->click();
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(choice, CardImportService::RollChoice::existing);

  dialog.chooseNewRoll();
  EXPECT_EQ(dialog.chosenRowText(), "新建 roll03");
  QDir(base).mkdir("roll03");  // made in the file manager meanwhile
  dialog.confirmButton()->click();
  EXPECT_EQ(passed, 4);
  EXPECT_EQ(choice, CardImportService::RollChoice::newRoll);
  EXPECT_EQ(dialog.rowTexts().size(), 4);  // existing rows stay as they were

  dialog.chooseExistingRoll(5);
  dialog.confirmButton()->click();
  EXPECT_EQ(passed, 5);
  dialog.cancelButton()->click();
  EXPECT_EQ(cancels, 1);

  CardImportDialog empty("/card", base + "/missing", fakeScan(1, 0, 0), [&](auto n, auto c) {
    passed = n;
    choice = c;
  }, {});
  EXPECT_EQ(empty.rowTexts(), QStringList{"新建 roll01"});
  EXPECT_EQ(empty.chosenRowText(), "新建 roll01");
  empty.confirm();
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(choice, CardImportService::RollChoice::newRoll);

  const QString full = TestSupport::makeTempDir("full");
  for (int n = 1; n <= 99; ++n) QDir(full).mkdir(QString("roll%1").arg(n, 2, 10, QLatin1Char('0')));
  CardImportDialog all("/card", full, fakeScan(1, 0, 0), [&](auto n, auto c) {
    passed = n;
    choice = c;
  }, {});
  EXPECT_EQ(all.rowTexts().last(), "新建 roll --");
  EXPECT_EQ(all.chosenRowText(), "roll01");
  all.chooseNewRoll();
  all.confirm();
  EXPECT_EQ(passed, std::nullopt);  // never merged into roll99 as if it were new
}

TEST(CardImportSheets, FinishButtonOnlyAtTheEndAndNoJumpWithoutJpg) {
  CardImportService service;
  int finished = 0;
  CardImportProgressView sheet(service, [&] { ++finished; }, {});
  service.importProgress = 0.5;
  service.importStatus = "正在导入 RAW 文件...";
  EXPECT_TRUE(sheet.doneButton()->isHidden());
  EXPECT_FALSE(sheet.cancelButton()->isHidden());
  EXPECT_EQ(sheet.statusText(), "正在导入 RAW 文件...");
  service.importProgress = 1.0;
  EXPECT_FALSE(sheet.doneButton()->isHidden());
  sheet.doneButton()->click();
  EXPECT_EQ(finished, 1);

  CardImportCompleteDialog noJpg(std::nullopt, {}, {});
  EXPECT_EQ(noJpg.navigateButton(), nullptr);
  EXPECT_EQ(noJpg.pathLabel(), nullptr);
  EXPECT_NE(noJpg.closeButton(), nullptr);
}

TEST(CardImportFlow, CancelStopsTheCopyWithoutAPartialFile) {
  StorageRig rig;
  StorageView& page = rig.open();
  rig.mountCard("EOS_DIGITAL", "/dev/sdb1", 63864569856, 31932284928, [](const QString& p) {
    CardFixtures::makeCanonRLayout(p);
    CardFixtures::writeJpeg(p + "/DCIM/100CANON/IMG_0001.JPG");
    CardFixtures::writeFile(p + "/DCIM/100CANON/MVI_0002.MP4", 16 << 20, 'v');
  });
  slowReads(rig.importService);
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  page.importDialog()->confirm();
  CardImportProgressView* sheet = page.progressSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(TestSupport::waitUntil(
      [&] { return sheet->currentFileText() == "MVI_0002.MP4" && sheet->barFraction() > 0.1; }, 20000));
  EXPECT_TRUE(sheet->countsText().startsWith("1 / 2 个文件 · ")) << sheet->countsText().toStdString();
  saveShot(sheet, "import-progress");

  sheet->cancelButton()->click();
  EXPECT_EQ(sheet->statusText(), "正在取消...");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }, 20000));
  EXPECT_EQ(*page.alertMessage(), "导入已取消，已完整复制的 1 个文件保留在 roll01 中");
  EXPECT_FALSE(page.showImportProgress());
  const QString roll = rig.base() + "/roll01";
  EXPECT_EQ(filesUnder(roll), QStringList{"JPG/IMG_0001.JPG"});  // no temporary copy left
  EXPECT_FALSE(QFileInfo::exists(roll + "/MP4"));                // the emptied folder it made is gone
}

TEST(CardImportFlow, FailedCopyClosesTheProgressAndSaysWhy) {
  StorageRig rig;
  StorageView& page = rig.open();
  rig.mountCard();
  // The card is pulled while the video is read.
  rig.importService.setSourceReader([](int fd, void* buffer, size_t size) -> ssize_t {
    struct stat st {};
    ::fstat(fd, &st);
    if (st.st_size == 500) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, buffer, size);
  });
  page.startCardImport(rig.monitor->mountedDisks->first(), std::nullopt);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.importDialog() != nullptr; }));
  page.importDialog()->confirm();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }, 20000));
  EXPECT_TRUE(page.alertMessage()->startsWith("导入失败：复制 MVI_0002.MP4 失败: ")) << page.alertMessage()->toStdString();
  EXPECT_FALSE(page.showImportProgress());
  EXPECT_EQ(page.completeSheet(), nullptr);
  EXPECT_EQ(filesUnder(rig.base() + "/roll01"),
            (QStringList{"CR3/IMG_0001.CR3", "JPG/IMG_0001.JPG", "JPG/IMG_0001_1.JPG"}));
}

TEST(LocalWorkSettings, NamingPrefixFillsTheDate) {
  const QString root = TestSupport::makeTempDir("settings");
  UserDefaults defaults(root + "/defaults.plist");
  defaults.set("authorPrefix", "Studio");
  LocalWorkSettingsManager settings(defaults);
  EXPECT_EQ(settings.localWorkFolderPath.get(), "");
  EXPECT_EQ(settings.namingPrefix(QDate(2024, 6, 1)), "Studio_24_0601");
  defaults.set("timeFormat", "YYYY-MMM-DD");
  defaults.set("localWorkFolderPath", "/W");
  EXPECT_EQ(settings.namingPrefix(QDate(2026, 3, 5)), "Studio_2626-03M-05");
  EXPECT_EQ(settings.localWorkFolderPath.get(), "/W");
}

// Creative mode culls from the keyboard on real files: label, delete to the
// Trash, restore, rotate; and a file gone from under the list (a grouping
// that renamed it, another program) is told, never labelled in the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <cerrno>
#include <cstring>

#include "../classic_mode_and_browse/BrowseFixtures.h"
#include "AllowBlocking.h"
#include "ModeHost.h"
#include "browse/common/StatusBarComponents.h"
#include "browse/mode11/QELMode11View.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/FileAccess.h"
#include "platform/ImageSource.h"
#include "platform/Trash.h"
#include "ui/LabelErrorAlert.h"

namespace {

using Host = ModeHost<QELMode11View>;

QString trashed(const QString& name) {
  return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Trash/files/") + name);
}

int orientationOf(const QString& path) {
  const auto props = AllowBlocking::call([&] { return ImageSource::readProperties(path); });
  return props.hasOrientation ? props.orientation : 1;
}

QMessageBox* shownBox(Host& host, const char* kind) {
  auto* box = host.window.findChild<QMessageBox*>(QLatin1String(kind));
  return box && box->isVisible() ? box : nullptr;
}

const QString kGone = FileAccess::userReason(ENOENT);
// The Trash says it in the window's own words.
const QString kGoneFromFolder = QStringLiteral("文件已不存在");

}  // namespace

// The whole culling road on disk: label, delete to the Trash, restore, rotate.
TEST(CreativeKeys, CullsARealFolderFromTheKeyboard) {
  HotkeyManager::shared().hotkeys = HotkeyManager::defaultTable();
  const QString dir = BrowseFixtures::makeJpegFolder(4, QStringLiteral("cull11"));
  Host host;
  ASSERT_TRUE(host.open(dir, 4));

  host.type('1');
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_0001.JPG")), QStringList{QStringLiteral("红色")});

  host.press(Qt::Key_Right);
  ASSERT_EQ(host.selectedName(), "IMG_0002.JPG");

  host.press(Qt::Key_Backspace);
  ASSERT_TRUE(AllowBlocking::call([&] { return HotkeyDispatcher::shared().waitForPendingIO(5000); }));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.imageFiles->size() == 3; }));
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_0002.JPG")));
  EXPECT_TRUE(QFile::exists(trashed("IMG_0002.JPG")));
  EXPECT_EQ(host.selectedName(), "IMG_0003.JPG");  // the next picture takes its place
  EXPECT_EQ(host.state.deletedFilesHistory->size(), 1);

  host.type('z');
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.imageFiles->size() == 4; }));
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath("IMG_0002.JPG")));
  EXPECT_FALSE(QFile::exists(trashed("IMG_0002.JPG")));
  EXPECT_TRUE(host.state.deletedFilesHistory->isEmpty());

  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.selection().has_value(); }));
  const QString rotated = QDir(dir).filePath(host.selectedName());
  ASSERT_EQ(orientationOf(rotated), 1);
  host.type('l');
  // A quarter turn left, written into the file by the rotation worker.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return orientationOf(rotated) == 8; }));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.selection().has_value(); }));
  host.type('l');
  ASSERT_TRUE(TestSupport::waitUntil([&] { return orientationOf(rotated) == 3; }));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.selectedImageFileName().has_value(); }));
  EXPECT_EQ(QDir(dir).filePath(host.selectedName()), rotated);
}

// A name the list still shows but the disk no longer has: the label is not
// written, nothing of it is drawn or counted, the window says why; and when a
// file takes that name again it carries no label from before.
TEST(CreativeKeys, ALabelOnAVanishedFileIsToldAndNeverPassesToTheNextFileOfThatName) {
  HotkeyManager::shared().hotkeys = HotkeyManager::defaultTable();
  const QString dir = BrowseFixtures::makeJpegFolder(3, QStringLiteral("vanished11"));
  Host host;
  ASSERT_TRUE(host.open(dir, 3));
  const QString name = QStringLiteral("IMG_0001.JPG");
  const QString renamed = QStringLiteral("_G1_IMG_0001.JPG");
  ASSERT_EQ(host.selectedName(), name);
  // Renamed behind the list, as a grouping that stopped part-way leaves it.
  ASSERT_TRUE(QFile::rename(QDir(dir).filePath(name), QDir(dir).filePath(renamed)));

  host.type('1');
  QMessageBox* alert = shownBox(host, LabelErrorAlert::kObjectName);
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->informativeText().contains(name) && alert->informativeText().contains(kGone))
      << alert->informativeText().toStdString();
  EXPECT_FALSE(host.state.fileTags->contains(name));
  EXPECT_FALSE(host.state.imageAnnotations->contains(name));
  EXPECT_EQ(StatusBarComponents::tagCount(ImageAnnotation::Color::red, host.state), 0);
  alert->close();

  // The name comes back (the prefixes cleaned up) and the folder is read
  // again: no file has a tag but the one given on disk meanwhile.
  ASSERT_TRUE(QFile::rename(QDir(dir).filePath(renamed), QDir(dir).filePath(name)));
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(QDir(dir).filePath("IMG_0002.JPG"), {QStringLiteral("蓝色")}); }));
  host.view->loadFolder();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.fileTags->contains("IMG_0002.JPG"); }));
  EXPECT_FALSE(host.state.fileTags->contains(name));
  EXPECT_EQ(StatusBarComponents::tagCount(ImageAnnotation::Color::red, host.state), 0);
  EXPECT_TRUE(tagsOf(QDir(dir).filePath(name)).isEmpty());
}

// Delete on a name the disk no longer has: said in the window, with why;
// the list and the undo history stay as they were.
TEST(CreativeKeys, ADeleteOfAVanishedFileIsToldAndTheListFollowsTheDisk) {
  HotkeyManager::shared().hotkeys = HotkeyManager::defaultTable();
  const QString dir = BrowseFixtures::makeJpegFolder(3, QStringLiteral("vanishedDel11"));
  Host host;
  ASSERT_TRUE(host.open(dir, 3));
  ASSERT_TRUE(QFile::remove(QDir(dir).filePath("IMG_0001.JPG")));

  host.press(Qt::Key_Backspace);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return shownBox(host, "fileDeleteFailed") != nullptr; }));
  QMessageBox* box = shownBox(host, "fileDeleteFailed");
  EXPECT_TRUE(box->informativeText().contains("IMG_0001.JPG") && box->informativeText().contains(kGoneFromFolder))
      << box->informativeText().toStdString();
  EXPECT_TRUE(box->informativeText().contains(QStringLiteral("回收站"))) << "the Trash has its Linux name";
  EXPECT_TRUE(host.state.deletedFilesHistory->isEmpty());
  EXPECT_FALSE(host.state.isDeleting);
  box->close();
  // The list is read again: the vanished name goes, the place stays.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.imageFiles->size() == 2; }));
  EXPECT_FALSE(host.state.imageFiles->contains(QStringLiteral("IMG_0001.JPG")));
  EXPECT_EQ(host.state.selectedImageIndex.get(), std::optional<int>(0));
}

// A rotation of a file gone behind the app's back says so, and the list is
// read again so it shows what the disk has.
TEST(CreativeKeys, ARotationOfAVanishedFileIsToldAndTheListFollowsTheDisk) {
  HotkeyManager::shared().hotkeys = HotkeyManager::defaultTable();
  const QString dir = BrowseFixtures::makeJpegFolder(3, QStringLiteral("vanishedRot11"));
  Host host;
  ASSERT_TRUE(host.open(dir, 3));
  ASSERT_TRUE(QFile::remove(QDir(dir).filePath("IMG_0001.JPG")));

  host.press(Qt::Key_L);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.rotateErrorMessage->contains(QStringLiteral("文件已不存在")); }));
  EXPECT_TRUE(host.state.rotateErrorMessage->contains("IMG_0001.JPG"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.imageFiles->size() == 2; }));
  EXPECT_FALSE(host.state.imageFiles->contains(QStringLiteral("IMG_0001.JPG")));
}

// A restore that cannot happen (its item gone from the Trash; a new file
// took the name) is told with why, and the list is read again so it shows
// what the disk has.
TEST(CreativeKeys, AFailedRestoreIsToldAndTheListFollowsTheDisk) {
  const struct {
    const char* what;
    bool itemGone;  // else a new file takes the name
    QString reason;
  } cases[] = {
      {"the Trash item was removed", true, QStringLiteral("回收站中已没有这个文件")},
      {"a new file took the name", false, QStringLiteral("原位置已有同名文件")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HotkeyManager::shared().hotkeys = HotkeyManager::defaultTable();
    const QString dir = BrowseFixtures::makeJpegFolder(5, QStringLiteral("restoreFail11"));
    Host host;
    ASSERT_TRUE(host.open(dir, 5));
    host.press(Qt::Key_Right);
    ASSERT_EQ(host.selectedName(), "IMG_0002.JPG");
    host.press(Qt::Key_Backspace);
    ASSERT_TRUE(AllowBlocking::call([&] { return HotkeyDispatcher::shared().waitForPendingIO(5000); }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.imageFiles->size() == 4; }));
    const QString inTrash = host.state.deletedFilesHistory->first().trashFileURL->toLocalFile();

    // Meanwhile, on disk: the item leaves the Trash or a new file takes the
    // name; another program adds a picture too.
    // (A file manager emptying the Trash takes the entry too.)
    if (c.itemGone) ASSERT_TRUE(QFile::remove(inTrash) && QFile::remove(*Trash::infoPathFor(inTrash)));
    else ASSERT_TRUE(QFile::copy(QDir(dir).filePath("IMG_0001.JPG"), QDir(dir).filePath("IMG_0002.JPG")));
    ASSERT_TRUE(QFile::copy(QDir(dir).filePath("IMG_0003.JPG"), QDir(dir).filePath("IMG_0009.JPG")));

    host.type('z');
    ASSERT_TRUE(TestSupport::waitUntil([&] { return shownBox(host, "fileRestoreFailed") != nullptr; }));
    QMessageBox* box = shownBox(host, "fileRestoreFailed");
    EXPECT_EQ(box->text(), QStringLiteral("文件恢复失败"));
    EXPECT_TRUE(box->informativeText().contains("IMG_0002.JPG") && box->informativeText().contains(c.reason))
        << box->informativeText().toStdString();
    box->close();
    const QStringList onDisk = QDir(dir).entryList({"*.JPG"}, QDir::Files, QDir::Name);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
      host.settle();
      return host.state.imageFiles.get() == onDisk && !host.state.isLoadingImages;
    })) << host.state.imageFiles->join(", ").toStdString();
    EXPECT_EQ(c.itemGone, !QFile::exists(inTrash));
    // Its name in the Trash is free again for the other tests.
    QFile::remove(inTrash);
    QFile::remove(*Trash::infoPathFor(inTrash));
  }
}

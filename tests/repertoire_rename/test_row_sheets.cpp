// A file row presents its own sheets and applies their results to the disk
// and the stored lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireStore.h"
#include "repertoire/views/ReassociateFileView.h"
#include "repertoire/views/RenameRepertoireView.h"
#include "repertoire/views/RepertoireFileView.h"
#include "ui/ModalAlert.h"

namespace {
// Both tests drive a real RepertoireFileView, its sheet and a RepertoireStore over a fresh temp
// folder. The stored lists live in process-wide defaults, so they are cleared before and after;
// `alerts` gathers the titles of the modal alerts raised meanwhile.
class RowSheets : public ::testing::Test {
 protected:
  void SetUp() override {
    clearStore();
    // Answers alerts in place of a user. The lambda holds `this`, so TearDown has to take it out
    // before the fixture goes.
    ModalAlert::setAnswerer([this](const ModalAlert& a) {
      alerts.append(a.title);
      return -1;
    });
    dir = TestSupport::makeTempDir(QStringLiteral("rowsheets"));
  }
  void TearDown() override {
    ModalAlert::setAnswerer({});
    // The chooser is static and may refer to a test's local variables; left in place it would
    // outlive them.
    ReassociateFileView::setChooser({});
    clearStore();
  }
  static void clearStore() {
    UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
    UserDefaults::standard().remove(RepertoireStore::kToolbarItemsKey);
  }
  QString dir;
  QStringList alerts;
};
}  // namespace

TEST_F(RowSheets, RenamingThroughTheSheetMovesTheBundleAndUpdatesTheStore) {
  const QString path = dir + "/PORTRAIT_A.kelvra";
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(path); }));
  RepertoireStore store;
  // The path is now stored twice, in the entry and in the toolbar item, and a rename has to carry
  // both along.
  store.appendRepertoire(path, "PORTRAIT");
  store.addToToolbar(path, "PORTRAIT_A", 1);

  RepertoireFileView row(path, "PORTRAIT_A", path);
  row.show();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return row.checksDone() > 0; }));
  row.openRenameSheet();
  // QPointer turns null once the sheet is deleted, so its closing can be tested below without
  // touching a dead pointer.
  QPointer<RenameRepertoireView> sheet = row.findChild<RenameRepertoireView*>();
  ASSERT_FALSE(sheet.isNull());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->nameField()->text(), "PORTRAIT_A");

  // The blanks around the name must be trimmed: " PORTRAIT_RENAMED " has to end as
  // PORTRAIT_RENAMED.kelvra.
  sheet->nameField()->setText(" PORTRAIT_RENAMED ");
  // The typed name is checked asynchronously; the button state means something after that check is
  // over.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !sheet->isChecking(); }));
  ASSERT_TRUE(sheet->confirmButton()->isEnabled());
  sheet->confirmButton()->click();

  const QString renamed = dir + "/PORTRAIT_RENAMED.kelvra";
  // Each poll reads through a new store, so the condition holds once the new path is in the stored
  // list, not just in the row.
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    const auto entries = RepertoireStore().repertoireEntries();
    return !entries.isEmpty() && entries.first().value("path") == renamed;
  }));
  EXPECT_TRUE(sheet.isNull());  // closed and gone
  EXPECT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().isBundle(renamed); }));
  EXPECT_FALSE(QFileInfo::exists(path));
  ASSERT_EQ(RepertoireStore().toolbarItems().size(), 1);
  EXPECT_EQ(RepertoireStore().toolbarItems().first().filePath, renamed);
  EXPECT_EQ(RepertoireStore().toolbarItems().first().fileName, "PORTRAIT_RENAMED");
  EXPECT_TRUE(alerts.isEmpty()) << alerts.join(", ").toStdString();
}

TEST_F(RowSheets, ReassociatingThroughTheSheetPointsTheEntryAtTheChosenBundle) {
  // No folder "old" is made, so this path names nothing on disk and the row must report its file
  // as missing.
  const QString gone = dir + "/old/STREET_B.kelvra";
  const QString moved = dir + "/new/STREET_B.kelvra";
  ASSERT_TRUE(QDir().mkpath(dir + "/new"));
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(moved); }));
  RepertoireStore().appendRepertoire(gone, "STREET");
  // Replaces the file panel: choosing returns `moved` at once.
  ReassociateFileView::setChooser([&](QWidget*) { return std::optional<QString>(moved); });

  RepertoireFileView row(gone, "STREET_B", gone);
  row.show();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return row.checksDone() > 0; }));
  EXPECT_FALSE(row.fileExists());
  row.openReassociateSheet();
  QPointer<ReassociateFileView> sheet = row.findChild<ReassociateFileView*>();
  ASSERT_FALSE(sheet.isNull());
  sheet->chooseButton()->click();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet->confirmButton()->isEnabled(); }));
  sheet->confirmButton()->click();
  // Runs the event loop for a moment so that the sheet can close and be deleted before the pointer
  // is read.
  TestSupport::spin(20);
  EXPECT_TRUE(sheet.isNull());
  // Still one entry: the old one was pointed at the new path, not joined by a second.
  ASSERT_EQ(RepertoireStore().repertoireEntries().size(), 1);
  EXPECT_EQ(RepertoireStore().repertoireEntries().first().value("path"), moved);
}

// The repertoire page: list order and reloads, pinning through the left toolbar, names shown verbatim.
#include <gtest/gtest.h>

#include <QToolButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTextDocument>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireStore.h"
#include "repertoire/views/RepertoireButton.h"
#include "repertoire/views/RepertoireFileView.h"
#include "repertoire/views/RepertoireLeftToolView.h"
#include "repertoire/views/RepertoireListView.h"
#include "repertoire/views/RepertoireView.h"
#include "ui/ModalAlert.h"

namespace {
// Builds one stored list element. It holds no name, so the names the rows show below can only come
// from the path; the category comes from the store's own rule, so it matches what the store would
// derive.
QVariantMap entry(const QString& path, const QString& date) {
  return {{"path", path}, {"category", RepertoireStore::categoryOf(path)}, {"createdDate", date}};
}

class RepertoirePage : public ::testing::Test {
 protected:
  // The store and the views read the same process-wide defaults, so both keys are removed before
  // and after each test; entries left by one test would otherwise show up as extra rows or pinned
  // buttons in the next. Alerts are answered at once with -1, so no test waits for a click.
  void SetUp() override {
    UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
    UserDefaults::standard().remove(RepertoireStore::kToolbarItemsKey);
    ModalAlert::setAnswerer([](const ModalAlert&) { return -1; });
    dir = TestSupport::makeTempDir(QStringLiteral("repertoire"));
  }
  void TearDown() override {
    // The rename test installs an answerer that captures a local list by reference. It has to be
    // dropped here, because that list is gone once the test body has returned.
    ModalAlert::setAnswerer({});
    UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
    UserDefaults::standard().remove(RepertoireStore::kToolbarItemsKey);
  }
  QString dir;
};
}  // namespace

TEST_F(RepertoirePage, ListShowsNewestFirstAndReloadsOnDidCreate) {
  RepertoireListView empty;
  empty.show();
  EXPECT_TRUE(empty.showsEmptyState());
  EXPECT_TRUE(empty.rows().isEmpty());

  const QString jan = dir + "/PORTRAIT_0101.kelvra", feb = dir + "/STREET_0201.zelmar", odd = dir + "/X.kelvra";
  // Four elements go in, out of date order, and three come out. The last one has only a path and
  // is left out; the one with an unreadable date is kept but sorts behind every dated one, giving
  // feb, jan, odd.
  UserDefaults::standard().set(RepertoireStore::kRepertoiresKey,
                               QVariantList{entry(jan, "2025-01-01T00:00:00Z"), entry(odd, "not a date"),
                                            entry(feb, "2025-02-01T00:00:00Z"),
                                            QVariantMap{{"path", dir + "/incomplete.kelvra"}}});
  RepertoireListView list;
  list.show();
  ASSERT_EQ(list.repertoires().size(), 3);
  EXPECT_EQ(list.repertoires().at(0).path, feb);
  EXPECT_EQ(list.repertoires().at(1).path, jan);
  EXPECT_EQ(list.repertoires().at(2).path, odd);
  ASSERT_EQ(list.rows().size(), 3);
  // The display name is the file name without folder and extension: STREET_0201.zelmar becomes
  // STREET_0201.
  EXPECT_EQ(list.rows().at(0)->fileName(), "STREET_0201");
  EXPECT_EQ(list.rows().at(1)->filePath(), jan);
  EXPECT_EQ(list.rows().at(1)->originalPath(), jan);
  EXPECT_FALSE(list.showsEmptyState());

  // Writing alone is not seen; the notification reloads.
  const QString mar = dir + "/LANDSCAPE.kelvra";
  // The write goes through a temporary store object, yet the list finds it after the notification,
  // because the data lives in the defaults and not in the object. 1 March is later than both other
  // dates, so the new entry lands at index 0.
  RepertoireStore().appendRepertoire(mar, "LANDSCAPE", QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC));
  EXPECT_EQ(list.repertoires().size(), 3);
  NotificationCenter::defaultCenter().post(RepertoireStore::kDidCreate);
  ASSERT_EQ(list.repertoires().size(), 4);
  EXPECT_EQ(list.repertoires().at(0).path, mar);
  EXPECT_EQ(list.rows().at(0)->fileName(), "LANDSCAPE");

  // A foreign element is skipped; the valid entries stay listed.
  UserDefaults::standard().set(RepertoireStore::kRepertoiresKey, QVariantList{entry(jan, "2025-01-01T00:00:00Z"), 3});
  NotificationCenter::defaultCenter().post(RepertoireStore::kDidCreate);
  ASSERT_EQ(list.repertoires().size(), 1);
  EXPECT_EQ(list.repertoires().at(0).path, jan);
  EXPECT_FALSE(list.showsEmptyState());

  // A row's double click asks the page to open it, with the display name.
  UserDefaults::standard().set(RepertoireStore::kRepertoiresKey, QVariantList{entry(jan, "2025-01-01T00:00:00Z")});
  NotificationCenter::defaultCenter().post(RepertoireStore::kDidCreate);
  QVariantMap opened;
  // The handler writes to `opened` by reference, so the context object is declared after it and is
  // destroyed first.
  QObject ctx;
  NotificationCenter::defaultCenter().addObserver(RepertoireStore::kOpenRepertoireItem, &ctx,
                                                  [&](const Notification& n) { opened = n.userInfo; });
  ASSERT_EQ(list.rows().size(), 1);
  // The row's handler is called directly instead of simulating a mouse event. Its notification is
  // delivered synchronously: `opened` is read on the next line without running the event loop.
  list.rows().at(0)->onOpenToolbarItem(jan, list.rows().at(0)->fileName());
  EXPECT_EQ(opened.value("filePath").toString(), jan);
  EXPECT_EQ(opened.value("fileName").toString(), "PORTRAIT_0101");
}

TEST_F(RepertoirePage, PinningFromARowUpdatesTheLeftToolbar) {
  const QString a = dir + "/PORTRAIT_A.kelvra", b = dir + "/STREET_B.kelvra";
  // The bundles must really exist, since the rows check their files on disk and the test expects a
  // found file with a size. Creating them blocks, hence the wrapper.
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(a); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(b); }));
  UserDefaults::standard().set(RepertoireStore::kRepertoiresKey,
                               QVariantList{entry(a, "2025-01-01T00:00:00Z"), entry(b, "2025-02-01T00:00:00Z")});
  RepertoireView page;
  page.resize(800, 600);
  page.show();
  EXPECT_EQ(page.toggleButton()->toolTip(), "收起工具栏");
  ASSERT_NE(page.leftToolView(), nullptr);
  ASSERT_NE(page.listView(), nullptr);
  EXPECT_TRUE(page.leftToolView()->buttons().isEmpty());

  // Finds a row by path each time it is needed. A reload builds new rows, so a pointer taken
  // before one must not be used after it. The list must be showing: listView() is null while a
  // repertoire is open.
  auto rowFor = [&](const QString& path) -> RepertoireFileView* {
    for (RepertoireFileView* r : page.listView()->rows())
      if (r->filePath() == path) return r;
    return nullptr;
  };
  RepertoireFileView* rowA = rowFor(a);
  ASSERT_NE(rowA, nullptr);
  // The row checks its file in the background. Until the first check is done, existence, size and
  // slot do not yet describe the file, so nothing is asserted about them before.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return rowA->checksDone() > 0; }));
  EXPECT_TRUE(rowA->fileExists());
  EXPECT_TRUE(rowA->fileSize().endsWith('K')) << rowA->fileSize().toStdString();
  EXPECT_FALSE(rowA->toolbarPosition().has_value());

  rowA->addToToolbar(1);
  // The toolbar has its new button as soon as addToToolbar returns, so no wait is needed here,
  // unlike for the rows' own checks.
  ASSERT_EQ(page.leftToolView()->buttons().size(), 1);
  RepertoireButton* button = page.leftToolView()->buttons().at(0);
  EXPECT_EQ(button->position(), 1);
  EXPECT_EQ(button->filePath(), a);
  EXPECT_EQ(button->fileName(), "PORTRAIT_A");

  // The page turned the toolbar update into a list reload; the new rows read their slot.
  RepertoireFileView* fresh = rowFor(a);
  ASSERT_NE(fresh, nullptr);
  // A row made by the reload runs its own check from the start, and the slot is only read once
  // that has finished.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return fresh->checksDone() > 0; }));
  EXPECT_EQ(fresh->toolbarPosition(), std::optional<qint64>(1));

  // Pinning B to slot 1 replaces A; the toolbar's button follows.
  RepertoireFileView* rowB = rowFor(b);
  ASSERT_NE(rowB, nullptr);
  rowB->addToToolbar(1);
  ASSERT_EQ(page.leftToolView()->buttons().size(), 1);
  EXPECT_EQ(page.leftToolView()->buttons().at(0)->filePath(), b);

  // A toolbar button opens its repertoire; going back shows a list again.
  page.leftToolView()->buttons().at(0)->click();
  EXPECT_TRUE(page.showRepertoireItem());
  EXPECT_EQ(page.selectedRepertoirePath(), b);
  EXPECT_EQ(page.selectedRepertoireName(), "STREET_B");
  // Opening a repertoire takes the list away instead of hiding it, so row pointers from before the
  // click are no longer usable. Going back provides a list view again.
  EXPECT_EQ(page.listView(), nullptr);
  NotificationCenter::defaultCenter().post("QEL_RepertoireItemGoBack");
  EXPECT_FALSE(page.showRepertoireItem());
  ASSERT_NE(page.listView(), nullptr);

  // The button's own menu unpins; the toolbar empties.
  TestSupport::spin(50);
  // The button is fetched from the toolbar again, since updates may have replaced the one clicked
  // earlier.
  page.leftToolView()->buttons().at(0)->removeFromToolbar();
  EXPECT_TRUE(page.leftToolView()->buttons().isEmpty());
}

TEST_F(RepertoirePage, NamesWithMarkupShowTheirBrackets) {
  // The name holds an opening tag and an entity, so any place that treats it as rich text would
  // lose the brackets. No file is created; the entry alone is enough for a row.
  const QString path = dir + "/<b>bold&amp.kelvra";
  UserDefaults::standard().set(RepertoireStore::kRepertoiresKey, QVariantList{entry(path, "2025-01-01T00:00:00Z")});
  RepertoireListView list;
  list.show();
  ASSERT_EQ(list.rows().size(), 1);
  auto* label = list.rows().at(0)->findChild<QLabel*>("repertoireFileName");
  ASSERT_NE(label, nullptr);
  // The format is checked as well as the text, because text() returns the raw string even when the
  // label would render it as markup.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), "<b>bold&amp");

  RepertoireButton button(2, "<b>bold&amp", path);
  QTextDocument tip;
  // Qt tooltips render text that looks like HTML as rich text, so the button has to escape such a
  // name. Parsing the tooltip as HTML and reading back the plain text must give the exact name; a
  // name without markup stays unchanged.
  tip.setHtml(button.toolTip());
  EXPECT_EQ(tip.toPlainText(), "<b>bold&amp");
  RepertoireButton plain(3, "plain", path);
  EXPECT_EQ(plain.toolTip(), "plain");
}

// The rename moves the bundle on a worker; the stored list and slots follow
// the move even when the tile that asked is gone by then. A refused move
// (a name taken meanwhile) changes nothing and says why.
TEST_F(RepertoirePage, ARenameUpdatesTheStoreEvenWhenItsTileIsGone) {
  const QString from = dir + "/OLD.kelvra", to = dir + "/NEW.kelvra";
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(from); }).has_value());
  RepertoireStore store;
  store.appendRepertoire(from, "OLD");
  store.addToToolbar(from, "OLD", 1);

  // The tile is on the heap so that it can be deleted right after the rename starts, before the
  // event loop runs again. The store update must therefore not depend on the tile being alive.
  auto* tile = new RepertoireFileView(from, "OLD", from);
  tile->renameFile(to, "NEW");
  delete tile;
  // value(0) gives a default element for an empty list, so polling cannot index out of range while
  // the store is being changed.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return store.repertoires().value(0).path == to; }));
  EXPECT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().isBundle(to); }));
  EXPECT_FALSE(QFileInfo::exists(from));
  ASSERT_EQ(store.toolbarItems().size(), 1);
  EXPECT_EQ(store.toolbarItems().at(0).filePath, to);
  EXPECT_EQ(store.toolbarItems().at(0).fileName, "NEW");

  QStringList alerts;
  // Replaces the fixture's answerer to record each alert's title, which is how the refusal is
  // observed.
  ModalAlert::setAnswerer([&](const ModalAlert& a) {
    alerts << a.title;
    return 0;
  });
  // A folder already sits at the target name, so the move is refused. The alert arrives later from
  // the background work; after it the stored path and the bundle must both still be at `to`.
  QDir().mkpath(dir + "/TAKEN.kelvra");
  RepertoireFileView again(to, "NEW", to);
  again.renameFile(dir + "/TAKEN.kelvra", "TAKEN");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !alerts.isEmpty(); }));
  EXPECT_EQ(alerts, QStringList{"重命名失败"});
  EXPECT_EQ(store.repertoires().value(0).path, to);
  EXPECT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().isBundle(to); }));
}

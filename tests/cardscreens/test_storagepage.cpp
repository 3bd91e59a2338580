/*
 * Drives a StorageView page through a StorageRig, whose device source, monitor and store the tests
 * change directly, then reads back the rows, texts and dialogs that result. Disks enter through
 * the source, the monitor publishes them in mountedDisks, and the page turns that list and the
 * store's remembered disks into StorageRow widgets. Ejecting a disk and counting a card finish
 * through the event loop, so a test has to settle, spin or wait before it looks at their outcome.
 * Rows are looked up again after a rebuild instead of being kept. One layout test sets up a
 * StorageRow on its own, without a page.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "StorageRig.h"
#include "cards/views/CapacityBadgeView.h"
#include "cards/views/DigitalCardView.h"
#include "cards/views/StorageRow.h"
#include "cards/views/StorageStyle.h"

namespace {
// Keeps the order of details(), so callers can compare whole lists and take last() as the final
// detail of the row.
QStringList detailTexts(const StorageRow* row) {
  QStringList texts;
  for (const auto& [text, color] : row->details()) texts << text;
  return texts;
}
// The text must match exactly. A missing detail gives an invalid QColor, which equals no valid
// color, so a comparison with an expected color fails for an absent text as well as for a wrong
// color.
QColor detailColor(const StorageRow* row, const QString& text) {
  for (const auto& [t, color] : row->details())
    if (t == text) return color;
  return {};
}
// qobject_cast returns null for a null dialog and for one of another class, so a single null check
// by the caller covers both.
QMessageBox* messageBox(QDialog* box) { return qobject_cast<QMessageBox*>(box); }
}  // namespace

TEST(StoragePage, EmptyPageShowsBothSectionHeadersAndNoRows) {
  StorageRig rig;
  StorageView& page = rig.open();
  EXPECT_EQ(page.connectedHeaderText(), "外接磁盘");
  EXPECT_EQ(page.rememberedHeaderText(), "记住的磁盘 - 0 个 - 0GB");
  EXPECT_TRUE(page.connectedRows().isEmpty());
  EXPECT_TRUE(page.rememberedRows().isEmpty());
}

TEST(StoragePage, RecordedCardRowShowsCapacityTileDetailsAndRemembers) {
  StorageRig rig;
  StorageView& page = rig.open();
  const QString path = rig.mountCard();
  // The row is looked up after this rebuild and again after the click below, so no check depends
  // on a row widget outliving a rebuild.
  page.rebuild();
  ASSERT_EQ(page.connectedRows().size(), 1);
  StorageRow* row = page.connectedRows().first();
  EXPECT_EQ(row->titleText(), "EOS_DIGITAL");
  EXPECT_EQ(row->subtitleText(), path);
  EXPECT_EQ(row->modelText(), "STORAGE DEVICE");
  EXPECT_EQ(row->badge()->capacityText(), "64 G");
  ASSERT_TRUE(row->cardTile()->isVisibleTo(row));
  EXPECT_EQ(row->cardTile()->texts().title, "Canon EOS R6");
  // The bullet is an item of its own between the two counts. With both JPG and CR3 present the
  // count line is taken, and the video count appears in videoRow alone.
  EXPECT_EQ(row->cardTile()->texts().countItems, (QStringList{"JPG 2", "•", "CR3 1"}));
  EXPECT_EQ(row->cardTile()->texts().videoRow, QString("MP4 1"));
  // The whole list is compared, so the order of the details counts too. The 50.0% lies between
  // 36.0 and 80.0, the medium fill level, and is shown in orange.
  EXPECT_EQ(detailTexts(row), (QStringList{"ExFAT", "已用 50.0%", "SDXC", "USB 3.2 GEN2", "读1000MB/s 写800MB/s"}));
  EXPECT_EQ(detailColor(row, "已用 50.0%"), StorageStyle::orange());
  EXPECT_EQ(detailColor(row, "SDXC"), StorageStyle::purple());
  EXPECT_TRUE(row->folderButton()->isVisibleTo(row));
  EXPECT_TRUE(row->primaryButton()->text().isEmpty());  // the eject icon stands alone
  EXPECT_EQ(row->secondaryButton()->toolTip(), "记住");
  EXPECT_TRUE(row->secondaryButton()->isEnabled());
  // The faint white background marks a card not yet remembered; the same card turns transparent
  // once it is in the store.
  EXPECT_EQ(row->background(), StorageStyle::withAlpha(Qt::white, 0.1));
  saveShot(&page, "storage-page-card");

  // The click stores the card. Spinning the event loop lets the page follow the store before the
  // row is fetched again.
  row->secondaryButton()->click();
  TestSupport::spin(20);
  ASSERT_EQ(rig.store.remembered->size(), 1);
  ASSERT_EQ(page.connectedRows().size(), 1);
  row = page.connectedRows().first();
  EXPECT_EQ(row->secondaryButton()->toolTip(), "已记住");
  EXPECT_FALSE(row->secondaryButton()->isEnabled());
  EXPECT_EQ(row->background(), QColor(Qt::transparent));
  EXPECT_EQ(page.rememberedHeaderText(), "记住的磁盘 - 1 个 - 64GB");
  ASSERT_EQ(page.rememberedRows().size(), 1);
  const StorageRow* remembered = page.rememberedRows().first();
  // The card is now listed in both sections. It is still mounted, so its remembered row is not
  // dimmed.
  EXPECT_FALSE(remembered->values().isDimmed);
  EXPECT_TRUE(remembered->secondaryButton()->isHidden());
  EXPECT_EQ(remembered->primaryButton()->toolTip(), "忘记");
  saveShot(&page, "storage-page-remembered");
}

TEST(StoragePage, RememberedCardAwayIsDimmedAndShowsItsStoredStatistics) {
  StorageRig rig;
  {
    // This reference stays inside the block because rig.open() is called again below, and the
    // later checks must go to the page that call returns.
    StorageView& page = rig.open();
    rig.mountCard();
    page.connectedRows().first()->secondaryButton()->click();
    // Removing the card changes the source alone. The monitor keeps listing it until the refresh
    // has run and settled, so all three steps are needed before the card counts as away.
    rig.source->remove(rig.mediaRoot + "/EOS_DIGITAL");
    rig.monitor->requestRefresh();
    rig.settle();
  }
  // A fresh page (a new launch): the card is away, its statistics come from the store.
  rig.monitor->cardStats = {};
  StorageView& page = rig.open();
  ASSERT_TRUE(page.connectedRows().isEmpty());
  ASSERT_EQ(page.rememberedRows().size(), 1);
  const StorageRow* row = page.rememberedRows().first();
  EXPECT_TRUE(row->values().isDimmed);
  EXPECT_DOUBLE_EQ(row->textOpacity(), 0.5);
  EXPECT_TRUE(row->badge()->isDimmed());
  EXPECT_TRUE(row->cardTile()->isDimmed());
  EXPECT_EQ(row->cardTile()->texts().countItems, (QStringList{"JPG 2", "•", "CR3 1"}));
  const QStringList texts = detailTexts(row);
  ASSERT_FALSE(texts.isEmpty());
  // The last use closes the list of details. Only its beginning is compared, as the rest depends
  // on when the test runs.
  EXPECT_TRUE(texts.last().startsWith("上次使用 "));
  for (const auto& [text, color] : row->details()) {
    // Dimming turns the details gray, even the card kind that was purple while connected. The used
    // percentage is the exception and keeps its fill level color, as checked after the loop.
    if (!text.startsWith("已用")) {
      EXPECT_EQ(color, StorageStyle::gray()) << text.toStdString();
    }
  }
  EXPECT_EQ(detailColor(row, "已用 50.0%"), StorageStyle::orange());
  saveShot(&page, "storage-page-away");

  // Runs the action stored in the row's values instead of clicking. It opens a confirmation, and
  // the entry is forgotten through that dialog's button.
  row->values().primaryAction();
  QMessageBox* forget = messageBox(page.forgetConfirmation());
  ASSERT_NE(forget, nullptr);
  EXPECT_EQ(forget->text(), "确认忘记该磁盘?");
  EXPECT_EQ(forget->windowTitle(), "QEL");
  // The button is found by its text. If the label changes, nothing is clicked and the checks on
  // the store and the alert below fail.
  for (QAbstractButton* b : forget->buttons())
    if (b->text() == "确认忘记") b->click();
  TestSupport::spin(20);
  EXPECT_TRUE(rig.store.remembered->isEmpty());
  EXPECT_EQ(page.alertMessage(), QString("已忘记 EOS_DIGITAL"));
  // The pending question has to be cleared along with the entry, or the page would still hold a
  // disk to forget.
  EXPECT_FALSE(page.rememberedToForget());
}

// The page as wide as beside the side bar at 900: every row fits it, its
// buttons and last use in sight without scrolling sideways.
TEST(StoragePage, RowsFitANarrowPage) {
  StorageRig rig;
  StorageView& page = rig.open();
  // A card with a long name remembered and taken away, another one in.
  rig.mountCard(QStringLiteral("NIKON_Z8_CFEXPRESS_TYPE_B"));
  // The card must be remembered while it is still mounted, because the button belongs to its
  // connected row.
  page.connectedRows().first()->secondaryButton()->click();
  rig.source->remove(rig.mediaRoot + "/NIKON_Z8_CFEXPRESS_TYPE_B");
  rig.monitor->requestRefresh();
  rig.settle();
  rig.mountCard(QStringLiteral("EOS_DIGITAL"), QStringLiteral("/dev/sdc1"));
  // Settling after the resize lets the layouts take the new width before any geometry is read.
  page.resize(560, 560);
  rig.settle();
  ASSERT_EQ(page.connectedRows().size(), 1);
  ASSERT_EQ(page.rememberedRows().size(), 1);
  saveShot(&page, "storage-page-narrow");
  // Joining both lists puts the connected row and the dimmed one through the same checks; the size
  // checks above make sure neither is missing.
  for (StorageRow* row : page.connectedRows() + page.rememberedRows()) {
    SCOPED_TRACE(row->titleText().toStdString());
    // Gives the widget's rectangle in page coordinates, since geometry() would be relative to its
    // direct parent. mapTo() requires the page to be an ancestor of the widget.
    const auto inPage = [&](const QWidget* w) { return QRect(w->mapTo(&page, QPoint()), w->size()); };
    // The casts give the braced list a single element type, without which the loop could not
    // deduce it.
    for (const QWidget* w : {static_cast<QWidget*>(row->primaryButton()), static_cast<QWidget*>(row->secondaryButton()),
                             static_cast<QWidget*>(row->folderButton())})
      if (w->isVisibleTo(row)) {
        EXPECT_TRUE(page.rect().contains(inPage(w))) << w->objectName().toStdString();
      }
    for (QLabel* l : row->findChildren<QLabel*>())
      if (l->isVisibleTo(row) && !l->text().isEmpty()) {
        EXPECT_TRUE(page.rect().contains(inPage(l))) << l->text().toStdString();
        // A label can lie inside the page and still have its text cut off, so its width must also
        // reach its size hint.
        EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
      }
  }
}

// A remembered disk away, every detail known: the details wrap, the last
// use and the forget button stay inside a row as wide as the narrow page.
TEST(StoragePage, AnAwayRowsDetailsWrapInsideANarrowRow) {
  RememberedDisk disk;
  disk.id = QStringLiteral("id-1");
  // A long name without spaces, repeated in the mount path, strains the title and subtitle as well
  // as the details.
  disk.name = QStringLiteral("SANDISK_EXTREME_PRO_CFEXPRESS_TYPE_B_512GB");
  disk.lastKnownMountPath = QStringLiteral("/media/photographer/") + disk.name;
  disk.rememberedAt = QDateTime(QDate(2025, 3, 5), QTime(9, 30));
  disk.format = QStringLiteral("ExFAT");
  disk.totalCapacity = 512000000000;
  disk.availableCapacity = 128000000000;
  disk.vendor = QStringLiteral("SanDisk");
  disk.connectionType = QStringLiteral("USB 3.2 GEN2");
  disk.cardType = QStringLiteral("CFEXPRESS TYPE B");
  disk.readSpeed = 1700;
  disk.writeSpeed = 1400;
  StorageRowValues v;
  v.title = disk.name;
  v.subtitle = disk.lastKnownMountPath;
  v.mountPath = disk.lastKnownMountPath;
  v.isDimmed = true;
  v.primaryActionTitle = QStringLiteral("忘记");
  v.primaryActionIcon = QStringLiteral("trash");
  v.rememberedDisk = disk;
  QWidget host;
  // The host on the stack is the row's parent and deletes it, so the raw pointer needs no delete.
  auto* row = new StorageRow(&host);
  row->setValues(v, {});
  host.resize(520, 200);
  // The host has no layout, so the row is placed by hand. Wrapped details need more height in a
  // narrower row, hence the question for width 520. heightForWidth() gives -1 when the height does
  // not depend on the width, and the size hint is used then.
  row->setGeometry(0, 0, 520, row->heightForWidth(520) > 0 ? row->heightForWidth(520) : row->sizeHint().height());
  host.show();
  TestSupport::spin(30);
  // The width set by hand would hide a row that demands more room. A minimum above 520 could push
  // it past the page once a layout places it.
  EXPECT_LE(row->minimumSizeHint().width(), 520);
  const auto inRow = [&](const QWidget* w) { return QRect(w->mapTo(row, QPoint()), w->size()); };
  EXPECT_TRUE(row->rect().contains(inRow(row->primaryButton())));
  QLabel* lastUse = nullptr;
  // If no label matches, lastUse stays null and the assertion below ends the test before the
  // pointer is used.
  for (QLabel* l : row->findChildren<QLabel*>())
    if (l->text().startsWith("上次使用 ")) lastUse = l;
  ASSERT_TRUE(lastUse);
  EXPECT_TRUE(row->rect().contains(inRow(lastUse)));
  EXPECT_GE(lastUse->width(), lastUse->sizeHint().width());
}

// Takes one card through a refused eject and then a successful one on the same page, so the
// failure must leave the card listed and ready for another attempt.
TEST(StoragePage, EjectRunsInTheBackgroundAndReportsTheOutcome) {
  StorageRig rig;
  StorageView& page = rig.open();
  rig.mountCard();
  page.connectedRows().first()->secondaryButton()->click();  // remembered: the eject dates it
  // A copy, so the comparison after the failed eject is with the entry as it was and not with the
  // store's current one.
  const RememberedDisk before = rig.store.remembered->first();

  // Looks up the row on each call, as rows change between the two attempts. The ASSERT lines leave
  // just this lambda when they fail; the test itself goes on.
  auto confirmEject = [&] {
    // The click has to return while the confirmation is open. A dialog run in its own blocking
    // loop would keep the checks below from being reached.
    page.connectedRows().first()->primaryButton()->click();
    EXPECT_TRUE(page.diskToEject().has_value());
    QMessageBox* box = messageBox(page.ejectConfirmation());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "确认弹出磁盘?");
    EXPECT_EQ(box->windowTitle(), "QEL");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "确认弹出");
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "确认弹出") b->click();
  };

  // A busy card: the reason reaches the user, nothing else changes.
  const QString busy = "磁盘正在使用中：有程序打开了其中的文件或文件夹，请关闭这些程序后再弹出";
  rig.source->setEjectError(busy);
  confirmEject();
  // Confirming moves the disk from one state to the other: diskToEject() holds it while the
  // question is open, isEjecting() while the eject runs.
  EXPECT_FALSE(page.diskToEject().has_value());
  const QString id = rig.monitor->mountedDisks->first().id;
  EXPECT_TRUE(page.isEjecting(id));
  // Nothing has waited for the event loop since the confirmation, so the outcome is not in yet. A
  // row built at this moment must show the running eject and have its button disabled, which
  // prevents a second eject of the same disk.
  page.rebuild();
  EXPECT_EQ(page.connectedRows().first()->primaryButton()->text(), "正在弹出...");
  EXPECT_FALSE(page.connectedRows().first()->primaryButton()->isEnabled());
  saveShot(&page, "storage-page-ejecting");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }));
  EXPECT_EQ(*page.alertMessage(), "弹出失败: " + busy);
  ASSERT_NE(messageBox(page.alertBox()), nullptr);
  EXPECT_EQ(messageBox(page.alertBox())->text(), "弹出失败: " + busy);
  EXPECT_EQ(page.alertBox()->windowTitle(), "QEL");  // the message is not said twice
  // Messages carry disk names, paths and reasons from the system. Plain text keeps characters that
  // look like markup from being rendered as rich text.
  EXPECT_EQ(messageBox(page.alertBox())->textFormat(), Qt::PlainText);
  EXPECT_EQ(messageBox(page.alertBox())->icon(), QMessageBox::NoIcon);
  saveShot(page.alertBox(), "eject-failed-alert");
  // A failed eject must not date the remembered entry; the date is set after the successful one
  // below.
  EXPECT_EQ(rig.store.remembered->first().lastEjectedAt, before.lastEjectedAt);
  // Closing the box is what clears alertMessage(). The second attempt relies on that, because it
  // waits for a message to appear and would otherwise find the old one.
  page.alertBox()->accept();
  TestSupport::spin(20);
  EXPECT_FALSE(page.alertMessage().has_value());
  rig.settle();
  EXPECT_EQ(rig.monitor->mountedDisks->size(), 1);

  rig.source->setEjectError(QString());
  confirmEject();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page.alertMessage().has_value(); }));
  EXPECT_EQ(*page.alertMessage(), "已安全弹出 EOS_DIGITAL");
  rig.settle();
  // Once ejected, the card leaves the connected section while its remembered entry stays and turns
  // dimmed.
  EXPECT_TRUE(page.connectedRows().isEmpty());
  ASSERT_EQ(page.rememberedRows().size(), 1);
  EXPECT_TRUE(page.rememberedRows().first()->values().isDimmed);
  EXPECT_TRUE(rig.store.remembered->first().lastEjectedAt.has_value());
}

TEST(StoragePage, RefreshButtonAndShortcutAskTheMonitor) {
  StorageRig rig;
  StorageView& page = rig.open();
  // mountsCalls() counts how often the source was asked for its mounts. The checks want growth and
  // no exact number, so a refresh is free to read more than once.
  const int before = rig.source->mountsCalls();
  page.refreshButton()->click();
  rig.settle();
  EXPECT_GT(rig.source->mountsCalls(), before);
  const int afterButton = rig.source->mountsCalls();
  // A shortcut is matched against the active window and the focus, so the page needs both before
  // the key is sent.
  page.activateWindow();
  page.setFocus();
  QTest::keyClick(&page, Qt::Key_R, Qt::ControlModifier);
  rig.settle();
  EXPECT_GT(rig.source->mountsCalls(), afterButton);
}

TEST(StoragePage, OwnCardCheckTestsEachCardOncePerPageOffTheGuiThread) {
  StorageRig rig;
  StorageView& page = rig.open();
  rig.mountCard();
  const QString id = rig.monitor->mountedDisks->first().id;
  EXPECT_TRUE(page.recognizedDisks().contains(id));  // the monitor had typed it
  // Forget what the monitor found; a changed list makes pages test the card.
  rig.monitor->cameraTypes = {};
  rig.monitor->cardStats = {};
  // Built on the same monitor and store as the first page, and alive at the same time, so a change
  // of the list concerns both.
  StorageView second(*rig.monitor, rig.store, rig.importService, *rig.settings);
  QList<MountedDisk> changed = rig.monitor->mountedDisks;
  // One byte less free space makes the list differ from the published one, so assigning it counts
  // as a change.
  changed.first().availableCapacity -= 1;
  rig.monitor->mountedDisks = changed;
  // The page marks the card when it takes it up, before any answer exists: cameraTypes is still
  // empty on the next check. That early mark is what keeps a card from being walked again while
  // its answer is outstanding.
  EXPECT_TRUE(second.recognizedDisks().contains(id));
  // The card is walked on a worker: its answer needs the event loop.
  EXPECT_TRUE(rig.monitor->cameraTypes->isEmpty());
  // Waits for the statistics and then reads the camera type without another wait, so the type has
  // to be published no later than the statistics.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return rig.monitor->cardStats->contains(id); }));
  EXPECT_EQ(rig.monitor->cameraTypes->value(id), "Canon R 系列");
  EXPECT_EQ(rig.monitor->cardStats->value(id).jpgCount, 2);
  // Once the answer is in, the row shows the tile it always showed.
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    // The size is tested first because first() must not be called on an empty list.
    return second.connectedRows().size() == 1 &&
           second.connectedRows().first()->cardTile()->texts().countItems == QStringList{"JPG 2", "•", "CR3 1"};
  }));
  EXPECT_EQ(second.connectedRows().first()->cardTile()->texts().title, "Canon EOS R6");

  // Handled once: the first page and the second leave it alone from now on.
  rig.monitor->cameraTypes = {};
  // Another changed list gives both pages a reason to look at the card again. With cameraTypes
  // emptied, a repeated walk would show by filling it during the settle.
  changed.first().availableCapacity -= 1;
  rig.monitor->mountedDisks = changed;
  rig.settle();
  EXPECT_TRUE(rig.monitor->cameraTypes->isEmpty());
}

TEST(StoragePage, RefreshCountsTheCardAgain) {
  StorageRig rig;
  StorageView& page = rig.open();
  const QString card = rig.mountCard();
  page.rebuild();
  // Fetches the row on each call, since the test rebuilds the page between counts.
  auto counts = [&] { return page.connectedRows().first()->cardTile()->texts().countItems; };
  EXPECT_EQ(counts(), (QStringList{"JPG 2", "•", "CR3 1"}));

  // Files copied onto the mounted card (a computer, another reader).
  CardFixtures::writeFile(card + "/DCIM/101CANON/IMG_0002.JPG", 20, 'k');
  CardFixtures::writeFile(card + "/DCIM/101CANON/IMG_0002.CR3", 20, 'k');
  rig.monitor->requestRefresh();  // a mount event: the card is not counted again
  rig.settle();
  page.rebuild();
  // The two new files are on the card but not in the tile. This old count is what proves that the
  // button, and not the monitor's refresh, causes the recount below.
  EXPECT_EQ(counts(), (QStringList{"JPG 2", "•", "CR3 1"}));
  page.refreshButton()->click();
  rig.settle();
  page.rebuild();
  // One file of each kind was added: JPG goes from 2 to 3 and CR3 from 1 to 2.
  EXPECT_EQ(counts(), (QStringList{"JPG 3", "•", "CR3 2"}));

  CardFixtures::writeFile(card + "/DCIM/101CANON/IMG_0003.JPG", 20, 'l');
  page.activateWindow();
  page.setFocus();
  QTest::keyClick(&page, Qt::Key_R, Qt::ControlModifier);
  rig.settle();
  page.rebuild();
  // The shortcut recounts like the button: one more JPG makes 4, and CR3 stays at 2.
  EXPECT_EQ(counts(), (QStringList{"JPG 4", "•", "CR3 2"}));
}

TEST(StoragePage, UnknownDeviceShowsNoSpeedAndTheCapacityOfTheMoment) {
  StorageRig rig;
  StorageView& page = rig.open();
  // A stick nothing is known of: no bus, no model, no media kind.
  BlockDeviceRecord stick;
  stick.sysName = QStringLiteral("sdd1");
  stick.properties = {{QStringLiteral("DEVNAME"), QStringLiteral("/dev/sdd1")},
                      {QStringLiteral("ID_FS_TYPE"), QStringLiteral("vfat")}};
  stick.attributes = {{BlockDeviceRecord::removable, QStringLiteral("1")}};
  const QString path = rig.mediaRoot + "/STICK";
  QDir().mkpath(path);
  // Read as the system still sets the volume up: no figures yet.
  rig.source->setVolumeSpace(path, {0, 0});
  rig.source->insert("/dev/sdd1", stick, {path, "/dev/sdd1", "vfat"});
  rig.monitor->requestRefresh();
  rig.settle();
  // The space changes without a refresh being requested, so the new figures have to reach the row
  // through a later look that the test does not ask for.
  rig.source->setVolumeSpace(path, {16000000000, 12000000000});
  ASSERT_EQ(page.connectedRows().size(), 1);
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    page.rebuild();
    return page.connectedRows().first()->badge()->capacityText() == "16 G";
  }));
  const StorageRow* row = page.connectedRows().first();
  const QStringList texts = detailTexts(row);
  // Of 16000000000 bytes 12000000000 are free, so 4000000000 are used, which is 25.0%.
  EXPECT_TRUE(texts.contains("已用 25.0%")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("External")) << texts.join(" | ").toStdString();
  for (const QString& t : texts) EXPECT_FALSE(t.contains("MB/s")) << t.toStdString();
  EXPECT_FALSE(rig.monitor->mountedDisks->first().readSpeed);
  saveShot(&page, "storage-page-unknown-device");
}

TEST(StoragePage, NewRowShowsTheCapacityOfTheMomentItAppears) {
  StorageRig rig;
  rig.mountCard();  // listed before the page opens
  StorageView& page = rig.open();
  const int before = rig.source->mountsCalls();
  TestSupport::spin(1100);
  EXPECT_EQ(rig.source->mountsCalls(), before);  // nothing new: no second look

  // A new card whose space is read while it settles: the row catches up
  // without anyone asking.
  const QString second = rig.mountCard("SECOND", "/dev/sdc1", 31914983424, 31914983424);
  // The card was mounted with all its space free, which reads as 0.0% used. Now a quarter is free,
  // 7978745856 of 31914983424 bytes, so a fresh look gives 75.0%.
  rig.source->setVolumeSpace(second, {31914983424, 7978745856});
  page.rebuild();
  ASSERT_EQ(page.connectedRows().size(), 2);
  // rebuild() shows the figures the monitor already holds and does not read the volume, so the old
  // percentage is still expected here.
  EXPECT_TRUE(detailTexts(page.connectedRows().last()).contains("已用 0.0%"));
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    rig.settle();
    page.rebuild();
    return detailTexts(page.connectedRows().last()).contains("已用 75.0%");
  }));
  // One more look, not a loop.
  rig.settle();
  // Taken after settling, so reads still under way are not mistaken for new ones. An unchanged
  // count after the spin rules out continued polling.
  const int after = rig.source->mountsCalls();
  TestSupport::spin(1100);
  EXPECT_EQ(rig.source->mountsCalls(), after);
}

TEST(StoragePage, FolderButtonOpensTheFileManagerOrSaysThatNoneAnswered) {
  StorageRig rig;
  StorageView& page = rig.open();
  const QString path = rig.mountCard();
  page.rebuild();
  QStringList opened;
  bool answers = true;
  // Stands in for the file manager. Both locals are captured by reference, so setting answers to
  // false later changes the result of the next click.
  page.setFolderOpener([&](const QString& folder) {
    opened << folder;
    return answers;
  });
  // The pointer serves both clicks, which works as long as no rebuild replaces the row in between.
  QToolButton* button = page.connectedRows().first()->folderButton();
  EXPECT_EQ(button->toolTip(), "在文件管理器中打开");
  button->click();
  EXPECT_EQ(opened, QStringList{path});
  EXPECT_FALSE(page.alertMessage().has_value());

  answers = false;
  button->click();
  EXPECT_EQ(opened.size(), 2);
  EXPECT_EQ(page.alertMessage(), QString("没有文件管理器响应，无法打开 ") + path);
  ASSERT_NE(messageBox(page.alertBox()), nullptr);
  EXPECT_EQ(messageBox(page.alertBox())->textFormat(), Qt::PlainText);

  // A newer message goes into the box still open; one answered a moment ago
  // is on its way out and the newer message gets a box of its own.
  QPointer<QDialog> first = page.alertBox();
  page.setAlertMessage(QStringLiteral("已安全弹出 卡2"));
  EXPECT_EQ(page.alertBox(), first.data());
  EXPECT_EQ(messageBox(page.alertBox())->text(), "已安全弹出 卡2");
  first->accept();
  page.setAlertMessage(QStringLiteral("已忘记 卡3"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return first.isNull(); }));
  // Checked once the old box is gone: its end must take neither the newer message nor the new box
  // with it.
  ASSERT_NE(messageBox(page.alertBox()), nullptr);
  EXPECT_TRUE(page.alertBox()->isVisible());
  EXPECT_EQ(messageBox(page.alertBox())->text(), "已忘记 卡3");
  EXPECT_EQ(page.alertMessage(), QString("已忘记 卡3"));
  page.alertBox()->accept();
}

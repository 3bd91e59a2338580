// Creative mode's page: a real folder's grid, preview and status bar, its own
// keys, its panels and its classifier tools on real files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>

#include "AllowBlocking.h"
#include "HeldRecognizer.h"
#include "ModeHost.h"
#include "SmallJpegs.h"
#include "VisionIndexMarks.h"
#include "analysis/histogram/views/HistogramOverlayView.h"
#include "report/views/AssistantRollOverlay.h"
#include "analysis/vision/NameWork.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/WatermarkAppIDReader.h"
#include <QMutex>
#include <QWaitCondition>
#include "browse/mode11/BrowseAreaView11.h"
#include "browse/mode11/ClassifierPanelOverlayView.h"
#include "browse/mode11/NameGroupingProgressView.h"
#include "browse/mode11/QELMode11View.h"
#include "browse/mode11/DirPanelOverlayView.h"
#include "browse/mode11/StatusBarView11.h"
#include "browse/mode11/ToolbarView11.h"
#include "browse/common/ModeSwitcherView.h"
#include "browse/common/StatusBarComponents.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/NotificationCenter.h"
#include "roll/client/RollBinding.h"
#include "roll/session/RollListActions.h"
#include "roll/session/RollListModel.h"
#include "roll/session/RollSyncState.h"
#include "roll/session/views/RollPanelContentView.h"
#include "roll/session/views/RollSyncPanel.h"
#include "services/files/PermissionManager.h"
#include "ui/ChromeWidgets.h"
#include "ui/ModalAlert.h"

using TestSupport::spin;
using TestSupport::waitUntil;

namespace {

using Host = ModeHost<QELMode11View>;

QString makeFolder(const QString& dir, const QStringList& names) { return TestSupport::smallJpegFolder(dir, names); }

// Answers every modal alert from a script and keeps what was asked.
struct Alerts {
  QList<ModalAlert> asked;
  QStringList answers;  // the button to press, by title; "" = the first
  Alerts() {
    ModalAlert::setAnswerer([this](const ModalAlert& a) {
      asked << a;
      const QString want = answers.isEmpty() ? QString() : answers.takeFirst();
      // Never the file manager from a test: "确定" where "在文件管理器中查看" is offered.
      if (want.isEmpty() && a.buttons.contains("在文件管理器中查看")) return int(a.buttons.indexOf("确定"));
      return want.isEmpty() ? 0 : int(a.buttons.indexOf(want));
    });
  }
  ~Alerts() { ModalAlert::setAnswerer({}); }
  QStringList titles() const {
    QStringList t;
    for (const auto& a : asked) t << a.title;
    return t;
  }
};

bool hasGreen(const QString& path) { return tagsOf(path).contains(QStringLiteral("绿色")); }

}  // namespace

TEST(CreativeRoot, OpensARealFolderIntoGridPreviewAndStatusBar) {
  Host host;
  const QString dir = makeFolder(TestSupport::makeTempDir("c11open") + "/shoot", {"a.jpg", "b.jpg", "c.jpg"});
  ASSERT_TRUE(host.open(dir, 3));
  EXPECT_EQ(host.selectedName(), "a.jpg");
  EXPECT_TRUE(host.view->browseArea()->isVisible());
  EXPECT_TRUE(host.view->statusBar()->isVisible());
  EXPECT_EQ(UserDefaults::standard().string("QEL_OriginalFolderPath"), dir);
  EXPECT_EQ(UserDefaults::standard().integer("QEL_SelectedImageIndex"), 0);
  // The table's moves work as in the waterfall mode.
  host.press(Qt::Key_Right);
  EXPECT_EQ(host.selectedName(), "b.jpg");
}

TEST(CreativeRoot, KeyFourLabelsGreenLateAndDoublePressOpensTheDirectoryPanel) {
  Host host;
  const QString dir = makeFolder(TestSupport::makeTempDir("c11four") + "/shoot", {"a.jpg", "b.jpg"});
  ASSERT_TRUE(host.open(dir, 2));

  // One press: nothing yet, the green tag 0.3 s later.
  host.type('4');
  EXPECT_TRUE(host.view->session().creative().isKey4Pending());
  EXPECT_FALSE(hasGreen(dir + "/a.jpg"));
  ASSERT_TRUE(waitUntil([&] {
    host.settle();
    return hasGreen(dir + "/a.jpg");
  }, 2000));

  // "4" then Right inside the window: the tag lands on the first file, and
  // the selection still moves.
  host.type('4');
  host.press(Qt::Key_Right);
  host.settle();
  EXPECT_FALSE(hasGreen(dir + "/a.jpg"));  // toggled off again
  EXPECT_EQ(host.selectedName(), "b.jpg");
  spin(400);
  host.settle();
  EXPECT_FALSE(hasGreen(dir + "/b.jpg"));

  // Double press: the panel on its directory tab, no tag.
  host.type('4');
  host.type('4');
  ASSERT_TRUE(host.view->isShowingDirPanel());
  EXPECT_EQ(host.view->dirPanel()->selectedTab(), DirPanelOverlayView::PanelTab::dirPanel);
  spin(400);
  host.settle();
  EXPECT_FALSE(hasGreen(dir + "/b.jpg"));
  // "4" again closes it.
  host.type('4');
  EXPECT_FALSE(host.view->isShowingDirPanel());
}

TEST(CreativeRoot, AGreenLabelBoundToAnotherKeyWorksAndFourStaysTheModesOwn) {
  // Settings › 热键 › 绿色标注 bound to G.
  HotkeyManager& hotkeys = HotkeyManager::shared();
  const auto saved = hotkeys.hotkey(HotkeyAction::annotateGreen);
  hotkeys.updateHotkey(Hotkey{"g", {}}, HotkeyAction::annotateGreen);
  struct Restore {
    HotkeyManager& m;
    std::optional<Hotkey> h;
    ~Restore() { m.updateHotkey(h, HotkeyAction::annotateGreen); }
  } restore{hotkeys, saved};

  Host host;
  const QString dir = makeFolder(TestSupport::makeTempDir("c11green") + "/shoot", {"a.jpg", "b.jpg"});
  ASSERT_TRUE(host.open(dir, 2));
  host.type('g');
  EXPECT_FALSE(host.view->session().creative().isKey4Pending());
  EXPECT_TRUE(hasGreen(dir + "/a.jpg"));
  host.type('g');
  EXPECT_FALSE(hasGreen(dir + "/a.jpg"));

  // "4" is still the mode's own: late green, double press opens the panel.
  host.type('4');
  EXPECT_TRUE(host.view->session().creative().isKey4Pending());
  ASSERT_TRUE(waitUntil([&] {
    host.settle();
    return hasGreen(dir + "/a.jpg");
  }, 2000));
  host.type('4');
  host.type('4');
  EXPECT_TRUE(host.view->isShowingDirPanel());
}

TEST(CreativeRoot, TheModeSwitcherOpensAwayFromThePointerAndClearOfTheToolbar) {
  // A window, not full screen: the column beside the preview is narrow.
  Host host(QSize(1000, 700));
  AppMode mode = AppMode::creative;
  ModeSwitcherView::setFactory([&](QWidget* parent) {
    return new ModeSwitcherView(host.state, Binding<AppMode>::to(mode), Binding<bool>::to(host.full), {}, parent);
  });
  ModeSwitcherView* switcher = ModeSwitcherView::addTo(host.view);
  ModeSwitcherView::setFactory({});
  ASSERT_TRUE(switcher);
  spin(50);

  // The pointer comes to rest on the badge: the bar opens, the badge stays under it.
  const QPoint badge =
      switcher->mapTo(&host.window, switcher->elementRect(ModeSwitcherView::Element::collapsedButton).center().toPoint());
  QTest::mouseMove(&host.window, badge);
  ASSERT_TRUE(waitUntil([&] { return switcher->isExpanded(); }));
  spin(500);  // the bar's spring has settled
  ASSERT_EQ(host.window.childAt(badge), switcher);
  EXPECT_EQ(switcher->elementAt(switcher->mapFrom(&host.window, badge)).element,
            ModeSwitcherView::Element::collapsedButton);
  // A click there 0.3 s later changes neither full screen nor the bar.
  QTest::mouseClick(switcher, Qt::LeftButton, {}, switcher->mapFrom(&host.window, badge));
  spin(50);
  EXPECT_FALSE(host.window.isFullScreen());
  EXPECT_TRUE(switcher->isExpanded());

  // The open bar covers none of the toolbar's buttons; the room between the
  // badge and the bar is not the switcher's.
  const QRect bar = switcher->barRect().toAlignedRect().translated(switcher->mapTo(&host.window, QPoint()));
  ASSERT_FALSE(bar.isEmpty());
  const auto buttons = host.view->toolbar()->findChildren<QAbstractButton*>();
  ASSERT_GE(buttons.size(), 5);
  for (QAbstractButton* b : buttons) {
    const QRect r(b->mapTo(&host.window, QPoint()), b->size());
    EXPECT_FALSE(bar.intersects(r)) << b->toolTip().toStdString();
  }
  const QPoint gap(bar.left() + 2, host.view->toolbar()->mapTo(&host.window, QPoint(0, 0)).y() + 2);
  EXPECT_NE(host.window.childAt(gap), switcher);
  // Every chip and the full-screen button are still reachable in the bar.
  for (AppMode m : ModeSwitcherView::switcherModes())
    EXPECT_TRUE(bar.contains(switcher->mapTo(&host.window,
                                             switcher->elementRect(ModeSwitcherView::Element::chip, m).center().toPoint())));
  EXPECT_TRUE(bar.contains(switcher->mapTo(
      &host.window, switcher->elementRect(ModeSwitcherView::Element::fullScreenButton).center().toPoint())));
}

TEST(CreativeRoot, PanelsOpenTogetherAndOnlyTheHistogramToggles) {
  Host host;
  TestSupport::LogCapture log;
  host.view->openDirPanel();  // no folder
  EXPECT_FALSE(host.view->isShowingDirPanel());
  EXPECT_TRUE(log.contains("QELMode11View - 无路径可供 DIR PANEL 操作"));

  host.view->openAssistantRoll();
  host.view->openAssistantRoll();
  host.view->toggleHistogram();
  host.view->openClassifierPanel();
  EXPECT_TRUE(host.view->isShowingAssistantRoll());
  EXPECT_TRUE(host.view->isShowingHistogram());
  EXPECT_TRUE(host.view->isShowingClassifierPanel());
  // The histogram stands at the top trailing corner.
  EXPECT_EQ(host.view->histogramOverlay()->geometry().top(), 72);
  EXPECT_EQ(host.view->width() - host.view->histogramOverlay()->geometry().right() - 1, 24);
  host.view->toggleHistogram();
  spin(20);
  EXPECT_FALSE(host.view->isShowingHistogram());
  EXPECT_TRUE(host.view->isShowingAssistantRoll());

  // The pose panel over them, its banner printed once; a second press
  // leaves it open.
  log.clear();
  host.view->openPosePanel();
  host.view->openPosePanel();
  EXPECT_TRUE(host.view->isShowingPosePanel());
  EXPECT_EQ(log.lines().count("=== FEATURE: POSE_PANEL ==="), 1);
}

TEST(CreativeRoot, DirectoryPanelArrowsWalkTheRollsAndRightOpensOne) {
  Host host;
  const QString base = TestSupport::makeTempDir("c11proj") + "/proj";
  for (const char* roll : {"roll01", "roll02", "roll03"}) makeFolder(base + "/" + roll + "/JPG", {"x.jpg"});
  ASSERT_TRUE(host.open(base + "/roll02/JPG", 1));
  host.view->openDirPanel();
  ASSERT_TRUE(waitUntil([&] { return host.view->dirPanel()->projectInfo().has_value(); }));
  host.settle();
  EXPECT_EQ(host.view->dirPanelSelectedRollIndex(), std::optional<int>(1));  // the current roll
  host.press(Qt::Key_Down);
  host.press(Qt::Key_Down);
  EXPECT_EQ(host.view->dirPanelSelectedRollIndex(), std::optional<int>(0));  // wrapped
  host.press(Qt::Key_Up);
  EXPECT_EQ(host.view->dirPanelSelectedRollIndex(), std::optional<int>(2));
  host.press(Qt::Key_Right);
  EXPECT_FALSE(host.view->isShowingDirPanel());
  ASSERT_TRUE(waitUntil([&] { return host.state.originalFolderPath.get() == base + "/roll03/JPG" && !host.state.isLoadingImages; }));
}

TEST(CreativeRoot, RollScreensOpenAFolderOnlyWithATextPath) {
  Host host;
  const QString dir = makeFolder(TestSupport::makeTempDir("c11roll") + "/r", {"a.jpg"});
  NotificationCenter::defaultCenter().post("OpenFolderForRoll", {}, {{"folderPath", 12}});
  NotificationCenter::defaultCenter().post("OpenFolderForRoll", {}, {{"rollId", "x"}});
  host.settle();
  EXPECT_FALSE(host.state.originalFolderPath.get().has_value());
  NotificationCenter::defaultCenter().post("OpenFolderForRoll", {}, {{"folderPath", dir}, {"rollId", "7"}});
  ASSERT_TRUE(waitUntil([&] { return host.state.imageFiles->size() == 1 && !host.state.isLoadingImages; }));
  EXPECT_EQ(host.state.originalFolderPath.get(), dir);
}

// Double-clicking a roll whose folder is not the open one: the folder opens
// after the panel took the request for the sync tab, and the panel built for
// the folder still shows that tab, for that roll.
TEST(CreativeRoot, ARollsFolderOpenedFromTheRollListLandsOnItsSyncTab) {
  Host host;
  const QString base = TestSupport::makeTempDir("c11hand");
  const QString a = makeFolder(base + "/a/JPG", {"x.jpg"});
  const QString b = makeFolder(base + "/b/JPG", {"y.jpg"});
  ASSERT_TRUE(host.open(a, 1));
  host.view->openDirPanel();
  ASSERT_NE(host.view->dirPanel(), nullptr);
  ASSERT_NE(host.view->dirPanel()->rollPanel(), nullptr);
  EXPECT_EQ(host.view->dirPanel()->rollPanel()->currentTab(), RollPanelContentView::Tab::list);

  RollListActions::postOpenFolderForRoll(b, QStringLiteral("R-5"));
  ASSERT_TRUE(waitUntil([&] { return host.state.originalFolderPath.get() == b && !host.state.isLoadingImages; }));
  host.settle();
  RollPanelContentView* panel = host.view->dirPanel()->rollPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->folderPath(), b);
  EXPECT_EQ(panel->currentTab(), RollPanelContentView::Tab::sync);
  ASSERT_NE(panel->syncPanel(), nullptr);
  EXPECT_EQ(panel->syncPanel()->folderPath(), b);
  EXPECT_TRUE(panel->syncPanel()->isExistingRoll());
  EXPECT_EQ(panel->syncPanel()->existingRollId(), QStringLiteral("R-5"));
  EXPECT_FALSE(panel->syncPanel()->state().isSyncing);  // shown, not started
  EXPECT_TRUE(waitUntil([&] { return AllowBlocking::call([&] { return RollReqNewAction::shared().readExistingRollId(b); }) == QStringLiteral("R-5"); }));

  // Any other folder change starts the panel afresh.
  host.view->selectFolder(QUrl::fromLocalFile(a));
  ASSERT_TRUE(waitUntil([&] { return host.state.originalFolderPath.get() == a && !host.state.isLoadingImages; }));
  ASSERT_NE(host.view->dirPanel()->rollPanel(), nullptr);
  EXPECT_EQ(host.view->dirPanel()->rollPanel()->currentTab(), RollPanelContentView::Tab::list);
}

TEST(CreativeRoot, AFolderThatCannotBeReachedAsksForAccessAndStillLoads) {
  Host host;
  const QString missing = TestSupport::makeTempDir("c11miss") + "/gone";
  host.view->selectFolder(QUrl::fromLocalFile(missing));
  ASSERT_TRUE(waitUntil([&] { return bool(PermissionManager::shared().isShowingPermissionDialog); }));
  const auto request = PermissionManager::shared().currentPermissionRequest.get();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->operation, "授予该文件夹及内部媒体文件写权限");
  EXPECT_TRUE(host.state.isLoadingImages);
  PermissionManager::shared().cancelPermissionRequest();
  ASSERT_TRUE(waitUntil([&] { return !host.state.isLoadingImages; }));
  EXPECT_TRUE(host.state.imageFiles->isEmpty());
}

TEST(CreativeRoot, GroupingThenCleanUpGivesEveryNameBack) {
  Host host;
  const QStringList names{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "DSC_0100.jpg", "DSC_0101.jpg", "odd.jpg"};
  const QString dir = makeFolder(TestSupport::makeTempDir("c11group") + "/shoot", names);
  ASSERT_TRUE(host.open(dir, int(names.size())));
  const auto selectedBare = [&] {
    return EDIT1_NAMEWORK::withoutGroupTag(host.state.selectedImageFileName().value_or(QString()));
  };
  host.state.selectedImageIndex = int(host.state.imageFiles->indexOf("IMG_0003.jpg"));
  Alerts alerts;
  // No index: group without it, confirm, then the result.
  alerts.answers = {"直接分组（不使用 MARK 类型）", "继续", ""};
  host.view->tools().startNameGrouping();
  ASSERT_TRUE(waitUntil([&] { return alerts.titles().contains("分组完成"); }, 10000)) << alerts.titles().join(",").toStdString();
  EXPECT_EQ(alerts.titles().mid(0, 2), (QStringList{"需要 Vision 分类数据", "文件名分组"}));
  EXPECT_FALSE(host.view->tools().progress().showing);
  // The card was left at the last rename: the whole bar, every file.
  EXPECT_EQ(host.view->tools().progress().fraction, 1.0);
  EXPECT_EQ(host.view->tools().progress().current, int(names.size()));
  EXPECT_EQ(host.view->tools().progress().total, int(names.size()));
  ASSERT_TRUE(waitUntil([&] {
    host.settle();
    return !host.state.imageFiles->isEmpty() && EDIT1_NAMEWORK::hasGroupTag(host.state.imageFiles->first());
  }, 5000));
  EXPECT_EQ(selectedBare(), "IMG_0003.jpg");  // the picture culled to, under its new name

  // From the panel's tile: its question comes with the panel closed.
  bool panelOpenAtQuestion = true;
  ModalAlert::setAnswerer([&](const ModalAlert& a) {
    alerts.asked << a;
    if (a.title == "清理分类前缀") panelOpenAtQuestion = host.view->isShowingClassifierPanel();
    return 0;
  });
  host.view->openClassifierPanel();
  ASSERT_TRUE(host.view->classifierPanel());
  QTest::mouseClick(host.view->classifierPanel()->tiles()[1], Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return alerts.titles().contains("清理完成"); }, 10000));
  EXPECT_FALSE(panelOpenAtQuestion);
  ASSERT_TRUE(waitUntil([&] {
    host.settle();
    return QSet<QString>(host.state.imageFiles->cbegin(), host.state.imageFiles->cend()) ==
           QSet<QString>(names.cbegin(), names.cend());
  }, 5000));
  EXPECT_EQ(host.state.selectedImageFileName(), "IMG_0003.jpg");
  QStringList onDisk = QDir(dir).entryList(QDir::Files);
  onDisk.sort();
  QStringList want = names;
  want.sort();
  EXPECT_EQ(onDisk, want);
}

TEST(CreativeRoot, GroupingAfterAnIndexRunSaysFirstWhatItRenames) {
  Host host;
  const QStringList names{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"};
  const QString dir = makeFolder(TestSupport::makeTempDir("c11idxgroup") + "/shoot", names);
  ASSERT_TRUE(host.open(dir, int(names.size())));
  Alerts alerts;
  // No index: build it first; no other question comes before the renaming.
  alerts.answers = {"先生成索引", ""};
  host.view->tools().startNameGrouping();
  ASSERT_TRUE(waitUntil([&] { return host.view->tools().progress().showing; }));
  EXPECT_EQ(host.view->tools().progress().title, "正在生成 Vision 索引");
  ASSERT_TRUE(waitUntil([&] { return alerts.titles().contains("分组完成"); }, 60000)) << alerts.titles().join(",").toStdString();
  EXPECT_EQ(alerts.titles(), (QStringList{"需要 Vision 分类数据", "分组完成"}));
  const QString first = alerts.asked.first().message;
  for (const char* says : {"重命名当前文件夹中的所有文件", "每个 JPG", "RAW 文件保持原名", "「清理前缀」可恢复原文件名"})
    EXPECT_TRUE(first.contains(QString::fromUtf8(says))) << says << "\n" << first.toStdString();
  EXPECT_TRUE(AllowBlocking::call([&] { return VisionIndexService::shared().findLatest(dir, names); }));
  for (const QString& name : QDir(dir).entryList(QDir::Files)) EXPECT_TRUE(EDIT1_NAMEWORK::hasGroupTag(name)) << name.toStdString();
}

TEST(CreativeRoot, ToolsWithoutAFolderOnlySaySo) {
  Host host;
  Alerts alerts;
  host.view->tools().startNameGrouping();
  host.view->tools().startPrefixCleanup();
  host.view->tools().startWatermarkReading();
  host.view->tools().startOrganizeByAppID();
  host.settle();
  EXPECT_EQ(alerts.titles(), (QStringList{"错误", "错误", "错误", "错误"}));
  for (const auto& a : alerts.asked) EXPECT_EQ(a.message, "请先选择一个文件夹");
}

namespace {

void writeMarks(const QString& folder, const QStringList& names, const QString& mark) {
  QList<std::pair<QString, QString>> marks;
  for (const QString& name : names) marks.append({name, mark});
  TestSupport::writeIndexMarks(folder, marks);
}


}  // namespace

TEST(CreativeRoot, AnAbortedReadingsLateAnswerLeavesTheNextReadingAlone) {
  Host host;
  const QStringList names{"p1.jpg", "p2.jpg"};
  const QString dir = makeFolder(TestSupport::makeTempDir("c11wm") + "/shoot", names);
  writeMarks(dir, names, "MARK_PEOPLE_PORTRAIT");
  ASSERT_TRUE(host.open(dir, 2));
  Alerts alerts;
  HeldRecognizer held;

  host.view->tools().startWatermarkReading();
  ASSERT_TRUE(waitUntil([&] { return host.view->tools().isWatermarkRunning(); }));
  EXPECT_TRUE(host.view->tools().progress().showing);
  ASSERT_TRUE(waitUntil([&] { return held.callCount() == 2; }, 10000));  // both strips in recognition
  ASSERT_TRUE(host.view->abortButton());
  EXPECT_EQ(host.view->abortButton()->accessibleName(), "中止 APPID 水印读取任务");
  host.view->tools().startWatermarkReading();  // still running: refused
  EXPECT_EQ(alerts.titles().last(), "任务进行中");

  host.view->tools().abortWatermarkReading();
  EXPECT_EQ(alerts.titles().last(), "操作已取消");
  EXPECT_FALSE(host.view->tools().progress().showing);

  // A second reading starts while the first still works; then the first
  // ends. Its answer must neither hide the card nor end the second reading.
  host.view->tools().startWatermarkReading();
  ASSERT_TRUE(waitUntil([&] { return host.view->tools().isWatermarkRunning(); }));
  TestSupport::LogCapture log;
  held.allow(2);  // the first reading's two pictures only
  ASSERT_TRUE(waitUntil([&] { return log.contains("QELMode11View - APPID 水印读取已由用户取消"); }, 10000));
  host.settle();
  EXPECT_TRUE(host.view->tools().isWatermarkRunning());
  EXPECT_TRUE(host.view->tools().progress().showing);
  EXPECT_TRUE(host.view->abortButton());

  held.allow(1 << 30);
  ASSERT_TRUE(waitUntil([&] { return alerts.titles().contains("水印索引生成完成"); }, 20000)) << alerts.titles().join(",").toStdString();
  EXPECT_FALSE(host.view->tools().isWatermarkRunning());
  EXPECT_FALSE(host.view->tools().progress().showing);
  EXPECT_EQ(alerts.titles().count("操作已取消"), 1);
}

TEST(CreativeRoot, AppIDWatermarksOfferTheIndexRunTheyAskFor) {
  Host host;
  const QString root = TestSupport::makeTempDir("c11wmidx");
  const QStringList names{"p1.jpg", "p2.jpg"};

  // Declined: nothing runs and nothing is made beside the folder.
  const QString declined = makeFolder(root + "/a/shoot", names);
  ASSERT_TRUE(host.open(declined, 2));
  {
    Alerts alerts;
    alerts.answers = {"取消"};
    TestSupport::LogCapture log;
    host.view->tools().startWatermarkReading();
    ASSERT_TRUE(waitUntil([&] { return !alerts.asked.isEmpty(); }));
    host.settle();
    EXPECT_EQ(alerts.asked.first().title, "未找到符合条件的文件");
    EXPECT_EQ(alerts.asked.first().buttons, (QStringList{"先生成索引", "取消"}));
    EXPECT_TRUE(log.contains("QELMode11View - 用户取消了 APPID 水印读取操作"));
    EXPECT_FALSE(host.view->tools().progress().showing);
    EXPECT_FALSE(QFileInfo::exists(root + "/a/_index"));
  }

  // Accepted: the index is made behind the card (a second start meanwhile
  // is refused at once, without asking again), then the people are looked
  // for again; none here, and that is said without a second offer.
  QStringList many;
  for (int i = 1; i <= 12; ++i) many << QString("p%1.jpg").arg(i);
  const QString folder = makeFolder(root + "/b/shoot", many);
  ASSERT_TRUE(host.open(folder, int(many.size())));
  Alerts alerts;
  alerts.answers = {"先生成索引", "", ""};
  host.view->tools().startWatermarkReading();
  ASSERT_TRUE(waitUntil([&] { return host.view->tools().progress().showing; }));
  EXPECT_EQ(host.view->tools().progress().title, "正在生成 Vision 索引");
  EXPECT_TRUE(host.view->abortButton());
  host.view->tools().startWatermarkReading();
  ASSERT_EQ(alerts.asked.size(), 2) << alerts.titles().join(",").toStdString();
  EXPECT_EQ(alerts.asked[1].title, "任务进行中");
  EXPECT_TRUE(alerts.asked[1].message.startsWith("Vision 索引正在生成")) << alerts.asked[1].message.toStdString();
  EXPECT_TRUE(host.view->tools().progress().showing);
  // A real index run of twelve pictures: the budget only guards against a hang.
  ASSERT_TRUE(waitUntil([&] { return alerts.asked.size() == 3; }, 300000)) << alerts.titles().join(",").toStdString();
  EXPECT_EQ(alerts.titles(), (QStringList{"未找到符合条件的文件", "任务进行中", "未找到符合条件的文件"}));
  EXPECT_EQ(alerts.asked[2].buttons, QStringList{"确定"});
  EXPECT_TRUE(AllowBlocking::call([&] { return VisionIndexService::shared().findLatest(folder, many); }));
  EXPECT_EQ(QDir(root + "/b/_index").entryList({"vision_index_*"}, QDir::Files).size(), 1);
  EXPECT_FALSE(host.view->tools().progress().showing);
  EXPECT_FALSE(host.view->tools().isWatermarkRunning());
}

// While a tool runs, the classifier panel opened again shows its tiles
// beside the progress card, not under it, and a tile pressed then is
// refused with a word why.
TEST(CreativeRoot, TheProgressCardLeavesThePanelsTilesClickable) {
  HeldRecognizer held;
  for (const QSize size : {QSize(1400, 900), QSize(1000, 700)}) {
    SCOPED_TRACE(size.height());
    Host host(size);
    const QStringList names{"p1.jpg", "p2.jpg"};
    const QString dir = makeFolder(TestSupport::makeTempDir("c11busy") + "/shoot", names);
    writeMarks(dir, names, "MARK_PEOPLE_PORTRAIT");
    ASSERT_TRUE(host.open(dir, 2));
    Alerts alerts;
    host.view->tools().startWatermarkReading();
    ASSERT_TRUE(waitUntil([&] { return host.view->tools().isWatermarkRunning() && host.view->tools().progress().showing; }));

    host.view->openClassifierPanel();
    ClassifierPanelOverlayView* panel = host.view->classifierPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitUntil([&] { return !panel->isTransitioning(); }));
    QWidget* card = host.view->progressView()->parentWidget();
    ASSERT_TRUE(card->isVisible());
    const QRect cardRect = card->geometry();
    EXPECT_TRUE(host.view->rect().contains(cardRect));
    const auto tiles = panel->tiles();
    ASSERT_EQ(tiles.size(), 4);
    for (QAbstractButton* tile : tiles) {
      const QRect r(tile->mapTo(host.view, QPoint()), tile->size());
      EXPECT_FALSE(r.intersects(cardRect)) << tile->objectName().toStdString();
      EXPECT_EQ(host.view->childAt(r.center()), tile) << tile->objectName().toStdString();
    }

    // A press on a tile reaches it and gets the refusal.
    QAbstractButton* grouping = tiles.first();
    QTest::mouseClick(grouping, Qt::LeftButton, {}, grouping->rect().center());
    host.settle();
    EXPECT_EQ(alerts.titles(), QStringList{"任务进行中"});
    EXPECT_TRUE(host.view->tools().isWatermarkRunning());

    host.view->tools().abortWatermarkReading();
  }
}

// A 1150 px window with the sidebar (250 px) open leaves the page 900 px:
// the collapsed mode badge keeps clear of the toolbar's Vision chip there
// and wider.
TEST(CreativeRoot, TheCollapsedBadgeLeavesTheVisionChipUncovered) {
  for (const int width : {900, 1000, 1150, 1400}) {
    SCOPED_TRACE(width);
    Host host(QSize(width, 700));
    AppMode mode = AppMode::creative;
    ModeSwitcherView::setFactory([&](QWidget* parent) {
      return new ModeSwitcherView(host.state, Binding<AppMode>::to(mode), Binding<bool>::to(host.full), {}, parent);
    });
    // The pointer far from the top corner, where the badge sits: a hover would open it.
    QTest::mouseMove(host.view, QPoint(10, host.view->height() - 10));
    ModeSwitcherView* switcher = ModeSwitcherView::addTo(host.view);
    ModeSwitcherView::setFactory({});
    ASSERT_TRUE(switcher);
    const QStringList names{"a.jpg"};
    const QString dir = makeFolder(TestSupport::makeTempDir("c11chip") + "/2024_0601_wedding_day", names);
    writeMarks(dir, names, "MARK_OUTDOOR");
    ASSERT_TRUE(host.open(dir, 1));
    ChromeButton* chip = host.view->toolbar()->visionChip();
    ASSERT_TRUE(waitUntil([&] { return chip->isVisible() && chip->text() == "OUTDOOR"; }, 10000))
        << chip->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !switcher->isExpanded(); }, 10000));
    const auto badgeRect = [&] {
      return switcher->elementRect(ModeSwitcherView::Element::collapsedButton)
          .toAlignedRect()
          .translated(switcher->mapTo(host.view, QPoint()));
    };
    const auto chipRect = [&] { return QRect(chip->mapTo(host.view, QPoint()), chip->size()); };
    // Clear of the badge and whole inside its bar once the bar is laid out for the new text.
    const auto clear = [&] {
      return !badgeRect().intersects(chipRect()) &&
             host.view->toolbar()->rect().contains(QRect(chip->pos(), chip->size()));
    };
    EXPECT_TRUE(waitUntil(clear, 10000)) << "badge " << badgeRect().x() << "+" << badgeRect().width() << ", chip "
                                         << chipRect().x() << "+" << chipRect().width() << ", bar "
                                         << host.view->toolbar()->width();
    const QString shots = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
    if (!shots.isEmpty() && width == 900) host.window.grab().save(shots + "/creative-toolbar-900.png");
  }
}

namespace {
// Whether a click at the middle of `w` reaches it (or a part of it).
bool root11Uncovered(QWidget* window, QWidget* w) {
  QWidget* at = window->childAt(w->mapTo(window, w->rect().center()));
  return at && (at == w || w->isAncestorOf(at));
}
}  // namespace

// The histogram stands above the report, opened before it or after, and
// leaves the report's header buttons where they can be clicked.
TEST(CreativeRoot, TheHistogramOverTheReportLeavesItsHeaderFree) {
  // The page at 900 x 700 and at 1400 x 900 beside the side bar.
  for (const QSize size : {QSize(650, 670), QSize(1155, 870)}) {
    for (const bool histogramFirst : {false, true}) {
      SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(histogramFirst).toStdString());
      Host host(size);
      if (histogramFirst) host.view->toggleHistogram();
      host.view->openAssistantRoll();
      if (!histogramFirst) host.view->toggleHistogram();
      host.settle();
      AssistantRollOverlay* report = host.view->assistantOverlay();
      HistogramOverlayView* histogram = host.view->histogramOverlay();
      ASSERT_TRUE(report && histogram);
      EXPECT_TRUE(root11Uncovered(&host.window, histogram->closeButton()));
      for (QAbstractButton* b : report->panel()->findChildren<QAbstractButton*>())
        if (b->isVisible()) {
          EXPECT_TRUE(root11Uncovered(&host.window, b)) << b->toolTip().toStdString();
        }
      // Escape takes the panel drawn highest first.
      host.press(Qt::Key_Escape);
      EXPECT_FALSE(host.view->isShowingHistogram());
      EXPECT_TRUE(host.view->isShowingAssistantRoll());
      host.press(Qt::Key_Escape);
      EXPECT_FALSE(host.view->isShowingAssistantRoll());
    }
  }
}

// The table of screens: how each is opened in the walk's window. Pages come
// from the window's tabs, the folder tools' and the settings' sections and
// the browse modes; overlays from the page they belong to; sheets and
// dialogs are made over the window as their owners make them.
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <memory>

#include "ScreensWalk.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/views/LoginView.h"
#include "account/views/SignInWaitView.h"
#include "account/views/UserProfileView.h"
#include "account/views/UserWalletVouchView.h"
#include "analysis/histogram/views/HistogramOverlayView.h"
#include "analysis/pose/panel/views/PosePanelOverlay.h"
#include "analysis/vision/views/VisionIndexTagView.h"
#include "app/ContentView.h"
#include "app/UnifiedQELModeView.h"
#include "browse/mode11/ClassifierPanelOverlayView.h"
#include "browse/mode11/DirPanelOverlayView.h"
#include "browse/mode11/QELMode11View.h"
#include "cards/CardImportService.h"
#include "cards/views/CardImportCompleteDialog.h"
#include "cards/views/CardImportDialog.h"
#include "cards/views/CardImportProgressView.h"
#include "cards/views/UUIDInfoPopover.h"
#include "flow/views/FlowColumnOverlay.h"
#include "flow/views/FlowOverlayPanels.h"
#include "flow/views/FlowView.h"
#include "repertoire/views/ReassociateFileView.h"
#include "repertoire/views/RenameRepertoireView.h"
#include "repertoire/views/RepertoireCreatingView.h"
#include "repertoire/views/RepertoireInitView.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollListModel.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "roll/session/views/CreateRollSheet.h"
#include "roll/session/views/RechargeQuotaSheet.h"
#include "services/files/PermissionManager.h"
#include "ui/PermissionDialogView.h"
#include "report/views/AssistantRollOverlay.h"
#include "roll/session/views/RollPanelContentView.h"
#include "settings/views/SettingsView.h"
#include "state/AppMode.h"
#include "tools/views/ImportView.h"

namespace Screens {

namespace {

using Section = ImportView::ImportSection;
using SettingsSection = SettingsView::SettingsSection;

// The folder tools share one tab, so the section is chosen after the tab is open, and the tool's
// view is fetched only once the window has settled on it. Gives null if the tab does not hold an
// ImportView.
QWidget* toolSection(Walk& w, Section s) {
  auto* page = qobject_cast<ImportView*>(w.openTab(int(NavigationItem::import_item)));
  if (!page) return nullptr;
  page->setSelectedSection(s);
  w.settle();
  return page->toolView();
}

// Works like toolSection() for the settings tab: open, choose, settle, then return the inner page
// and not the whole settings view, so that a case stands for its one section.
QWidget* settingsSection(Walk& w, SettingsSection s) {
  auto* page = qobject_cast<SettingsView*>(w.openTab(int(NavigationItem::settings)));
  if (!page) return nullptr;
  page->setSelectedSection(s);
  w.settle();
  return page->page();
}

// Builds the case without opening anything. The mode is captured by value because the function in
// the case runs long after this call has returned.
Case modePage(const char* name, AppMode mode) {
  return {QString::fromLatin1(name), Kind::page, [mode](Walk& w) { return w.openMode(int(mode)); }};
}

// Opens creative mode's side panel on the given tab. `sync` goes one level deeper and turns the
// roll panel to its sync tab; it has an effect only if the roll panel exists, so it is meant to go
// with PanelTab::rollPanel.
QWidget* dirPanel(Walk& w, DirPanelOverlayView::PanelTab tab, bool sync) {
  QELMode11View* mode = w.creative();
  mode->openDirPanel();
  DirPanelOverlayView* panel = mode->dirPanel();
  if (!panel) return nullptr;
  panel->setSelectedTab(tab);
  if (sync && panel->rollPanel()) panel->rollPanel()->setCurrentTab(RollPanelContentView::Tab::sync);
  // The panel recognizes and slides in on its own time. Waiting for both to end keeps the checks
  // from seeing a half-filled or half-moved panel.
  TestSupport::waitUntil([&] { return !panel->isRecognizing() && !panel->isTransitioning(); });
  w.settle();
  return panel;
}

// A sheet or dialog made over the window as its owner makes it; the walk
// takes it down after its checks.
QWidget* sheet(Walk& w, QWidget* dialog) {
  // Handed to the walk before it is shown, so that it is already in the walk's care whatever
  // happens next.
  w.own(dialog);
  // A dialog is opened with open(), which returns at once and lets the walk go on; exec() would
  // block here until somebody answered. A plain widget has no open() and is just shown.
  if (auto* d = qobject_cast<QDialog*>(dialog)) {
    d->setWindowModality(Qt::WindowModal);
    d->open();
  } else {
    dialog->show();
  }
  (void)QTest::qWaitForWindowExposed(dialog);
  // Makes the sheet the active window, so that keyboard focus is in it and not in the window
  // below.
  dialog->activateWindow();
  w.settle();
  return dialog;
}

// A window of its own, at the walk's size, in place of the main window.
QWidget* rootWindow(Walk& w, QWidget* root) {
  // The widget has no parent, so it is a window of its own and nothing but the walk takes it down.
  // It gets its size before it is shown, so its first layout is already at the walk's size.
  w.own(root);
  root->resize(w.windowSize());
  root->show();
  (void)QTest::qWaitForWindowExposed(root);
  w.settle();
  return root;
}

// What an owner does when its dialog answers: takes it down.
std::function<void()> hides(const std::shared_ptr<QPointer<QWidget>>& dialog) {
  // The callback is needed as a constructor argument, before the dialog exists. It therefore holds
  // a shared box that the caller fills with the new dialog right afterwards. The QPointer in the
  // box turns null when the dialog is deleted, so a late answer does nothing. It hides and does
  // not delete, because the dialog belongs to the walk.
  return [dialog] {
    if (*dialog) (*dialog)->hide();
  };
}

// Opens the home tab, which holds the flow. The cast gives null if the tab has some other widget.
FlowView* flowPage(Walk& w) { return qobject_cast<FlowView*>(w.openTab(int(NavigationItem::home))); }

// The cases for sheets and dialogs, built with made-up data and mostly empty callbacks: the walk
// looks at the screens and needs no result from them. Most go through sheet(); those that a page
// opens itself are asked of that page.
QList<Case> dialogCases() {
  QList<Case> t;
  // The repertoire's sheets.
  t << Case{"RepertoireCreatingView", Kind::dialog, [](Walk& w) -> QWidget* {
              auto* d = new RepertoireCreatingView([] {}, &w.view());
              sheet(w, d);
              // The chips are filled in after the sheet is made, so the case waits for the first
              // one. Otherwise the checks could run on a sheet without its devices.
              TestSupport::waitUntil([&] { return !d->deviceChips().isEmpty(); });
              return d;
            }};
  t << Case{"RepertoireInitView", Kind::dialog, [](Walk& w) {
              return sheet(w, new RepertoireInitView(w.temp() + QStringLiteral("/A.kelvra"), [] {}, &w.view()));
            }};
  t << Case{"RenameRepertoireView", Kind::dialog, [](Walk& w) {
              return sheet(w, new RenameRepertoireView(w.temp() + QStringLiteral("/A.kelvra"), QStringLiteral("A.kelvra"),
                                                       {}, &w.view()));
            }};
  t << Case{"ReassociateFileView", Kind::dialog, [](Walk& w) {
              return sheet(w, new ReassociateFileView(w.temp() + QStringLiteral("/gone/A.kelvra"),
                                                      QStringLiteral("A.kelvra"), [](const QString&) {}, &w.view()));
            }};
  // The flow's sheet and panel.
  t << Case{"FlowFoldToolsSheet", Kind::dialog, [](Walk& w) -> QWidget* {
              FlowView* flow = flowPage(w);
              // The flow makes and shows this sheet itself, so it is neither built here nor passed
              // to sheet(). It is fetched from the flow after the window has settled.
              flow->openFoldTools();
              w.settle();
              return flow->foldToolsSheet();
            }};
  t << Case{"EmojiSelectionOverlay", Kind::overlay, [](Walk& w) -> QWidget* {
              FlowView* flow = flowPage(w);
              // A channel made by hand with a fresh id, so the overlay does not depend on which
              // channels the flow has loaded.
              ChannelItem channel;
              channel.id = QUuid::createUuid();
              channel.title = QStringLiteral("Alpha");
              channel.path = w.project();
              // Puts the overlay at the centre of the flow. Dividing by 2.0 keeps the half pixel:
              // a width of 1001 gives 500.5.
              flow->session().showEmojiSelection(channel, QPointF(flow->width() / 2.0, flow->height() / 2.0));
              w.settle();
              return flow->overlay()->emojiOverlay();
            }};
  // The memory card's dialogs.
  t << Case{"CardImportDialog", Kind::dialog, [](Walk& w) {
              // An invented find: two JPG files and one raw file that shares its base name with
              // the first. The size, 3 << 20, is 3 × 1,048,576 = 3,145,728.
              CardImportService::NewFileInfo files;
              files.jpgFiles = {QStringLiteral("A.JPG"), QStringLiteral("B.JPG")};
              files.rawFiles = {QStringLiteral("A.CR3")};
              files.totalSize = 3 << 20;
              files.rolls = {1, 2};
              auto made = std::make_shared<QPointer<QWidget>>();
              *made = new CardImportDialog(w.temp() + QStringLiteral("/card/DCIM"), w.project(), files,
                                           [](std::optional<int>, CardImportService::RollChoice) {}, hides(made),
                                           &w.view());
              return sheet(w, *made);
            }};
  t << Case{"CardImportProgressView", Kind::dialog, [](Walk& w) {
              // The dialog needs the service when it is built, so the service comes first and has
              // the main view as a parent for the moment. It moves to the dialog below.
              auto* service = new CardImportService(&w.view());
              auto made = std::make_shared<QPointer<QWidget>>();
              // No import runs: a cancel ends it at once.
              *made = new CardImportProgressView(*service, hides(made), hides(made), &w.view());
              // From here on the service is deleted with the dialog. Qt deletes child objects in
              // the base class destructor, so the service is still there while the dialog's own
              // destructor runs.
              service->setParent(*made);
              return sheet(w, *made);
            }};
  t << Case{"CardImportCompleteDialog", Kind::dialog, [](Walk& w) {
              // Two finished folders with different kinds and counts, 12 and 3, so the dialog has
              // more than one row to lay out.
              const QList<CardImportService::TypeFolder> folders = {
                  {CardFileKinds::Kind::jpg, w.shoot(), 12}, {CardFileKinds::Kind::raw, w.project() + "/roll01/CR3", 3}};
              auto made = std::make_shared<QPointer<QWidget>>();
              *made = new CardImportCompleteDialog(folders, w.shoot(), [] {}, hides(made), &w.view());
              return sheet(w, *made);
            }};
  t << Case{"UUIDInfoPopover", Kind::dialog, [](Walk& w) {
              // The disk is filled in by hand, so the popover can be shown on a machine with no
              // card mounted.
              MountedDisk disk;
              disk.id = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
              disk.name = QStringLiteral("EOS_DIGITAL");
              disk.mountPath = QStringLiteral("/media/user/EOS_DIGITAL");
              return sheet(w, new UUIDInfoPopover(disk.id, disk, std::nullopt, &w.view()));
            }};
  // The roll screens' sheets and dialogs.
  t << Case{"CreateRollSheet", Kind::dialog, [](Walk& w) {
              return sheet(w, new CreateRollSheet(RollManagerService::shared(), [](const CreateRollSheet::Created&) {}, &w.view()));
            }};
  t << Case{"RechargeQuotaSheet", Kind::dialog, [](Walk& w) {
              // Goes the same way as the import service above: the sheet takes the model by
              // reference, so the model is made first under the main view and then given to the
              // sheet, to be deleted with it.
              auto* model = new RollListModel(RollManagerService::shared(), &w.view());
              Roll roll;
              roll.rollId = QStringLiteral("roll_0001");
              roll.title = QStringLiteral("春天的第一场雨 - 外滩");
              auto* d = new RechargeQuotaSheet(roll, *model, [] {}, &w.view());
              model->setParent(d);
              return sheet(w, d);
            }};
  t << Case{"InsufficientBalanceAlert", Kind::dialog, [](Walk& w) {
              return sheet(w, new InsufficientBalanceAlert(0, 1, [] {}, [] {}, &w.view()));
            }};
  t << Case{"CreateRollConfirmationDialog", Kind::dialog, [](Walk& w) {
              return sheet(w, new CreateRollConfirmationDialog(3, [] {}, [] {}, &w.view()));
            }};
  t << Case{"CreateRollSuccessView", Kind::dialog, [](Walk& w) {
              return sheet(w, new CreateRollSuccessView(QStringLiteral("roll_20250305_0001"), 2, [] {}, &w.view()));
            }};
  return t;
}

// Lists the cases in groups: tabs, browse modes, tools, settings, creative mode's overlays, the
// profile, dialogs, and last the sign-in windows. Nothing is opened here; each entry holds a
// function that runs when it is given a walk. An entry whose screen would stay in the way also
// carries a function that closes it.
QList<Case> makeTable() {
  QList<Case> t;
  t << Case{"ConsoleView", Kind::page, [](Walk& w) { return w.openTab(int(NavigationItem::console)); }};
  t << Case{"FlowView", Kind::page, [](Walk& w) { return w.openTab(int(NavigationItem::home)); }};
  t << modePage("QELMode1View", AppMode::classic) << modePage("QELMode2View", AppMode::corvant)
    << modePage("QELMode3View", AppMode::corvantRoll) << modePage("QELMode4View", AppMode::waterfallTamblor)
    << modePage("QELMode11View", AppMode::creative);
  // Pairs the name of each tool's view with the section that shows it. A new tool needs a line
  // here and nothing else in this function.
  const std::pair<const char*, Section> tools[] = {{"SplitToolView", Section::split},
                                                   {"ImportStorageView", Section::storage},
                                                   {"RawPickView", Section::rawPick},
                                                   {"CleanupView", Section::clean},
                                                   {"MergeFoldersView", Section::mergeFolders}};
  // The section is copied into a capture of its own. A structured binding cannot be captured
  // directly before C++20, and a reference would dangle, since the array is gone when the function
  // returns.
  for (const auto& [name, s] : tools)
    t << Case{name, Kind::page, [s = s](Walk& w) { return toolSection(w, s); }};
  t << Case{"RepertoireView", Kind::page, [](Walk& w) { return w.openTab(int(NavigationItem::repertoire)); }};
  const std::pair<const char*, SettingsSection> settings[] = {{"HotkeySettingsView", SettingsSection::hotkeys},
                                                              {"BrowseModeSettingsView", SettingsSection::browse},
                                                              {"LocalWorkSettingsView", SettingsSection::localWork},
                                                              {"AboutView", SettingsSection::about}};
  // Copies the section into the function for the same reason as the tools' loop above.
  for (const auto& [name, s] : settings)
    t << Case{name, Kind::page, [s = s](Walk& w) { return settingsSection(w, s); }};

  // Creative mode's panels.
  using Tab = DirPanelOverlayView::PanelTab;
  // Three cases share this view's name, and the last field tells them apart. The empty braces
  // before it fill the place of the closing function, which these cases do without.
  t << Case{"DirPanelOverlayView", Kind::overlay, [](Walk& w) { return dirPanel(w, Tab::dirPanel, false); },
            {}, "DIR-PANEL"};
  t << Case{"DirPanelOverlayView", Kind::overlay, [](Walk& w) { return dirPanel(w, Tab::rollPanel, false); },
            {}, "ROLL-LIST"};
  // Same tab as the case before, but with `sync` set, so the roll panel is turned from its list to
  // its sync tab.
  t << Case{"DirPanelOverlayView", Kind::overlay, [](Walk& w) { return dirPanel(w, Tab::rollPanel, true); },
            {}, "SYN"};
  t << Case{"ClassifierPanelOverlayView", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              mode->openClassifierPanel();
              // The panel is there as soon as it is opened but still moving, so the case waits for
              // the transition to end before handing it over.
              TestSupport::waitUntil([&] { return !mode->classifierPanel()->isTransitioning(); });
              return mode->classifierPanel();
            }};
  t << Case{"AssistantRollOverlay", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              mode->openAssistantRoll();
              AssistantRollOverlay* report = mode->assistantOverlay();
              // The overlay passes through other states before its content is there. Waiting for
              // "report" makes sure that the report itself is what gets checked.
              TestSupport::waitUntil([&] { return report->contentState() == QLatin1String("report"); });
              return report;
            }};
  // The tag view lives inside the assistant overlay, so that is opened first and the tag view
  // switched on within it. The closing function takes down the whole overlay, and the tag view
  // with it.
  t << Case{"VisionIndexTagView", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              mode->openAssistantRoll();
              AssistantRollOverlay* report = mode->assistantOverlay();
              report->toggleVisionTagView();
              // No index: its message.
              TestSupport::waitUntil([&] {
                return report->tagView() && report->tagView()->contentState() == QLatin1String("error");
              });
              return report->tagView();
            },
            [](Walk& w) { w.creative()->closeAssistantRoll(); }};
  t << Case{"HistogramOverlayView", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              // The only way in is a toggle, and an earlier case may have left the histogram on.
              // Calling it unasked would then hide what this case wants to show.
              if (!mode->isShowingHistogram()) mode->toggleHistogram();
              return mode->histogramOverlay();
            }};
  t << Case{"PosePanelOverlay", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              mode->openPosePanel();
              return mode->posePanel();
            }};
  // The permission sheet, as creative mode shows it for a folder whose name
  // has no spaces to break at.
  t << Case{"PermissionDialogView", Kind::overlay, [](Walk& w) -> QWidget* {
              // Called only to bring the window into creative mode, since the permission sheet is
              // looked for under the mode host.
              w.creative();
              // The folder name is 90 letters and a 16-character ending, 106 in all, in one
              // unbroken run, which tests how the sheet copes with text it cannot wrap at a space.
              // The sheet appears as a result of the request, so it is found by its type and not
              // returned by a call.
              PermissionManager::shared().requestPermission(
                  w.temp() + QStringLiteral("/") + QString(90, QLatin1Char('x')) + QStringLiteral("_2025_roll01_JPG"),
                  QStringLiteral("IMG_0001.jpg"), QStringLiteral("旋转"), [](bool) {});
              w.settle();
              auto* sheet = w.view().modeHost()->findChild<PermissionDialogView*>();
              // The sheet may exist before it is on screen, so the case waits until it is visible.
              TestSupport::waitUntil([&] { return sheet && sheet->isVisible(); });
              return sheet;
            }};
  t << Case{"UserProfileView", Kind::overlay, [](Walk& w) -> QWidget* {
              // The view switches the profile on by a flag and builds it itself, so it is looked
              // up among the children once the window has settled. The closing function clears the
              // flag again.
              w.view().setShowUserProfile(true);
              w.settle();
              return w.view().findChild<UserProfileView*>();
            },
            [](Walk& w) { w.view().setShowUserProfile(false); }};
  // The voucher sheet over the profile, for a person signed in.
  t << Case{"UserWalletVouchView", Kind::overlay, [](Walk& w) -> QWidget* {
              // The person is put into the shared LoginManager before the profile opens, so that
              // the profile is built for somebody signed in.
              LoginManager::UserInfo person;
              person.id = QStringLiteral("u1");
              person.nickname = QStringLiteral("tester");
              person.account = QStringLiteral("13800000000");
              LoginManager::shared().userInfo = person;
              w.view().setShowUserProfile(true);
              w.settle();
              // The one shown: an earlier profile may still wait to be deleted.
              UserProfileView* profile = nullptr;
              for (auto* p : w.view().findChildren<UserProfileView*>())
                if (p->isVisible()) profile = p;
              // Without a visible profile there is nothing to open the voucher sheet on, so the
              // case gives null and does not go on.
              if (!profile) return nullptr;
              profile->setShowVoucherView(true);
              w.settle();
              return profile->voucherView();
            },
            [](Walk& w) {
              // Undoes the steps in reverse: the profile is closed before its person is taken
              // away. The LoginManager is shared, so a user left in it would carry over into the
              // cases that follow, the sign-in screens among them.
              w.view().setShowUserProfile(false);
              LoginManager::shared().userInfo = std::nullopt;
              w.settle();
            }};
  t << dialogCases();
  // The sign-in screens, in place of the main window.
  t << Case{"LoginView", Kind::root, [](Walk& w) { return rootWindow(w, new LoginView(LoginManager::shared())); }};
  // Made without a parent, like the login view before it, because rootWindow() shows it as a
  // window of its own.
  t << Case{"SignInWaitView", Kind::root, [](Walk& w) { return rootWindow(w, new SignInWaitView); }};
  return t;
}

}  // namespace

// The list is built on the first call and kept until the program ends, so the reference stays good
// and every caller sees the same cases in the same order.
const QList<Case>& table() {
  static const QList<Case> cases = makeTable();
  return cases;
}

// Names of view classes that have no case in makeTable(), grouped by the reason: bases that are
// seen only through the screens built on them, parts that show up within another screen, and views
// that no screen uses.
QStringList notScreens() {
  return {
      // Bases of the screens above.
      "FloatingCardOverlay", "BrowseModeRoot", "ProfessionalModeRoot",
      // Parts of a screen of the table: the roll list's empty state, what
      // floats over the flow's column.
      "EmptyRollsPage", "FlowColumnOverlay",
      // Shown by no screen.
      "PlaceholderPage",
  };
}

}  // namespace Screens

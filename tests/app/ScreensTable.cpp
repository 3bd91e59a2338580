// The table of screens: how each is opened in the walk's window. Pages come
// from the window's tabs, the folder tools' and the settings' sections and
// the browse modes; overlays from the page they belong to; sheets and
// dialogs are made over the window as their owners make them.
#include <QApplication>
#include <QDialog>
#include <QTest>

#include "ScreensWalk.h"
#include "TestSupport.h"
#include "analysis/histogram/views/HistogramOverlayView.h"
#include "analysis/pose/panel/views/PosePanelOverlay.h"
#include "analysis/vision/views/VisionIndexTagView.h"
#include "app/ContentView.h"
#include "browse/mode11/ClassifierPanelOverlayView.h"
#include "browse/mode11/DirPanelOverlayView.h"
#include "browse/mode11/QELMode11View.h"
#include "report/views/AssistantRollOverlay.h"
#include "roll/session/views/RollPanelContentView.h"
#include "settings/views/SettingsView.h"
#include "state/AppMode.h"
#include "tools/views/ImportView.h"

namespace Screens {

namespace {

using Section = ImportView::ImportSection;
using SettingsSection = SettingsView::SettingsSection;

QWidget* toolSection(Walk& w, Section s) {
  auto* page = qobject_cast<ImportView*>(w.openTab(int(NavigationItem::import_item)));
  if (!page) return nullptr;
  page->setSelectedSection(s);
  w.settle();
  return page->toolView();
}

QWidget* settingsSection(Walk& w, SettingsSection s) {
  auto* page = qobject_cast<SettingsView*>(w.openTab(int(NavigationItem::settings)));
  if (!page) return nullptr;
  page->setSelectedSection(s);
  w.settle();
  return page->page();
}

Case modePage(const char* name, AppMode mode) {
  return {QString::fromLatin1(name), Kind::page, [mode](Walk& w) { return w.openMode(int(mode)); }};
}

QWidget* dirPanel(Walk& w, DirPanelOverlayView::PanelTab tab, bool sync) {
  QELMode11View* mode = w.creative();
  mode->openDirPanel();
  DirPanelOverlayView* panel = mode->dirPanel();
  if (!panel) return nullptr;
  panel->setSelectedTab(tab);
  if (sync && panel->rollPanel()) panel->rollPanel()->setCurrentTab(RollPanelContentView::Tab::sync);
  TestSupport::waitUntil([&] { return !panel->isRecognizing() && !panel->isTransitioning(); });
  w.settle();
  return panel;
}

QList<Case> makeTable() {
  QList<Case> t;
  t << Case{"ConsoleView", Kind::page, [](Walk& w) { return w.openTab(int(NavigationItem::console)); }};
  t << Case{"FlowView", Kind::page, [](Walk& w) { return w.openTab(int(NavigationItem::home)); }};
  t << modePage("QELMode1View", AppMode::classic) << modePage("QELMode2View", AppMode::corvant)
    << modePage("QELMode3View", AppMode::corvantRoll) << modePage("QELMode4View", AppMode::waterfallTamblor)
    << modePage("QELMode11View", AppMode::creative);
  const std::pair<const char*, Section> tools[] = {{"SplitToolView", Section::split},
                                                   {"ImportStorageView", Section::storage},
                                                   {"RawPickView", Section::rawPick},
                                                   {"CleanupView", Section::clean},
                                                   {"MergeFoldersView", Section::mergeFolders}};
  for (const auto& [name, s] : tools)
    t << Case{name, Kind::page, [s = s](Walk& w) { return toolSection(w, s); }};
  t << Case{"RepertoireView", Kind::page, [](Walk& w) { return w.openTab(int(NavigationItem::repertoire)); }};
  const std::pair<const char*, SettingsSection> settings[] = {{"HotkeySettingsView", SettingsSection::hotkeys},
                                                              {"BrowseModeSettingsView", SettingsSection::browse},
                                                              {"LocalWorkSettingsView", SettingsSection::localWork},
                                                              {"AboutView", SettingsSection::about}};
  for (const auto& [name, s] : settings)
    t << Case{name, Kind::page, [s = s](Walk& w) { return settingsSection(w, s); }};

  // Creative mode's panels.
  using Tab = DirPanelOverlayView::PanelTab;
  t << Case{"DirPanelOverlayView", Kind::overlay, [](Walk& w) { return dirPanel(w, Tab::dirPanel, false); },
            {}, "DIR-PANEL"};
  t << Case{"DirPanelOverlayView", Kind::overlay, [](Walk& w) { return dirPanel(w, Tab::rollPanel, false); },
            {}, "ROLL-LIST"};
  t << Case{"DirPanelOverlayView", Kind::overlay, [](Walk& w) { return dirPanel(w, Tab::rollPanel, true); },
            {}, "SYN"};
  t << Case{"ClassifierPanelOverlayView", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              mode->openClassifierPanel();
              TestSupport::waitUntil([&] { return !mode->classifierPanel()->isTransitioning(); });
              return mode->classifierPanel();
            }};
  t << Case{"AssistantRollOverlay", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              mode->openAssistantRoll();
              AssistantRollOverlay* report = mode->assistantOverlay();
              TestSupport::waitUntil([&] { return report->contentState() == QLatin1String("report"); });
              return report;
            }};
  t << Case{"VisionIndexTagView", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              mode->openAssistantRoll();
              AssistantRollOverlay* report = mode->assistantOverlay();
              report->toggleVisionTagView();
              TestSupport::waitUntil([&] { return report->tagView() && report->tagView()->isVisible(); });
              return report->tagView();
            },
            [](Walk& w) { w.creative()->closeAssistantRoll(); }};
  t << Case{"HistogramOverlayView", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              if (!mode->isShowingHistogram()) mode->toggleHistogram();
              return mode->histogramOverlay();
            }};
  t << Case{"PosePanelOverlay", Kind::overlay, [](Walk& w) -> QWidget* {
              QELMode11View* mode = w.creative();
              mode->openPosePanel();
              return mode->posePanel();
            }};
  return t;
}

}  // namespace

const QList<Case>& table() {
  static const QList<Case> cases = makeTable();
  return cases;
}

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

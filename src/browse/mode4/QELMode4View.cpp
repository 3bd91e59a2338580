#include "browse/mode4/QELMode4View.h"

#include <QPointer>

#include "app/state/QELModeState.h"
#include "browse/mode4/BrowseAreaView4.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/views/KeyRouting.h"
#include "services/images/BrowseAreaLoadingService.h"
#include "services/navigation/FolderNavigationUtils.h"
#include "ui/WindowManagementService.h"

QELMode4View::QELMode4View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : ProfessionalModeRoot(isFullScreen, state, QStringLiteral("QELMode4View"), parent) {
  m_browse = new BrowseAreaView4(state, imageSelectAction(), this);
  installPanes(4, m_browse);

  QPointer<QELMode4View> self(this);
  // One binding per culling action of the table; the folder panel belongs to
  // the creative mode. A press that matches runs its action from the main
  // queue and is consumed; any other press goes on.
  for (HotkeyAction action : HotkeyActions::allCases()) {
    if (action == HotkeyAction::toggleDirPanel) continue;
    m_bindings << KeyPressModifier::attach(this, action, [self, action] {
      if (self) self->runOnMainQueue([self, action] { self->perform(action); });
    });
  }
}

HotkeyDispatcher& QELMode4View::dispatcher() const {
  return m_dispatcher ? *m_dispatcher : HotkeyDispatcher::shared();
}

int QELMode4View::rowStep() { return state().effectiveImagesPerRow(); }

void QELMode4View::perform(HotkeyAction action) {
  using C = ImageAnnotation::Color;
  QELModeState& s = state();
  switch (action) {
    case HotkeyAction::navigatePrevious: selectPreviousImage(); return;
    case HotkeyAction::navigateNext: selectNextImage(); return;
    case HotkeyAction::navigateUp: selectImageAbove(); return;
    case HotkeyAction::navigateDown: selectImageBelow(); return;
    case HotkeyAction::navigateFolderNext: FolderNavigationUtils::navigate(FolderNavigationDirection::next, s); return;
    case HotkeyAction::navigateFolderPrevious:
      FolderNavigationUtils::navigate(FolderNavigationDirection::previous, s);
      return;
    case HotkeyAction::annotateRed: toggleColorLabel(C::red); return;
    case HotkeyAction::annotateYellow: toggleColorLabel(C::yellow); return;
    case HotkeyAction::annotateOrange: toggleColorLabel(C::orange); return;
    case HotkeyAction::annotateGreen: toggleColorLabel(C::green); return;
    case HotkeyAction::annotateBlue: toggleColorLabel(C::blue); return;
    case HotkeyAction::annotatePurple: toggleColorLabel(C::purple); return;
    case HotkeyAction::deleteFile: dispatcher().deleteSelectedFile(s); return;
    case HotkeyAction::restoreFile: dispatcher().restoreLastDeleted(s); return;
    case HotkeyAction::rotateLeft: dispatcher().rotateLeft(s); return;
    case HotkeyAction::toggleFullScreen: WindowManagementService::toggleFullScreen(); return;
    case HotkeyAction::toggleDirPanel: return;
  }
}

void QELMode4View::loadFolder() {
  const auto path = startFolderLoad();
  if (!path) return;
  QPointer<QELMode4View> self(this);
  BrowseAreaLoadingService().loadImages(*path, state(), [self] {
    if (self) self->saveState();
  });
}

// The main window following its session: the page for the tab and the mode,
// full screen when the mode asks, the keys back to the page.
#include "app/ContentView.h"
#include "app/UnifiedQELModeView.h"
#include "browse/common/ModeSwitcherView.h"
#include "ui/WindowManagementService.h"

void ContentView::followSelectedTab(NavigationItem tab, NavigationItem previous) {
  if (previous == NavigationItem::home) releaseFlowChrome();
  rebuildDetail();
  rebuildSidebars();
  updateChrome();
  emit viewStateChanged();
}

void ContentView::followAppMode(AppMode mode) {
  if (m_modeHost) m_modeHost->setCurrentMode(mode);
  if (m_modeHost && m_modeHost->modeView())
    if (auto* switcher = m_modeHost->modeView()->findChild<ModeSwitcherView*>()) switcher->refresh();
  updateResumeWayBack();
  emit viewStateChanged();
}

// The window is this view's own, active or not.
void ContentView::followFullScreenWanted() {
  if (m_isFullScreen) return;
  if (!window()->isFullScreen()) WindowManagementService::toggleFullScreen(this);
  setIsFullScreen(true);
}

void ContentView::focusModePage() {
  if (m_modeHost && m_modeHost->modeView()) m_modeHost->modeView()->setFocus(Qt::OtherFocusReason);
}

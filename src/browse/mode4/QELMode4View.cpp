/*
 * Builds the grid with the base's image select action, hands it to the base as the pane for mode
 * 4, and forwards folder loading.
 */
#include "browse/mode4/QELMode4View.h"

#include "state/QELModeState.h"
#include "browse/mode4/BrowseAreaView4.h"

QELMode4View::QELMode4View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : ProfessionalModeRoot(isFullScreen, state, QStringLiteral("QELMode4View"), AppMode::waterfallTamblor, parent) {
  m_browse = new BrowseAreaView4(state, imageSelectAction(), this);
  installPanes(4, m_browse);
}

void QELMode4View::loadFolder() { loadFolderInBackground(); }

/*
 * Builds the mode 2 root view: a new grid gets the shared state and the select action, then goes
 * to the base class's pane layout.
 */
#include "browse/mode2/QELMode2View.h"

#include <QKeyEvent>

#include "state/QELModeState.h"
#include "browse/mode2/BrowseAreaView2.h"

QELMode2View::QELMode2View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : ProfessionalModeRoot(isFullScreen, state, QStringLiteral("QELMode2View"), AppMode::corvant, parent) {
  m_browse = new BrowseAreaView2(state, imageSelectAction(), this);
  installPanes(2, m_browse);
}



void QELMode2View::loadFolder() { loadFolderInBackground(); }

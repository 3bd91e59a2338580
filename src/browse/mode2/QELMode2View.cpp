#include "browse/mode2/QELMode2View.h"

#include <QKeyEvent>

#include "app/state/QELModeState.h"
#include "browse/mode2/BrowseAreaView2.h"

QELMode2View::QELMode2View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : ProfessionalModeRoot(isFullScreen, state, QStringLiteral("QELMode2View"), parent) {
  m_browse = new BrowseAreaView2(state, imageSelectAction(), this);
  installPanes(2, m_browse);
}

int QELMode2View::rowStep() { return state().effectiveImagesPerRow(); }

void QELMode2View::keyPressEvent(QKeyEvent* event) {
  if (!handleFixedKey(event)) QWidget::keyPressEvent(event);
}

void QELMode2View::loadFolder() { loadFolderInBackground(); }

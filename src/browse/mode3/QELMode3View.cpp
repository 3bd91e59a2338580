/*
 * Joins the film roll to the mode's root view: it supplies the select action, a count of the files
 * without a frame, and the session's current row length.
 */
#include "browse/mode3/QELMode3View.h"

#include <QKeyEvent>

#include "state/QELModeState.h"
#include "browse/mode3/BrowseAreaView3.h"
#include "services/navigation/FilmRollLayout.h"
#include "services/culling/CullingOperations.h"
#include "services/navigation/FolderNavigationUtils.h"

QELMode3View::QELMode3View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : ProfessionalModeRoot(isFullScreen, state, QStringLiteral("QELMode3View"), AppMode::corvantRoll, parent) {
  m_browse = new BrowseAreaView3(state, imageSelectAction(), this);
  // Guarded, so the callback answers 0 once the view is gone.
  QPointer<QELMode3View> self(this);
  installPanes(3, m_browse, [self] {
    // From the list itself: the bar may redraw before the roll lays out.
    if (!self) return 0;
    const QStringList& files = self->state().imageFiles.get();
    return int(files.size()) - FilmRollLayout::filledCount(FilmRollLayout::placeFiles(files));
  });
  // Up and down move by the row as drawn.
  connect(m_browse, &BrowseAreaView3::framesPerRowChanged, this,
          [this](int perRow) { session().setRollFramesPerRow(perRow); });
  // The roll was first laid out in its own constructor, before the connection existed, so the
  // starting value is passed by hand.
  session().setRollFramesPerRow(m_browse->framesPerRow());
}

int QELMode3View::comfortableColumnWidth() const { return m_browse->comfortableWidth(); }


void QELMode3View::loadFolder() { loadFolderInBackground(); }

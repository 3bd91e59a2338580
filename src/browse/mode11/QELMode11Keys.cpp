// Creative mode's own keys: key "4", the arrows of the open directory
// panel and Escape over a panel. Every other press goes on to the action table.
#include <QKeyEvent>

#include "analysis/histogram/views/HistogramOverlayView.h"
#include "analysis/pose/panel/views/PosePanelOverlay.h"
#include "report/views/AssistantRollOverlay.h"
#include "state/QELModeState.h"
#include "browse/mode11/QELMode11View.h"
#include "hotkeys/ActionTable.h"
#include "hotkeys/Hotkey.h"
#include "services/navigation/CreativeControls.h"

namespace {
bool isArrow(int key) { return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right; }
}  // namespace

void QELMode11View::keyPressEvent(QKeyEvent* event) {
  if (handleKeyPress(event)) {
    event->accept();
    return;
  }
  // A green label still waiting for a second "4" lands on the picture it was
  // pressed on, before this key moves the selection.
  flushPendingKey4();
  const auto action = ActionTable::action(AppMode::creative, event);
  if (!action) {
    QWidget::keyPressEvent(event);
    return;
  }
  // "4" never gets here; a green label bound to another key is the table's
  // like any other action. The panel owns the moves while it is open.
  if (*action == HotkeyAction::toggleDirPanel) return;
  if (HotkeyActions::isNavigation(*action) && isShowingDirPanel()) return;
  handleKey(event);
}

bool QELMode11View::handleKeyPress(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && closeTopPanel()) return true;
  if (isShowingDirPanel() && isArrow(key)) return handleDirPanelArrowKey(key);
  if (event->text() == QLatin1String("4") || key == Qt::Key_4) return handleKey4Press();
  return false;
}

bool QELMode11View::closeTopPanel() {
  // The stacking order of `restackOverlays`, highest first.
  if (m_classifier) {
    closeClassifierPanel();
  } else if (m_dirPanel) {
    closeDirPanel();
  } else if (m_histogram) {
    toggleHistogram();
  } else if (m_posePanel && m_posePanel->isVisible()) {  // closed, it goes on the next turn
    m_posePanel->close();
  } else if (m_assistant) {
    if (m_assistant->contentState() == QLatin1String("tags"))
      m_assistant->toggleVisionTagView();
    else
      closeAssistantRoll();
  } else {
    return false;
  }
  setFocus();
  return true;
}

bool QELMode11View::handleDirPanelArrowKey(int key) {
  if (!state().originalFolderPath.get() || !m_dirPanel) return false;
  using Move = BrowseSession::Move;
  const Move move = key == Qt::Key_Up     ? Move::up
                    : key == Qt::Key_Down ? Move::down
                    : key == Qt::Key_Right ? Move::next
                                           : Move::previous;
  // The project as the panel recognised it when it opened (off the GUI
  // thread); until it has, the arrows do nothing.
  const auto arrow = CreativeControls::rollPanelArrow(move, m_dirPanel->projectInfo(), m_dirPanelSelectedRollIndex);
  for (const std::optional<int>& index : arrow.highlights) {
    runOnMainQueue([this, index] {
      m_dirPanelSelectedRollIndex = index;
      if (m_dirPanel) m_dirPanel->refreshSelection();
    });
  }
  if (arrow.openFolder) {
    selectFolder(QUrl::fromLocalFile(*arrow.openFolder));
    const auto keptTab = m_dirPanelInitialTab;
    closeDirPanel();
    m_dirPanelInitialTab = keptTab;
  }
  return arrow.handled;
}

bool QELMode11View::handleKey4Press() {
  switch (session().creative().pressKey4(isShowingDirPanel())) {
    case CreativeControls::Key4::closePanel:
      closeDirPanel();
      break;
    case CreativeControls::Key4::openDirPanel:
      m_dirPanelSelectedRollIndex = std::nullopt;
      showDirPanel(DirPanelOverlayView::PanelTab::dirPanel);
      break;
    case CreativeControls::Key4::none:
    case CreativeControls::Key4::waiting:
      break;
  }
  return true;
}

void QELMode11View::flushPendingKey4() { session().creative().flushKey4(); }

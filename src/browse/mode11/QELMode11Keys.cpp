// Creative mode's own keys: key "4" and the arrows of the open directory
// panel. Every other press goes on to the action table.
#include <QKeyEvent>
#include <QTimer>

#include "app/state/QELModeState.h"
#include "browse/mode11/QELMode11View.h"
#include "hotkeys/ActionTable.h"
#include "hotkeys/Hotkey.h"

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
  if (isShowingDirPanel() && isArrow(key)) return handleDirPanelArrowKey(key);
  if (event->text() == QLatin1String("4") || key == Qt::Key_4) return handleKey4Press();
  return false;
}

bool QELMode11View::handleDirPanelArrowKey(int key) {
  if (!state().originalFolderPath.get() || !m_dirPanel) return false;
  // The project as the panel recognised it when it opened (off the GUI
  // thread); until it has, the arrows do nothing.
  const auto info = m_dirPanel->projectInfo();
  if (!info || info->availableRolls.isEmpty()) return false;
  const auto& rolls = info->availableRolls;
  const int n = int(rolls.size());
  const std::optional<int> highlight = m_dirPanelSelectedRollIndex;
  const auto setHighlight = [this](std::optional<int> index) {
    m_dirPanelSelectedRollIndex = index;
    if (m_dirPanel) m_dirPanel->refreshSelection();
  };
  if (!highlight) {
    std::optional<int> first;
    if (info->currentRollNumber) {
      for (int i = 0; i < n; ++i)
        if (rolls.at(i).rollNumber == *info->currentRollNumber) {
          first = i;
          break;
        }
    } else {
      first = 0;
    }
    runOnMainQueue([setHighlight, first] { setHighlight(first); });
  }
  switch (key) {
    case Qt::Key_Up: {
      const int to = highlight ? (*highlight < 1 ? n - 1 : *highlight - 1) : 0;
      runOnMainQueue([setHighlight, to] { setHighlight(to); });
      return true;
    }
    case Qt::Key_Down: {
      const int to = highlight ? (*highlight + 1) % n : 0;
      runOnMainQueue([setHighlight, to] { setHighlight(to); });
      return true;
    }
    case Qt::Key_Right:
      if (highlight && *highlight >= 0 && *highlight < n) {
        selectFolder(QUrl::fromLocalFile(rolls.at(*highlight).jpgFolderPath));
        const auto keptTab = m_dirPanelInitialTab;
        closeDirPanel();
        m_dirPanelInitialTab = keptTab;
      }
      return true;
    default:
      return false;
  }
}

bool QELMode11View::isKey4Pending() const { return m_key4Pending->isActive(); }

bool QELMode11View::handleKey4Press() {
  if (isShowingDirPanel()) {
    m_key4Pending->stop();
    m_lastKey4Press.reset();
    closeDirPanel();
    return true;
  }
  if (m_lastKey4Press && m_lastKey4Press->elapsed() < kDoubleClickIntervalMs) {
    m_key4Pending->stop();
    m_lastKey4Press.reset();
    if (state().originalFolderPath.get()) {
      m_dirPanelSelectedRollIndex = std::nullopt;
      showDirPanel(DirPanelOverlayView::PanelTab::dirPanel);
    }
    return true;
  }
  m_key4Pending->stop();
  m_lastKey4Press.emplace();
  m_lastKey4Press->start();
  m_key4Pending->start(kDoubleClickIntervalMs);
  return true;
}

void QELMode11View::commitKey4SinglePress() {
  if (!m_lastKey4Press || m_lastKey4Press->elapsed() < kDoubleClickIntervalMs) {
    // The timer may fire a hair early; try again for the remainder.
    if (m_lastKey4Press) m_key4Pending->start(std::max<qint64>(1, kDoubleClickIntervalMs - m_lastKey4Press->elapsed()));
    return;
  }
  m_lastKey4Press.reset();
  toggleSystemColorTag(ImageAnnotation::Color::green);
}

void QELMode11View::flushPendingKey4() {
  if (!m_key4Pending->isActive()) return;
  m_key4Pending->stop();
  m_lastKey4Press.reset();
  toggleSystemColorTag(ImageAnnotation::Color::green);
}

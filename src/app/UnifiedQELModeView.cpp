#include "app/UnifiedQELModeView.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "browse/common/ModeSwitcherView.h"
#include "browse/common/TagFileNotice.h"
#include "browse/mode1/QELMode1View.h"
#include "browse/mode11/QELMode11View.h"
#include "browse/mode2/QELMode2View.h"
#include "browse/mode3/QELMode3View.h"
#include "browse/mode4/QELMode4View.h"
#include "platform/BackgroundAnswers.h"
#include "ui/WindowManagementService.h"

UnifiedQELModeView::UnifiedQELModeView(AppMode currentMode, Binding<bool> isFullScreen, QELModeState& state,
                                       QWidget* parent)
    : QWidget(parent), m_currentMode(currentMode), m_isFullScreen(std::move(isFullScreen)), m_state(state) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  setMinimumSize(0, 0);
  TagFileNotice::install(this);
  rebuild();
}

void UnifiedQELModeView::setCurrentMode(AppMode mode) {
  if (mode == m_currentMode && m_modeView) return;
  m_currentMode = mode;
  rebuild();
}

void UnifiedQELModeView::rebuild() {
  if (m_modeView) {
    // The switcher on the old page may be the one that asked for this change:
    // it goes once its own event is over. Deleted from the main queue: a
    // deleteLater() asked for while the window is first shown (the
    // remembered mode), before the application's loop starts, would wait
    // for that loop to end, and the hidden page would go on decoding every
    // picture the new one selects.
    layout()->removeWidget(m_modeView);
    m_modeView->hide();
    Background::onMain(m_modeView, [old = m_modeView] { old->deleteLater(); });
  }
  switch (m_currentMode) {
    case AppMode::classic:
      m_modeView = new QELMode1View(m_isFullScreen, m_state, this);
      break;
    case AppMode::corvant:
      m_modeView = new QELMode2View(m_isFullScreen, m_state, this);
      break;
    case AppMode::corvantRoll:
      m_modeView = new QELMode3View(m_isFullScreen, m_state, this);
      break;
    case AppMode::waterfallTamblor:
      m_modeView = new QELMode4View(m_isFullScreen, m_state, this);
      break;
    case AppMode::creative:
      m_modeView = new QELMode11View(m_isFullScreen, m_state, this);
      break;
  }
  m_modeView->setMinimumSize(0, 0);
  m_modeView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  layout()->addWidget(m_modeView);
  ModeSwitcherView::addTo(m_modeView);
  m_modeView->setFocus();
}

void UnifiedQELModeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && window()->isFullScreen()) {
    WindowManagementService::toggleFullScreen(this);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

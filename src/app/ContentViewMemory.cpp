// The main window's resume prompt and its way back, painted from the session.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ContentView.h"
#include "app/UnifiedQELModeView.h"
#include "state/QELModeState.h"
#include "browse/common/BrowseModeRoot.h"
#include "browse/common/BrowseScrollArea.h"

// MARK: resume prompt

void ContentView::updateResumePrompt() {
  // Runs before the early return below, because the way back is wanted just when the prompt is not
  // showing.
  updateResumeWayBack();
  const auto& folder = sharedQELState().originalFolderPath.get();
  const bool visible = m_session->showProfessorResumePrompt() && folder && !folder->isEmpty();
  if (!visible || selectedTab() != NavigationItem::qelMode || !m_detailView) {
    // Hidden, not deleted: the card is used again until rebuildDetail() replaces the page it
    // belongs to.
    if (m_resumePrompt) m_resumePrompt->hide();
    return;
  }
  if (!m_resumePrompt) {
    auto* box = new QFrame(m_detailView);
    box->setObjectName(QStringLiteral("resumePrompt"));
    box->setAutoFillBackground(true);
    box->setFrameShape(QFrame::StyledPanel);
    // Its own opaque card over the page (a style sheet alone paints none).
    box->setStyleSheet(QStringLiteral(
        "#resumePrompt { background-color: palette(window); border: 1px solid palette(mid); border-radius: 12px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("是否继续浏览上次的位置？"), box);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    heading->setAlignment(Qt::AlignCenter);
    m_resumePathLabel = new QLabel(box);
    // A folder name may contain characters that look like markup; as plain text they are shown as
    // they are.
    m_resumePathLabel->setTextFormat(Qt::PlainText);
    m_resumePathLabel->setWordWrap(true);
    m_resumePathLabel->setMaximumWidth(420);
    m_resumePathLabel->setAlignment(Qt::AlignCenter);
    m_resumePathLabel->setForegroundRole(QPalette::PlaceholderText);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    auto* resume = new QPushButton(QStringLiteral("继续浏览"), box);
    resume->setObjectName(QStringLiteral("resumeContinue"));
    resume->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("关闭"), box);
    close->setObjectName(QStringLiteral("resumeClose"));
    // The buttons only tell the session. The card itself is hidden when resumeChanged leads back
    // here and the session no longer wants the prompt.
    connect(resume, &QPushButton::clicked, m_session, &WindowSession::continueResume);
    connect(close, &QPushButton::clicked, m_session, &WindowSession::dismissResumePrompt);
    buttons->addStretch();
    buttons->addWidget(resume);
    buttons->addWidget(close);
    buttons->addStretch();
    m_resumeCountdownLabel = new QLabel(box);
    m_resumeCountdownLabel->setAlignment(Qt::AlignCenter);
    m_resumeCountdownLabel->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(heading);
    column->addWidget(m_resumePathLabel);
    column->addLayout(buttons);
    column->addWidget(m_resumeCountdownLabel);
    m_resumePrompt = box;
    // Its count starts when it is first painted (ContentView::eventFilter).
    box->installEventFilter(this);
  }
  // Done at every call, also for a card that already exists, so each resumeChanged brings the
  // countdown up to date: with 5 left, the label reads "5s".
  m_resumePathLabel->setText(*folder);
  m_resumeCountdownLabel->setText(QStringLiteral("此窗口将于 %1s 后自动关闭").arg(m_session->resumeCountdown()));
  m_resumePrompt->show();
  // Follows the new texts, since a longer path changes the card's size and with it the centred
  // position.
  layoutOverlays();
}

// The prompt's "继续浏览", kept small in the empty grid of whichever mode
// shows, so a missed or closed prompt does not lose the folder.
void ContentView::updateResumeWayBack() {
  const auto& folder = sharedQELState().originalFolderPath.get();
  BrowseScrollArea* grid = nullptr;
  // Stays null unless the mode's view is a BrowseModeRoot whose pane is a BrowseScrollArea; a mode
  // built otherwise gets no button.
  if (m_modeHost && selectedTab() == NavigationItem::qelMode)
    if (auto* root = qobject_cast<BrowseModeRoot*>(m_modeHost->modeView()))
      grid = qobject_cast<BrowseScrollArea*>(root->browsePane());
  // One left in a page that is going goes with it.
  if (m_resumeWayBack && (!grid || m_resumeWayBack->parentWidget() != grid->viewport())) {
    m_resumeWayBack->deleteLater();
    // Cleared at once, as deleteLater() leaves the pointer set until the event loop runs. A new
    // button can then be made for the new grid in this same call.
    m_resumeWayBack = nullptr;
  }
  // The prompt and the button offer the same step, so the button waits until the prompt is gone.
  const bool shown = grid && m_session->offersResumeWayBack() && !m_session->showProfessorResumePrompt() && folder &&
                     !folder->isEmpty();
  if (!shown) {
    // The grid needs no null check: without one, the step above has already dropped the button. An
    // accessory that is not this button is left alone.
    if (m_resumeWayBack && grid->emptyAccessory() == m_resumeWayBack) grid->setEmptyAccessory(nullptr);
    return;
  }
  if (!m_resumeWayBack) {
    m_resumeWayBack = new QPushButton(QStringLiteral("继续浏览"));
    m_resumeWayBack->setObjectName(QStringLiteral("resumeWayBack"));
    // The browse page keeps the keyboard.
    m_resumeWayBack->setFocusPolicy(Qt::NoFocus);
    connect(m_resumeWayBack, &QPushButton::clicked, m_session, &WindowSession::continueResume);
  }
  // Set again at each call, because the remembered folder may have changed since the button was
  // made.
  m_resumeWayBack->setToolTip(*folder);
  // The button was made without a parent; the grid takes it in here. The viewport test above
  // relies on it then being a child of the grid's viewport.
  grid->setEmptyAccessory(m_resumeWayBack);
}


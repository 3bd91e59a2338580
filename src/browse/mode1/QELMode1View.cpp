/*
 * Puts together the page of browse mode 1 and leaves folder handling and selection to
 * BrowseModeRoot. The child views share one QELModeState, so they need no links to each other: a
 * folder picked in the toolbar goes to the root's handleFolderSelection, and the grid gets the
 * root's imageSelectAction. classicRules() is static because it is evaluated as an argument to the
 * root's constructor, before this object exists.
 */
#include "browse/mode1/QELMode1View.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "state/QELModeState.h"
#include "browse/mode1/BrowseAreaView1.h"
#include "browse/mode1/PreviewAreaView1.h"
#include "browse/mode1/StatusBarView1.h"
#include "browse/mode1/ToolbarView1.h"
#include "services/files/PathUtils.h"

BrowseModeRoot::Rules QELMode1View::classicRules() {
  BrowseModeRoot::Rules rules;
  rules.onBookmarkFailure = Culling::OnBookmarkFailure::giveUp;
  rules.prefixesTagLines = false;
  rules.savesEachSelection = false;
  rules.savesProfessionalStyle = false;
  rules.readyFeature = QStringLiteral("MODE1");
  return rules;
}

QELMode1View::QELMode1View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : BrowseModeRoot(std::move(isFullScreen), state, QStringLiteral("QELMode1View"), AppMode::classic, classicRules(),
                     parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // A callback that outlives the page finds this pointer null and does nothing.
  QPointer<QELMode1View> self(this);
  // The member is named through this->, because the constructor's own isFullScreen argument was
  // already moved into the root.
  m_toolbar = new ToolbarView1(state, this->isFullScreen(),
                               [self](const QUrl& url) {
                                 if (self) self->handleFolderSelection(url);
                               },
                               this);
  layout->addWidget(m_toolbar);
  setTopBar(m_toolbar);

  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  m_preview = new PreviewAreaView1(state, this);
  middle->addWidget(m_preview, 0);
  m_browse = new BrowseAreaView1(state, imageSelectAction(), this);
  middle->addWidget(m_browse, 1);
  layout->addLayout(middle, 1);

  // This bar opens the folder itself, not the selected file in it.
  m_statusBar = new StatusBarView1(
      state,
      [self] {
        if (self) self->copyFolderPath();
      },
      [self] {
        if (!self) return;
        // The path is optional; while no folder is set the button has no effect.
        if (const auto& path = self->state().originalFolderPath.get()) PathUtils::openInFinder(*path);
      },
      this);
  layout->addWidget(m_statusBar);
  setPanes(m_preview, m_browse);
}

void QELMode1View::fullScreenChanged() { m_toolbar->refreshFullScreen(); }

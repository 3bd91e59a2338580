#include "browse/mode2/QELMode2View.h"

#include <QKeyEvent>
#include <QPointer>

#include "app/state/QELModeState.h"
#include "browse/mode2/BrowseAreaView2.h"
#include "services/images/BrowseAreaLoadingService.h"

QELMode2View::QELMode2View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : ProfessionalModeRoot(isFullScreen, state, QStringLiteral("QELMode2View"), parent) {
  m_browse = new BrowseAreaView2(state, imageSelectAction(), this);
  installPanes(2, m_browse);
}

int QELMode2View::rowStep() { return state().effectiveImagesPerRow(); }

void QELMode2View::keyPressEvent(QKeyEvent* event) {
  if (!handleFixedKey(event)) QWidget::keyPressEvent(event);
}

void QELMode2View::loadFolder() {
  const auto path = startFolderLoad();
  if (!path) return;
  QELModeState& s = state();
  s.isLoadingImages = true;
  s.selectedImageIndex = std::nullopt;
  // Keys and clicks go on while the folder is listed; a later folder choice
  // makes this listing stale (finishFolderLoad compares the paths).
  QPointer<QELMode2View> self(this);
  const QString folder = *path;
  BrowseAreaLoadingService::listFolderAsync(folder, s.folderBookmarkData.get(), this,
                                            [self, folder](const QStringList& names) {
                                              if (self) self->finishFolderLoad(folder, names);
                                            });
}

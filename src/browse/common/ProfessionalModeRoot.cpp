#include "browse/common/ProfessionalModeRoot.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "browse/common/ProfessionalPreview.h"
#include "browse/common/ProfessionalStatusBar.h"
#include "browse/common/ProfessionalToolbar.h"

ProfessionalModeRoot::ProfessionalModeRoot(Binding<bool> isFullScreen, QELModeState& state, const QString& name,
                                           AppMode mode, QWidget* parent)
    : BrowseModeRoot(std::move(isFullScreen), state, name, mode, Rules{}, parent) {}

void ProfessionalModeRoot::installPanes(int mode, QWidget* browse, std::function<int()> hiddenCount) {
  QPointer<ProfessionalModeRoot> self(this);
  const auto copy = [self] {
    if (self) self->copyFolderPath();
  };
  const auto open = [self] {
    if (self) self->openFolderPath();
  };
  const QString n = QString::number(mode);
  m_preview = new ProfessionalPreviewArea(state(), QStringLiteral("PreviewImageView%1 - ").arg(n), this);
  m_toolbar = new ProfessionalToolbar(
      state(), isFullScreen(),
      [self](const QUrl& url) {
        if (self) self->handleFolderSelection(url);
      },
      copy, open, QStringLiteral("ToolbarView%1 - ").arg(n), this);
  m_statusBar = new ProfessionalStatusBar(state(), copy, open, std::move(hiddenCount), this);

  layOutPreviewBesideColumn(m_preview, m_toolbar, browse, m_statusBar);
}

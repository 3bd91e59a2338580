#include "browse/mode11/PreviewImageView11.h"

#include "browse/common/ProfessionalPreview.h"

namespace {
const QString kLogPrefix = QStringLiteral("PreviewImageView11 - ");
}

PreviewImageView11::PreviewImageView11(PreviewPreloadService& preloadService, QWidget* parent)
    : PreviewImage(preloadService, style(), kLogPrefix, parent) {}

PreviewImageView11::PreviewImageView11(const QString& imageFileName, const QString& folderPath,
                                       const std::optional<QByteArray>& folderBookmarkData,
                                       PreviewPreloadService& preloadService, int currentIndex,
                                       double rotationOverride, QWidget* parent)
    : PreviewImage(preloadService, style(), kLogPrefix, parent),
      m_pending(Pending{imageFileName, folderPath, folderBookmarkData, currentIndex}) {
  setExtraRotation(rotationOverride);
}

PreviewImage::Style PreviewImageView11::style() {
  // Same picture, prompts and background (black at 0.9) as the film-roll
  // and waterfall panes.
  return ProfessionalPreviewArea::imageStyle();
}

void PreviewImageView11::showEvent(QShowEvent* e) {
  PreviewImage::showEvent(e);
  // Loading waits for the first showing: before it the size is not the
  // pane's, and the copy would be decoded too small.
  if (!m_pending) return;
  const Pending p = std::move(*m_pending);
  m_pending.reset();
  if (!identity().isEmpty()) return;  // a picture was presented meanwhile
  present(p.fileName, p.folderPath, p.bookmarkData, p.index, extraRotation());
}

#pragma once
#include <QString>

#include "browse/common/PreviewArea.h"
#include "browse/common/PreviewImage.h"

class QELModeState;

// The dark modes' preview picture: the user's extra rotation on top of the
// EXIF orientation, a short refusal message.
using ProfessionalPreviewImage = PreviewImage;

// The preview pane of the film-roll and waterfall modes: the shared pane in
// the colours of the state's professional style, without a header, turning
// pictures by the state's rotation overrides.
class ProfessionalPreviewArea : public PreviewArea {
  Q_OBJECT
 public:
  // `logPrefix` starts every log line ("PreviewImageView4 - ").
  ProfessionalPreviewArea(QELModeState& state, const QString& logPrefix, QWidget* parent = nullptr);

  static PreviewImage::Style imageStyle();
};

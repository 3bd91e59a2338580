#include "browse/common/ProfessionalPreview.h"

#include <QPointer>

#include "state/QELModeState.h"
#include "browse/common/ProfessionalStyle.h"
#include "core/LabelColors.h"

namespace {

PreviewArea::Options options(QELModeState& state, const QString& logPrefix) {
  QPointer<QELModeState> target(&state);
  PreviewArea::Options o;
  o.image = ProfessionalPreviewArea::imageStyle();
  o.colors = [target] {
    const ProfessionalColors& c =
        ProfessionalStyles::colors(target ? target->professionalModeStyle.get() : ProfessionalModeStyle::style1);
    return PreviewArea::Colors{c.background, c.divider, LabelColors::gray(), c.secondaryText};
  };
  o.logPrefix = logPrefix;
  o.followsRotationOverrides = true;
  return o;
}

}  // namespace

PreviewImage::Style ProfessionalPreviewArea::imageStyle() {
  PreviewImage::Style s;
  s.tooLargeDetails = false;
  s.background = ProfessionalStyles::imageBackground();
  s.messageColor = LabelColors::gray();
  s.spinnerColor = Qt::white;
  s.spinnerSize = 29;
  return s;
}

ProfessionalPreviewArea::ProfessionalPreviewArea(QELModeState& state, const QString& logPrefix, QWidget* parent)
    : PreviewArea(state, options(state, logPrefix), parent) {
  connect(&state, &Observable::changed, this, [this](int field) {
    if (field != QELModeState::f(QELModeState::Field::professionalModeStyle)) return;
    update();
    placeholder()->update();
  });
}

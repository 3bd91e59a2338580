#include "browse/common/ProfessionalStyle.h"

#include <QPainter>
#include <QRect>

#include "core/LabelColors.h"

namespace ProfessionalStyles {

const ProfessionalColors& colors(ProfessionalModeStyle style) {
  static const ProfessionalColors style1{QColor(0, 0, 0, qRound(0.8 * 255)),
                                         LabelColors::withOpacity(LabelColors::gray(), 0.3), LabelColors::gray()};
  static const ProfessionalColors style2{QColor::fromRgbF(0.1f, 0.1f, 0.15f, 1.0f),
                                         LabelColors::withOpacity(LabelColors::blue(), 0.6),
                                         LabelColors::withOpacity(LabelColors::gray(), 0.8)};
  return style == ProfessionalModeStyle::style2 ? style2 : style1;
}

QColor imageBackground() { return QColor(0, 0, 0, qRound(0.9 * 255)); }

void paintEdge(QPainter& p, const QRect& rect, Edge edge, const QColor& divider) {
  switch (edge) {
    case Edge::top: p.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), divider); break;
    case Edge::bottom: p.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), divider); break;
    case Edge::trailing: p.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), divider); break;
  }
}

}  // namespace ProfessionalStyles

#pragma once
#include <QColor>

#include "state/ModeRecords.h"

class QPainter;
class QRect;

// The colours of the dark professional browse modes (3, 4 and creative),
// chosen by the browse state's professionalModeStyle.
struct ProfessionalColors {
  QColor background;     // panes, bars, scroll areas
  QColor divider;        // 1-point pane edges
  QColor secondaryText;  // captions, prompts
};

namespace ProfessionalStyles {
const ProfessionalColors& colors(ProfessionalModeStyle style);
// The area of a preview picture (both styles).
QColor imageBackground();

enum class Edge { top, bottom, trailing };
// A 1-point line along one edge of `rect` in the divider colour.
void paintEdge(QPainter& p, const QRect& rect, Edge edge, const QColor& divider);
}  // namespace ProfessionalStyles

/*
 * Looks a key press up in two stages and changes no state itself: the arrows by key code, then the
 * digits and letters by the text the press produced. The caller carries out the returned action.
 */
#include "browse/common/FixedKeys.h"

#include <QKeyEvent>

namespace FixedKeys {

std::optional<Match> match(const QKeyEvent* event) {
  if (!event) return std::nullopt;
  // Shift is not in this mask, so a capital "N" or "B" typed with it still gets through to the
  // text lookup below.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  switch (event->key()) {
    case Qt::Key_Left:
      return Match{Action::previousImage};
    case Qt::Key_Right:
      return Match{Action::nextImage};
    case Qt::Key_Up:
      return Match{Action::imageAbove};
    case Qt::Key_Down:
      return Match{Action::imageBelow};
    default:
      break;
  }
  // Comparing the typed character instead of the key code lets a digit count wherever it is typed.
  // A press with no text, such as Shift alone, stops at the size test, which also keeps at(0)
  // within range.
  const QString text = event->text();
  if (text.size() != 1) return std::nullopt;
  switch (text.at(0).unicode()) {
    case '1': return Match{Action::annotate, ImageAnnotation::Color::red};
    case '2': return Match{Action::annotate, ImageAnnotation::Color::yellow};
    case '3': return Match{Action::annotate, ImageAnnotation::Color::orange};
    case '4': return Match{Action::annotate, ImageAnnotation::Color::green};
    case '5': return Match{Action::annotate, ImageAnnotation::Color::blue};
    case '6': return Match{Action::annotate, ImageAnnotation::Color::purple};
    case 'n':
    case 'N': return Match{Action::nextFolder};
    case 'b':
    case 'B': return Match{Action::previousFolder};
    default: return std::nullopt;
  }
}

QString shortName(ImageAnnotation::Color color) {
  switch (color) {
    case ImageAnnotation::Color::red: return QStringLiteral("红");
    case ImageAnnotation::Color::yellow: return QStringLiteral("黄");
    case ImageAnnotation::Color::orange: return QStringLiteral("橙");
    case ImageAnnotation::Color::green: return QStringLiteral("绿");
    case ImageAnnotation::Color::blue: return QStringLiteral("蓝");
    case ImageAnnotation::Color::purple: return QStringLiteral("紫");
  }
  // Reached only by a value outside the six enumerators; the log then gets an empty name.
  return {};
}

}  // namespace FixedKeys

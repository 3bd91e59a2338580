/*
 * Lets QTextLayout break the text line by line at the given width and copies each line out as a
 * string, until the text or the allowed number of lines runs out.
 */
#include "ui/WrappedText.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <algorithm>

namespace WrappedText {

QStringList lines(const QString& text, const QFont& font, int width, int most) {
  width = std::max(1, width);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList result;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    const int end = line.textStart() + line.textLength();
    // With `most` 2 and one line stored, all the remaining text is elided into the second.
    if (most > 0 && int(result.size()) + 1 == most && end < text.size()) {
      result << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
      break;
    }
    result << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return result;
}

}  // namespace WrappedText

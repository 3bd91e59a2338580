/*
 * Tells emoji icons from symbol names by counting grapheme clusters, then testing the first code
 * point.
 */
#include "flow/channels/ChannelIcon.h"

#include <unicode/uchar.h>

#include <QTextBoundaryFinder>

namespace ChannelIcon {

int graphemeCount(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

bool isSingleEmoji(const QString& icon) {
  if (graphemeCount(icon) != 1) return false;
  // An emoji such as 📕 takes two UTF-16 units, which must be joined before the test.
  const char32_t first = icon.at(0).isHighSurrogate() && icon.size() > 1
                             ? QChar::surrogateToUcs4(icon.at(0), icon.at(1))
                             : char32_t(icon.at(0).unicode());
  // Digits have this property too, which lets keycaps pass.
  return u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI);
}

}  // namespace ChannelIcon

#pragma once
#include <QString>

// A file or folder name as one line of a label: a name may hold line breaks
// (Linux allows any byte but "/"), which a painter would wrap onto a second
// line that the label has no room for. Each break shows as "⏎".
inline QString oneLineName(const QString& name) {
  QString out = name;
  for (QChar& c : out)
    if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = QChar(0x23CE);
  return out;
}

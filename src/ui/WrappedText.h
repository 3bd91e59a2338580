#pragma once
#include <QFont>
#include <QString>
#include <QStringList>

// A message broken into the lines of a width: at spaces where it can,
// anywhere inside a run too long for a line (a file name). Given `most`, the
// last of that many lines ends in "…" when text is left over, never cut
// off without a sign.
namespace WrappedText {
QStringList lines(const QString& text, const QFont& font, int width, int most = 0);
}

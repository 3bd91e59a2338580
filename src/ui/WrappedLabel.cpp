#include "ui/WrappedLabel.h"

#include <QFontMetrics>
#include <algorithm>

#include "ui/WrappedText.h"

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);  // the lines are made here
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrappedLabel::setMessage(const QString& message) {
  m_message = message;
  fit();
  updateGeometry();
}

void WrappedLabel::setMostLines(int most) {
  m_most = most;
  fit();
  updateGeometry();
}

QStringList WrappedLabel::linesFor(int width) const {
  const QMargins m = contentsMargins();
  const int room = width - m.left() - m.right() - 2 * margin();
  // Each paragraph on lines of its own; a blank one stays a blank line.
  QStringList lines;
  const QStringList paragraphs = m_message.split(QLatin1Char('\n'));
  for (int i = 0; i < paragraphs.size(); ++i) {
    const int left = m_most > 0 ? m_most - int(lines.size()) : 0;
    const QStringList wrapped = WrappedText::lines(paragraphs[i], font(), room, left);
    lines += wrapped.isEmpty() ? QStringList{QString()} : wrapped;
    if (m_most > 0 && int(lines.size()) >= m_most) {
      // Text left over: the last line says so.
      if (i + 1 < paragraphs.size() && !lines.last().endsWith(QStringLiteral("…")))
        lines.last() = QFontMetrics(font()).elidedText(lines.last() + QStringLiteral("…"), Qt::ElideRight, room);
      break;
    }
  }
  return lines;
}

int WrappedLabel::heightForWidth(int width) const {
  if (m_message.isEmpty()) return 0;
  // The lines as the label stacks them: a Chinese line takes the taller
  // line of the fallback font.
  const QString lines = linesFor(width).join(QLatin1Char('\n'));
  const QRect box = QFontMetrics(font()).boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop, lines);
  const QMargins m = contentsMargins();
  return box.height() + m.top() + m.bottom() + 2 * margin();
}

QSize WrappedLabel::sizeHint() const {
  const int w = std::max(width(), minimumSizeHint().width());
  return {w, heightForWidth(w)};
}

// A few characters: the label never holds its parent wider.
QSize WrappedLabel::minimumSizeHint() const {
  const int w = 4 * QFontMetrics(font()).averageCharWidth();
  return {w, heightForWidth(w) > 0 ? QFontMetrics(font()).height() : 0};
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void WrappedLabel::fit() {
  const QString shown = linesFor(width()).join(QLatin1Char('\n'));
  if (shown != text()) setText(shown);
}

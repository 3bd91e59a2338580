/*
 * Draws a checkable button as a label followed by a sliding switch. textRect() divides the width
 * between the two, shownText() shortens the label to its share, and paintEvent() puts the switch
 * right after that rectangle. The 6 pixels between label and switch are counted inside the text's
 * share, so sizeHint(), minimumSizeHint() and shownText() must agree on them.
 */
#include "ui/LabelledSwitch.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/LabelColors.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
constexpr int kSwitchW = 26;
constexpr int kSwitchH = 15;

// Rounded up, so that a fractional text width is never cut by the whole-pixel layout.
int labelledSwitchAdvance(const QFont& font, const QString& text) {
  return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}
}  // namespace

LabelledSwitch::LabelledSwitch(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  setFont(ChromeFonts::caption2());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize LabelledSwitch::sizeHint() const {
  const int textWidth = text().isEmpty() ? 0 : labelledSwitchAdvance(font(), text()) + 6;
  return {textWidth + kSwitchW, std::max(kSwitchH, fontMetrics().height()) + 2};
}

// The switch and a few characters of the label.
QSize LabelledSwitch::minimumSizeHint() const {
  if (text().isEmpty()) return sizeHint();
  const int least = fontMetrics().horizontalAdvance(text().left(3) + QStringLiteral("…")) + 6 + kSwitchW;
  // For a very short label, three characters and the ellipsis can be wider than the label itself,
  // so the full hint is the limit.
  return {std::min(least, sizeHint().width()), sizeHint().height()};
}

// A label 40 wide has a hint of 40 + 6 + 26 = 72. In a width of 100 the rectangle starts at 14 and
// is 46 wide; in a width of 50 it starts at 0 and is 24 wide, leaving 18 for the text.
QRect LabelledSwitch::textRect() const {
  if (text().isEmpty()) return {};
  // Centred with the switch while it fits; narrower, from the leading edge.
  const int whole = sizeHint().width();
  const int left = std::max(0, (width() - whole) / 2);
  return {left, 0, std::max(0, std::min(whole, width()) - kSwitchW), height()};
}

QString LabelledSwitch::shownText() const {
  const int room = textRect().width() - 6;
  if (room >= labelledSwitchAdvance(font(), text())) return text();
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void LabelledSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect label = textRect();
  if (!label.isEmpty()) {
    p.setFont(font());
    p.setPen(SystemColors::label());
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, shownText());
  }
  // QRect::right() is the last pixel inside, hence the + 1. With no room for text the rectangle
  // has zero width and this gives its left edge.
  const double left = text().isEmpty() ? std::max(0, (width() - kSwitchW) / 2) : label.right() + 1;
  const QRectF track(left, (height() - kSwitchH) / 2.0, kSwitchW, kSwitchH);
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? SystemColors::accent() : LabelColors::withOpacity(SystemColors::label(), 0.18));
  p.drawRoundedRect(track, kSwitchH / 2.0, kSwitchH / 2.0);
  const double knob = kSwitchH - 3;
  // The knob is 12 across and sits 1.5 inside the track at whichever end the state selects.
  const double kx = isChecked() ? track.right() - knob - 1.5 : track.left() + 1.5;
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  p.drawEllipse(QRectF(kx, track.top() + 1.5, knob, knob));
}

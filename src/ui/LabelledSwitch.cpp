#include "ui/LabelledSwitch.h"

#include <QPainter>

#include "core/LabelColors.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
constexpr int kSwitchW = 26;
constexpr int kSwitchH = 15;
}  // namespace

LabelledSwitch::LabelledSwitch(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  setFont(ChromeFonts::caption2());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize LabelledSwitch::sizeHint() const {
  const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 6;
  return {textWidth + kSwitchW, std::max(kSwitchH, fontMetrics().height()) + 2};
}

void LabelledSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 6;
  const double left = (width() - (textWidth + kSwitchW)) / 2.0;
  if (textWidth > 0) {
    p.setFont(font());
    p.setPen(SystemColors::label());
    p.drawText(QRectF(left, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
  const QRectF track(left + textWidth, (height() - kSwitchH) / 2.0, kSwitchW, kSwitchH);
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? SystemColors::accent() : LabelColors::withOpacity(SystemColors::label(), 0.18));
  p.drawRoundedRect(track, kSwitchH / 2.0, kSwitchH / 2.0);
  const double knob = kSwitchH - 3;
  const double kx = isChecked() ? track.right() - knob - 1.5 : track.left() + 1.5;
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  p.drawEllipse(QRectF(kx, track.top() + 1.5, knob, knob));
}

/*
 * Draws a key binding as rounded caps inside a clickable frame. tokens() turns the optional
 * binding into caps, and both sizeHint() and paintEvent() call it afresh, so no caps are stored
 * and the size and the picture come from the same list. Caps measure themselves from the base font
 * they are given, so layout and painting agree only while both pass the widget's own font. A new
 * binding comes in through setHotkey(), and a click goes out through m_onEdit.
 */
#include "hotkeys/views/HotkeyDisplay.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {
constexpr qreal kTokenSize = 32;
constexpr int kHotkeyDisplayPadding = 6;
constexpr int kTokenSpacing = 6;
constexpr int kLabelSpacing = 4;
constexpr int kPencilWidth = 14;

QColor secondary(const QPalette& p) { return p.color(QPalette::PlaceholderText); }
}  // namespace

// At size 32 a single character gets 18 pixels (17.6 rounded) and a word 12 (12.16 rounded). qMax
// keeps the result at 1 or more, because Qt does not accept a pixel size of zero.
QFont SquareKeyToken::font(const QFont& base) const {
  QFont f = base;
  // A word (a modifier name) in a smaller size, so the cap stays near square.
  const bool word = KeyEquivalents::firstCharacter(text) != text;
  f.setPixelSize(qMax(1, qRound(word ? size * 0.38 : size * 0.55)));
  f.setWeight(QFont::DemiBold);
  return f;
}

// Leaves 10 pixels around the text, with size as the floor: text 27.3 wide gives 28 + 10 = 38,
// while text up to 22 wide keeps the cap at 32.
qreal SquareKeyToken::width(const QFont& base) const {
  const qreal text = QFontMetricsF(font(base)).horizontalAdvance(this->text);
  return qMax(size, std::ceil(text) + 10);
}

void SquareKeyToken::paint(QPainter& painter, const QPointF& topLeft) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Measured before setFont() below, because width() expects the base font and derives the cap's
  // font itself. restore() brings the base font back, which paintEvent() needs when it measures
  // the same cap to advance.
  const QRectF rect(topLeft, QSizeF(width(painter.font()), size));
  QPainterPath path;
  path.addRoundedRect(rect, 6, 6);
  painter.fillPath(path, bg);
  painter.setFont(font(painter.font()));
  painter.setPen(fg);
  painter.drawText(rect, Qt::AlignCenter, text);
  painter.restore();
}

HotkeyDisplayNew::HotkeyDisplayNew(std::optional<Hotkey> hotkey, std::function<void()> onEdit, QWidget* parent)
    : QAbstractButton(parent), m_hotkey(std::move(hotkey)), m_onEdit(std::move(onEdit)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (m_onEdit) m_onEdit();
  });
}

// The new binding may have more or wider caps, so the layout must ask for the size hint again as
// well as repaint.
void HotkeyDisplayNew::setHotkey(const std::optional<Hotkey>& hotkey) {
  m_hotkey = hotkey;
  updateGeometry();
  update();
}

QList<SquareKeyToken> HotkeyDisplayNew::tokens(const std::optional<Hotkey>& hotkey, const QPalette& palette) {
  const QColor primary = palette.color(QPalette::WindowText);
  QList<SquareKeyToken> out;
  if (!hotkey) {
    out << SquareKeyToken{QStringLiteral("未"), secondary(palette), SystemColors::withAlpha(secondary(palette), 0.1), kTokenSize};
    return out;
  }
  const struct {
    quint64 bit;
    const char* symbol;
  } order[] = {{EventModifiers::command, "Ctrl"},
               {EventModifiers::option, "Alt"},
               {EventModifiers::shift, "Shift"},
               {EventModifiers::control, "Super"}};
  for (const auto& m : order) {
    if (hotkey->modifiers.contains(m.bit))
      out << SquareKeyToken{QString::fromUtf8(m.symbol), primary, SystemColors::withAlpha(secondary(palette), 0.15), kTokenSize};
  }
  out << SquareKeyToken{KeyEquivalents::displayText(hotkey->key), primary,
                        SystemColors::withAlpha(palette.color(QPalette::Highlight), 0.2), kTokenSize};
  return out;
}

QSize HotkeyDisplayNew::sizeHint() const {
  const QList<SquareKeyToken> caps = tokens(m_hotkey, palette());
  qreal capsWidth = 0;
  for (const SquareKeyToken& t : caps) capsWidth += t.width(font());
  const int n = int(caps.size());
  // An unset binding still yields one cap, so n - 1 is never negative. One cap of 32 gives 12 + 32
  // + 0 + 8 + 14 = 66 wide.
  const int w = kHotkeyDisplayPadding * 2 + int(std::ceil(capsWidth)) + (n - 1) * kTokenSpacing + kLabelSpacing * 2 + kPencilWidth;
  return QSize(w, int(kTokenSize) + kHotkeyDisplayPadding * 2);
}

// Every cap and the pencil, never cut.
QSize HotkeyDisplayNew::minimumSizeHint() const { return sizeHint(); }

void HotkeyDisplayNew::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, so the one-pixel border drawn last covers whole pixels instead of blurring
  // across two.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(frame, 6, 6);
  p.fillPath(outline, palette().color(QPalette::Base));
  if (isDown()) p.fillPath(outline, SystemColors::withAlpha(palette().color(QPalette::WindowText), 0.06));

  const QList<SquareKeyToken> caps = tokens(m_hotkey, palette());
  qreal x = kHotkeyDisplayPadding;
  const qreal y = (height() - kTokenSize) / 2.0;
  p.save();
  p.setClipPath(outline);
  for (const SquareKeyToken& t : caps) {
    t.paint(p, QPointF(x, y));
    x += t.width(p.font()) + kTokenSpacing;
  }
  p.restore();

  // The pencil sits at the right end.
  const QPixmap pencil = Icons::pixmap(QStringLiteral("pencil"), 11, secondary(palette()), devicePixelRatioF());
  p.drawPixmap(QPointF(width() - kHotkeyDisplayPadding - kPencilWidth + (kPencilWidth - 11) / 2.0, (height() - 11) / 2.0), pencil);

  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(outline);
}

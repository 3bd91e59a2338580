/*
 * Provides fonts based on the application font, a set of self-painted widgets and two helpers for
 * text in labels and buttons. Setters store a value and call update(), adding updateGeometry()
 * where the size hint depends on it, so that layout and painting both follow. The button's size
 * hints and its paintEvent rest on the same measurements (sizeHint, symbolPart, linesFor), so a
 * change to one has to suit the others. Symbols come from Icons::pixmap at the widget's pixel
 * ratio, and spinner frames are kept in a per-thread cache.
 */
#include "ui/ChromeWidgets.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>
#include <unordered_map>

#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace ChromeFonts {
namespace {
// The installed colour emoji family, if any (fonts-noto-color-emoji).
QString colourEmojiFamily() {
  // The font list is searched once, on the first call, and the answer is kept even when it is
  // empty. A family with both "Emoji" and "Color" in its name wins at once; the first with "Emoji"
  // alone is held back as second choice.
  static const QString family = [] {
    QString found;
    for (const QString& f : QFontDatabase::families()) {
      if (!f.contains(QLatin1String("Emoji"), Qt::CaseInsensitive)) continue;
      if (f.contains(QLatin1String("Color"), Qt::CaseInsensitive)) return f;
      if (found.isEmpty()) found = f;
    }
    return found;
  }();
  return family;
}

// Works on whole code points, because characters above U+FFFF are two units in a QString. U+FE0F
// is the selector that asks for the emoji form: a heart U+2764 alone does not count, but followed
// by U+FE0F it does.
bool asksForEmoji(const QString& text) {
  for (const char32_t c : text.toStdU32String())
    if (c == 0xFE0F || c >= 0x1F000) return true;
  return false;
}
}  // namespace

QFont withEmoji(const QFont& font, const QString& text) {
  const QString emoji = colourEmojiFamily();
  if (emoji.isEmpty() || !asksForEmoji(text)) return font;
  QFont f = font;
  // The first family that has a glyph is used, so the emoji family stands ahead of the text font,
  // which may have a plain glyph for the same character.
  f.setFamilies(QStringList{emoji} + font.families() + QStringList{font.family()});
  return f;
}

QFont system(int pixelSize, QFont::Weight weight) {
  QFont f = QApplication::font();
  // Sized in pixels, so text keeps in step with the pixel paddings and icon sizes around it,
  // whatever point size the application font has.
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}
QFont body() { return system(13); }
QFont headline() { return system(13, QFont::DemiBold); }
QFont subheadline() { return system(12); }
QFont caption() { return system(11); }
QFont caption2() { return system(11); }
}  // namespace ChromeFonts

// MARK: ChromeButton

ChromeButton::ChromeButton(QWidget* parent)
    : QAbstractButton(parent), m_labelFont(ChromeFonts::body()), m_symbolFont(ChromeFonts::body()) {
  // Without a focus policy a click leaves the keyboard focus where it was, for example in a text
  // field.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_colors = {SystemColors::controlBackground(), SystemColors::label(), SystemColors::separator()};
}

void ChromeButton::setSymbol(const QString& symbol) {
  m_symbol = symbol;
  updateGeometry();
  update();
}

void ChromeButton::setColors(const ButtonColors& colors) {
  m_colors = colors;
  update();
}

void ChromeButton::setLabelFont(const QFont& font) {
  m_labelFont = font;
  updateGeometry();
  update();
}

void ChromeButton::setSymbolFont(const QFont& font) {
  m_symbolFont = font;
  updateGeometry();
  update();
}

// Paddings and spacing enter the size hint; the radius matters to painting alone.
void ChromeButton::setMetrics(int paddingH, int paddingV, double radius, int spacing) {
  m_paddingH = paddingH;
  m_paddingV = paddingV;
  m_radius = radius;
  m_spacing = spacing;
  updateGeometry();
  update();
}

namespace {
// A symbol is a square as high as a text line of its font, so its size is set through
// setSymbolFont.
int symbolSize(const QFont& f) { return QFontMetrics(f).height(); }
}  // namespace

QSize ChromeButton::sizeHint() const {
  int w = 0;
  int h = 0;
  if (!m_symbol.isEmpty()) {
    const int s = symbolSize(m_symbolFont);
    w += s;
    h = std::max(h, s);
  }
  if (!text().isEmpty()) {
    const QFontMetrics fm(m_labelFont);
    // The gap counts only when symbol and text are both there. A 16 wide symbol, a gap of 4, a
    // text of 50 and a horizontal padding of 8 give 16 + 4 + 50 + 16 = 86.
    if (w > 0) w += m_spacing;
    w += fm.horizontalAdvance(text());
    h = std::max(h, fm.height());
  }
  return {w + 2 * m_paddingH, h + 2 * m_paddingV};
}

void ChromeButton::setElidesText(bool on) {
  m_elidesText = on;
  // Preferred lets a layout squeeze the button below its hint, down to minimumSizeHint(); Fixed
  // would never let the text need shortening.
  setSizePolicy(on ? QSizePolicy::Preferred : QSizePolicy::Fixed, sizePolicy().verticalPolicy());
  updateGeometry();
  update();
}

void ChromeButton::setBreaksText(bool on) {
  m_breaksText = on;
  QSizePolicy policy(on ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Layouts ask heightForWidth() only when the policy carries this flag. setElidesText builds a
  // new policy without it, so where both are used this method must be called last.
  policy.setHeightForWidth(on);
  setSizePolicy(policy);
  updateGeometry();
  update();
}

int ChromeButton::symbolPart() const {
  if (m_symbol.isEmpty()) return 0;
  return symbolSize(m_symbolFont) + (text().isEmpty() ? 0 : m_spacing);
}

// Words gathered into lines no wider than the room the button leaves them.
QStringList ChromeButton::linesFor(int width) const {
  const QFontMetrics fm(m_labelFont);
  const int room = width - 2 * m_paddingH - symbolPart();
  // A text that fits, is empty or may not break comes back as one entry.
  if (!m_breaksText || text().isEmpty() || fm.horizontalAdvance(text()) <= room) return {text()};
  QStringList lines;
  for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    // Each word joins the last line if it still fits. With room for 60, a blank of 4 and words of
    // 30, 25 and 40, the first two share a line (59) and the third starts another. A word wider
    // than the room gets its own line uncut.
    if (!lines.isEmpty() && fm.horizontalAdvance(lines.last() + QLatin1Char(' ') + word) <= room)
      lines.last() += QLatin1Char(' ') + word;
    else
      lines << word;
  }
  return lines;
}

QStringList ChromeButton::shownLines() const { return linesFor(width()); }

int ChromeButton::heightForWidth(int width) const {
  const QStringList lines = linesFor(width);
  if (lines.size() <= 1) return sizeHint().height();
  const int text = int(lines.size()) * QFontMetrics(m_labelFont).height();
  // Several lines get the vertical padding once in all, not once above and once below: two lines
  // of 16 with a padding of 6 need 38, while a single line needs 28.
  return std::max(text, symbolPart() > 0 ? symbolSize(m_symbolFont) : 0) + m_paddingV;
}

QSize ChromeButton::minimumSizeHint() const {
  const QSize whole = sizeHint();
  // Breaking is tested before eliding and so wins when both are on. The widest word sets the
  // minimum, so that no word has to be cut.
  if (m_breaksText && !text().isEmpty()) {
    const QFontMetrics fm(m_labelFont);
    int widest = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
      widest = std::max(widest, fm.horizontalAdvance(word));
    return {2 * m_paddingH + symbolPart() + widest, whole.height()};
  }
  if (!m_elidesText || text().isEmpty()) return whole;
  // With a symbol to stand in for it, the text may vanish altogether; paintEvent then draws the
  // symbol alone.
  if (m_textMayGo && !m_symbol.isEmpty()) return {2 * m_paddingH + symbolSize(m_symbolFont), whole.height()};
  return {leastWidthWithText(), whole.height()};
}

void ChromeButton::setTextMayGo(bool on) {
  m_textMayGo = on;
  updateGeometry();
  update();
}

// The symbol, its gap and an ellipsis with a few characters.
int ChromeButton::leastWidthWithText() const {
  if (!m_elidesText || text().isEmpty()) return sizeHint().width();
  const QFontMetrics fm(m_labelFont);
  const int least = fm.horizontalAdvance(QStringLiteral("…")) + 4 * fm.averageCharWidth();
  // Only what the text has beyond the least is cut, so a short text never asks for more than the
  // hint. A text of 100 with a least of 38 gives up 62, and a hint of 140 becomes 78.
  const int cut = std::max(0, fm.horizontalAdvance(text()) - least);
  return sizeHint().width() - cut;
}

void ChromeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen stroke lies half on each side of its path, so the outline moves in by half the border
  // width or its outer half would be cut off.
  const QRectF r = QRectF(rect()).adjusted(m_borderWidth / 2, m_borderWidth / 2, -m_borderWidth / 2,
                                           -m_borderWidth / 2);
  QColor background = m_colors.background;
  if (isDown()) background = background.darker(112);
  p.setBrush(background);
  // NoPen has to be set explicitly, as a new painter starts with a solid pen and would outline a
  // borderless button.
  if (m_borderWidth > 0 && m_colors.border.alpha() > 0)
    p.setPen(QPen(m_colors.border, m_borderWidth));
  else
    p.setPen(Qt::NoPen);
  if (background.alpha() > 0 || p.pen().style() != Qt::NoPen) p.drawRoundedRect(r, m_radius, m_radius);

  // Too narrow for a shortened text: the symbol alone, in the middle.
  if (m_textMayGo && !m_symbol.isEmpty() && !text().isEmpty() && width() < leastWidthWithText()) {
    const int s = symbolSize(m_symbolFont);
    p.drawPixmap(QPointF((width() - s) / 2.0, (height() - s) / 2.0),
                 Icons::pixmap(m_symbol, s, m_colors.foreground, devicePixelRatioF()));
    return;
  }
  const QSize content = sizeHint() - QSize(2 * m_paddingH, 2 * m_paddingV);
  // Narrower than its content: the text is shortened, the rest keeps its place.
  const int overflow = std::max(0, content.width() - (width() - 2 * m_paddingH));
  // Centres the content, or what is left of it. At width 100 with a padding of 10 and content of
  // 120 the overflow is 40, and x comes to 10, exactly the left padding.
  double x = (width() - (content.width() - overflow)) / 2.0;
  const double cy = height() / 2.0;
  if (!m_symbol.isEmpty()) {
    const int s = symbolSize(m_symbolFont);
    const QPixmap pm = Icons::pixmap(m_symbol, s, m_colors.foreground, devicePixelRatioF());
    p.drawPixmap(QPointF(x, cy - s / 2.0), pm);
    x += s + (text().isEmpty() ? 0 : m_spacing);
  }
  if (const QStringList lines = shownLines(); lines.size() > 1) {
    // Broken at its blanks: the lines centred one under the other.
    p.setFont(m_labelFont);
    p.setPen(m_colors.foreground);
    const QFontMetrics fm(m_labelFont);
    const double left = m_paddingH + symbolPart(), room = width() - m_paddingH - left;
    // Starts half the block's height above the middle: two lines of 16 in a height of 40 begin at
    // 4.
    double y = cy - lines.size() * fm.height() / 2.0;
    for (const QString& line : lines) {
      p.drawText(QRectF(left, y, room, fm.height()), Qt::AlignCenter, line);
      y += fm.height();
    }
  } else if (!text().isEmpty()) {
    p.setFont(m_labelFont);
    p.setPen(m_colors.foreground);
    const QFontMetrics fm(m_labelFont);
    // Only an eliding button gives up the overflow; otherwise the text is drawn in full. The cut
    // falls in the middle, so both ends stay readable.
    const int room = fm.horizontalAdvance(text()) - (m_elidesText ? overflow : 0);
    const QString shown = room < fm.horizontalAdvance(text()) ? fm.elidedText(text(), Qt::ElideMiddle, room) : text();
    // drawText clips to its rectangle; the spare pixel protects the edge of the last glyph.
    p.drawText(QRectF(x, 0, room + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }
}

// MARK: ElidedLabel

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent), m_color(SystemColors::label()) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  // An unchanged text returns early and spares the layout another pass.
  if (text == m_text) return;
  m_text = text;
  // The tooltip carries the whole text, as the label may show just part of it.
  setToolTip(text);
  updateGeometry();
  update();
}

void ElidedLabel::setColor(const QColor& color) {
  m_color = color;
  update();
}

QString ElidedLabel::displayedText() const { return fontMetrics().elidedText(m_text, m_mode, width()); }

// A pixel below the line: some fonts put the underscore on the descent line
// itself, and at some sizes it rounds to just below the line's box.
QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  // Two spare pixels in the width keep a text from being elided at its own hint.
  return {fm.horizontalAdvance(m_text) + 2, fm.height() + 1};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm = fontMetrics();
  // A short text needs no more than its own width; a longer one may shrink to about a letter, the
  // ellipsis and a letter.
  return {std::min(fm.horizontalAdvance(m_text) + 2, fm.horizontalAdvance(QStringLiteral("M…M")) + 2),
          fm.height() + 1};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(m_color);
  p.setFont(font());
  // The line's own box, not clipped to it (the text is already elided to the width).
  const int lineHeight = fontMetrics().height();
  // At the hinted height, one pixel more than the line, the integer division gives 0, so the spare
  // pixel lies below the line. TextDontClip lets an underscore reach into it.
  p.drawText(QRect(0, (height() - lineHeight) / 2, width(), lineHeight),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, displayedText());
}

// MARK: Spinner

Spinner::Spinner(double scale, QWidget* parent) : QWidget(parent), m_scale(scale), m_timer(new QTimer(this)) {
  // Twelve steps of 80 ms make a full turn in just under a second.
  m_timer->setInterval(80);
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_step = (m_step + 1) % 12;
    update();
  });
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Spinner::sizeHint() const {
  const int s = qRound(20 * m_scale);
  return {s, s};
}

namespace {

void strokeSpinner(QPainter& p, const QPointF& centre, double side, int step, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(centre);
  const double inner = side * 0.25;
  const double outer = side * 0.48;
  // The stroke grows with the size but stays at least 1.5 wide: a side of 20 gives 1.8, a side of
  // 16 would give 1.44 and is raised.
  QPen pen(color, std::max(1.5, side * 0.09), Qt::SolidLine, Qt::RoundCap);
  for (int i = 0; i < 12; ++i) {
    // Steps since this stroke was the leading one; adding 12 keeps the remainder from going
    // negative. At step 3, stroke 3 has age 0 and full opacity, stroke 2 has age 1, and stroke 4
    // has age 11 and keeps 2/13 of it.
    const int age = (step - i + 12) % 12;
    QColor c = color;
    c.setAlphaF(color.alphaF() * (1.0 - age / 13.0));
    pen.setColor(c);
    p.setPen(pen);
    p.save();
    // Rotates from the upright position each time; the inner save and restore keep the angles from
    // adding up.
    p.rotate(i * 30.0);
    p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
    p.restore();
  }
  p.restore();
}

// Twelve antialiased strokes under a cell's rounded clip cost more than the
// cell's picture; a grid of loading cells redraws them ten times a second.
// Each frame is drawn once per size, colour and pixel ratio, then copied.
const QImage& spinnerFrame(double side, int step, const QColor& color, qreal dpr) {
  // Sizes and ratios are held as whole thousandths (a ratio of 1.25 as 1250), so tiny rounding
  // differences do not make separate frames.
  struct Key {
    int sideMilli, step;
    QRgb rgba;
    int dprMilli;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return qHashMulti(0, k.sideMilli, k.step, k.rgba, k.dprMilli);
    }
  };
  // One map per thread needs no lock, and QImage, unlike QPixmap, may be painted on outside the
  // GUI thread.
  thread_local std::unordered_map<Key, QImage, KeyHash> frames;
  const Key key{int(std::lround(side * 1000)), step, color.rgba(), int(std::lround(dpr * 1000))};
  if (auto it = frames.find(key); it != frames.end()) return it->second;
  // Bounds the memory: one size, colour and ratio takes up to 12 frames, so about 42 such sets
  // fit. Clearing destroys the images, so a returned reference must be used before the next call.
  if (frames.size() >= 512) frames.clear();
  // Rounded up so that a fractional size loses no edge: 16.5 at a ratio of 1.25 is 20.625 and gets
  // 21 pixels.
  const int pixels = int(std::ceil(side * dpr));
  QImage frame(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(dpr);
  frame.fill(Qt::transparent);
  {
    // The inner block ends this painter before the image is moved into the map.
    QPainter fp(&frame);
    strokeSpinner(fp, QPointF(pixels / dpr / 2, pixels / dpr / 2), side, step, color);
  }
  return frames.emplace(key, std::move(frame)).first->second;
}

}  // namespace

void Spinner::paintSpinner(QPainter& p, const QRectF& rect, int step, const QColor& color) {
  const double side = std::min(rect.width(), rect.height());
  // Brings any step into 0 to 11, negative ones too: -1 becomes 11 and 14 becomes 2. Equal
  // positions then share a cached frame.
  step = ((step % 12) + 12) % 12;
  // Turned or scaled painters draw the strokes themselves.
  if (side <= 0 || p.transform().type() > QTransform::TxTranslate) {
    strokeSpinner(p, rect.center(), side, step, color);
    return;
  }
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const QImage& frame = spinnerFrame(side, step, color, dpr);
  const QSizeF shown = QSizeF(frame.size()) / dpr;
  const QPointF at = rect.center() - QPointF(shown.width() / 2, shown.height() / 2);
  // A half-pixel position would blur the copied frame, so the corner is rounded: a frame 21 wide
  // centred on 50 would start at 39.5 and is drawn at 40.
  p.drawImage(QPointF(std::round(at.x()), std::round(at.y())), frame);
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintSpinner(p, QRectF(rect()), m_step, SystemColors::secondaryLabel());
}

// The timer runs only while the spinner is shown, so a hidden one causes no wakeups. The step is
// kept and the turn goes on from there.
void Spinner::showEvent(QShowEvent*) { m_timer->start(); }
void Spinner::hideEvent(QHideEvent*) { m_timer->stop(); }

// MARK: SymbolLabel

SymbolLabel::SymbolLabel(const QString& symbol, int size, const QColor& color, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_color(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The size is fixed here, so later changes of symbol or colour need a repaint but no new layout.
  setFixedSize(size, size);
}

void SymbolLabel::setSymbol(const QString& symbol) {
  m_symbol = symbol;
  update();
}

void SymbolLabel::setColor(const QColor& color) {
  m_color = color;
  update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, Icons::pixmap(m_symbol, m_size, m_color, devicePixelRatioF()));
}

RoundedPanel::RoundedPanel(const QColor& fill, double radius, QWidget* parent, int shadowOffset)
    : QWidget(parent), m_fill(fill), m_radius(radius), m_shadowOffset(shadowOffset) {}

void RoundedPanel::setFill(const QColor& fill) {
  m_fill = fill;
  update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int margin = m_shadowOffset > 0 ? 2 : 0;
  // Leaves room for the shadow inside the widget. With an offset of 3, a panel of 100 by 50 has
  // its card from 2 to 98 across and from 1 to 45 down; without a shadow the card fills the
  // widget.
  const QRectF card = QRectF(rect()).adjusted(margin, margin / 2.0, -margin, -margin - m_shadowOffset);
  // Three faint shapes, each a pixel larger all round, overlap into a soft edge that is darkest
  // near the card. The radius grows along with them to keep the corners parallel.
  for (int i = 1; m_shadowOffset > 0 && i <= 3; ++i) {
    QPainterPath shade;
    shade.addRoundedRect(card.translated(0, m_shadowOffset).adjusted(-i, -i, i, i), m_radius + i, m_radius + i);
    p.fillPath(shade, QColor(0, 0, 0, 4));
  }
  QPainterPath path;
  path.addRoundedRect(card, m_radius, m_radius);
  p.fillPath(path, m_fill);
}

// Buttons and menus read a single "&" as the mark of a shortcut letter and show "&&" as one: "R&D"
// becomes "R&&D" and appears as "R&D". Apply it once, as a second pass doubles the signs again.
QString mnemonicFree(const QString& text) {
  QString out = text;
  return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Left to itself a QLabel guesses the format, and a folder name that looks like markup would be
  // shown as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  return label;
}

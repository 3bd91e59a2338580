/*
 * Draws the two kinds of button used in the channel bar. A tile measures its glyph and caption for
 * the layout and repeats the same sums when painting, so the two must stay in step. Setters that
 * affect the height announce new geometry, while colour setters only repaint. The collapse control
 * instead keeps a fixed size and animates its opacity, so hiding it moves nothing around it.
 */
#include "flow/channels/views/ChannelBarWidgets.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVariantAnimation>

#include "ui/ChromeWidgets.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "ui/Icons.h"

namespace {
constexpr int kGlyphCaptionSpacing = 6;
constexpr double kTileRadius = 8;

QFont glyphFont(int pixelSize) { return ChromeFonts::system(pixelSize, QFont::DemiBold); }
}  // namespace

// Families are tried in order, so the platform's colour emoji font comes before the system font,
// which remains as the fallback.
QFont emojiFont(int pixelSize) {
  QFont f = glyphFont(pixelSize);
  f.setFamilies({QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"),
                 QStringLiteral("Segoe UI Emoji"), f.family()});
  return f;
}

// MARK: ChannelTile

ChannelTile::ChannelTile(QWidget* parent) : QAbstractButton(parent), m_foreground(SystemColors::label()) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(ChromeFonts::caption2());
  setAttribute(Qt::WA_Hover);
}

void ChannelTile::setGlyph(const QString& glyph, bool isEmoji, int pixelSize) {
  m_glyph = glyph;
  m_glyphIsEmoji = isEmoji;
  m_glyphSize = pixelSize;
  updateGeometry();
  update();
}

// Replaces the tooltip as well, which keeps a caption readable when painting cuts it short. A
// different tooltip has to be set afterwards.
void ChannelTile::setCaption(const QString& caption) {
  setText(caption);
  setToolTip(caption);
  updateGeometry();
}

void ChannelTile::setForeground(const QColor& color) {
  m_foreground = color;
  update();
}

void ChannelTile::setFill(const QColor& color) {
  m_fill = color;
  update();
}

void ChannelTile::setOutline(const QColor& color, double width) {
  m_outline = color;
  m_outlineWidth = width;
  update();
}

void ChannelTile::setVerticalPadding(int padding) {
  m_paddingV = padding;
  updateGeometry();
}

// An emoji takes the line height of its font, a symbol exactly its pixel size. A symbol whose
// pixmap turns out null still reserves its space.
int ChannelTile::glyphHeight() const {
  if (m_glyph.isEmpty()) return 0;
  return m_glyphIsEmoji ? QFontMetrics(emojiFont(m_glyphSize)).height() : m_glyphSize;
}

// The gap counts only when both parts are present. An 18-pixel symbol over a caption line of 13
// with padding 8 gives 18 + 6 + 13 + 16 = 53.
QSize ChannelTile::sizeHint() const {
  int h = glyphHeight();
  if (!text().isEmpty()) h += (h > 0 ? kGlyphCaptionSpacing : 0) + fontMetrics().height();
  return {68, h + 2 * m_paddingV};
}

QSize ChannelTile::minimumSizeHint() const { return {40, sizeHint().height()}; }

void ChannelTile::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ChannelTile::leaveEvent(QEvent* event) {
  m_hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ChannelTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is centred on the path, so moving in by half its width keeps the whole outline inside
  // the widget.
  const double inset = m_outlineWidth / 2;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  QColor fill = m_fill;
  // Darkening a transparent fill would show nothing, so such tiles get a faint wash of the label
  // colour on hover. The pressed fill below replaces either one.
  if (m_hovered && isEnabled()) fill = fill.alpha() > 0 ? fill.darker(104) : LabelColors::withOpacity(SystemColors::label(), 0.05);
  if (isDown()) fill = LabelColors::withOpacity(SystemColors::label(), 0.10);
  p.setBrush(fill);
  p.setPen(m_outlineWidth > 0 && m_outline.alpha() > 0 ? QPen(m_outline, m_outlineWidth) : QPen(Qt::NoPen));
  p.drawRoundedRect(box, kTileRadius, kTileRadius);

  const int gh = glyphHeight();
  const QFontMetrics captionMetrics = fontMetrics();
  const int contentHeight = gh + (text().isEmpty() ? 0 : (gh > 0 ? kGlyphCaptionSpacing : 0) + captionMetrics.height());
  // Centres glyph and caption as one block; y then moves down as each part is drawn.
  double y = (height() - contentHeight) / 2.0;
  if (gh > 0) {
    // Matches a digit, # or *, an optional variation selector and the enclosing keycap mark.
    // Static, so the pattern is compiled once.
    static const QRegularExpression keycap(QStringLiteral("^[0-9#*]\uFE0F?\u20E3$"));
    if (m_glyphIsEmoji && keycap.match(m_glyph).hasMatch()) {
      // Keycaps come apart in Qt's text shaping: draw the cap ourselves.
      const double side = m_glyphSize * 1.05;
      // For size 23 the cap is 24.15 wide with corners of 4.83, and its character is drawn at 16
      // pixels. Only the first character is drawn, without the combining marks.
      const QRectF cap((width() - side) / 2.0, y + (gh - side) / 2.0, side, side);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x5A, 0x8D, 0xD6));
      p.drawRoundedRect(cap, side * 0.2, side * 0.2);
      p.setFont(ChromeFonts::system(int(m_glyphSize * 0.7), QFont::Bold));
      p.setPen(Qt::white);
      p.drawText(cap, Qt::AlignCenter, m_glyph.left(1));
    } else if (m_glyphIsEmoji) {
      p.setFont(emojiFont(m_glyphSize));
      p.setPen(m_foreground);
      p.drawText(QRectF(0, y, width(), gh), Qt::AlignCenter, m_glyph);
    } else {
      const QPixmap pm = Icons::pixmap(m_glyph, m_glyphSize, m_foreground, devicePixelRatioF());
      if (!pm.isNull()) p.drawPixmap(QPointF((width() - m_glyphSize) / 2.0, y), pm);
    }
    y += gh + kGlyphCaptionSpacing;
  }
  if (!text().isEmpty()) {
    p.setFont(font());
    p.setPen(m_foreground);
    // Leaves at least 2 pixels free on either side of the centred caption.
    const QString shown = captionMetrics.elidedText(text(), Qt::ElideRight, width() - 4);
    p.drawText(QRectF(0, y, width(), captionMetrics.height()), Qt::AlignCenter, shown);
  }
}

// MARK: CollapseControl

CollapseControl::CollapseControl(QWidget* parent) : QAbstractButton(parent), m_fade(new QVariantAnimation(this)) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_fade->setDuration(150);
  m_fade->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_opacity = v.toDouble();
    update();
  });
}

// Clicks stop at once, before the fade ends: the mouse passes through and the button is disabled.
// Repeating the same state returns early, so a running fade is not restarted.
void CollapseControl::setConcealed(bool concealed) {
  if (concealed == m_concealed) return;
  m_concealed = concealed;
  setAttribute(Qt::WA_TransparentForMouseEvents, concealed);
  setEnabled(!concealed);
  m_fade->stop();
  // Starts from the opacity reached so far, so a reversal does not jump: turned back at 0.4, it
  // runs from 0.4 to 1.
  m_fade->setStartValue(m_opacity);
  m_fade->setEndValue(concealed ? 0.0 : 1.0);
  m_fade->start();
}

// Height 24: the 12-pixel chevron, 4 above and below, and 4 more.
QSize CollapseControl::sizeHint() const { return {68, 12 + 2 * 4 + 4}; }

void CollapseControl::paintEvent(QPaintEvent*) {
  if (m_opacity <= 0) return;
  QPainter p(this);
  p.setOpacity(m_opacity);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(isDown() ? LabelColors::withOpacity(SystemColors::label(), 0.08) : QColor(Qt::transparent));
  p.setPen(QPen(LabelColors::withOpacity(SystemColors::secondaryLabel(), 0.3), 1));
  p.drawRoundedRect(box, kTileRadius, kTileRadius);
  const int s = 12;
  const QPixmap pm = Icons::pixmap(QStringLiteral("chevron.left"), s, SystemColors::secondaryLabel(), devicePixelRatioF());
  p.drawPixmap(QPointF(8, (height() - s) / 2.0), pm);
}


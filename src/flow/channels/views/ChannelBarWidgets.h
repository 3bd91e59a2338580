#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

class QVariantAnimation;

// Emoji sequences (keycaps, flags, joined families) hold together only when a
// colour emoji font draws the whole sequence, digits included.
QFont emojiFont(int pixelSize);

// The tiles of the channel bar: a glyph (an emoji drawn as text, or a symbol
// of the icon table) above a caption, on an optional rounded fill and outline.
class ChannelTile : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ChannelTile(QWidget* parent = nullptr);

  // `glyph` is emoji text when `isEmoji`, else a symbol name (an unknown
  // symbol draws nothing). Sizes are pixel sizes of the system font.
  void setGlyph(const QString& glyph, bool isEmoji, int pixelSize);
  QString glyph() const { return m_glyph; }
  bool glyphIsEmoji() const { return m_glyphIsEmoji; }
  int glyphPixelSize() const { return m_glyphSize; }
  void setCaption(const QString& caption);
  void setForeground(const QColor& color);
  QColor foreground() const { return m_foreground; }
  void setFill(const QColor& color);
  QColor fill() const { return m_fill; }
  void setOutline(const QColor& color, double width);
  void setVerticalPadding(int padding);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  int glyphHeight() const;

  QString m_glyph;
  bool m_glyphIsEmoji = false;
  int m_glyphSize = 18;
  QColor m_foreground;
  QColor m_fill = Qt::transparent;
  QColor m_outline = Qt::transparent;
  double m_outlineWidth = 0;
  int m_paddingV = 8;
  bool m_hovered = false;
};

// The bar's top control: a chevron at the leading edge of an outlined strip.
// While the flow's top bar is hidden it fades out and takes no clicks, but
// keeps its place.
class CollapseControl : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CollapseControl(QWidget* parent = nullptr);
  void setConcealed(bool concealed);
  bool isConcealed() const { return m_concealed; }
  double opacity() const { return m_opacity; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool m_concealed = false;
  double m_opacity = 1.0;
  QVariantAnimation* m_fade;
};

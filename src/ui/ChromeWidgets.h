#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

// Text styles of the browse chrome (sizes in pixels, as the desktop draws them).
namespace ChromeFonts {
QFont body();
QFont headline();
QFont subheadline();
QFont caption();
QFont caption2();
QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
// `font` with the colour emoji font first where `text` asks for an emoji (a
// variation selector 16, or a character of the emoji planes): the text
// font's own plain glyph (a plain "❤") would be drawn in the pen's colour.
QFont withEmoji(const QFont& font, const QString& text);
}  // namespace ChromeFonts

// Background, foreground and border of a chrome button.
struct ButtonColors {
  QColor background;
  QColor foreground;
  QColor border;
};

// A flat button drawn as a rounded rectangle holding a symbol and/or a text
// (a plain-style button with its own label; no system button chrome).
class ChromeButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ChromeButton(QWidget* parent = nullptr);

  void setSymbol(const QString& symbol);
  QString symbol() const { return m_symbol; }
  void setColors(const ButtonColors& colors);
  ButtonColors colors() const { return m_colors; }
  void setLabelFont(const QFont& font);
  void setSymbolFont(const QFont& font);
  // Horizontal and vertical padding around the content, corner radius and
  // the gap between symbol and text.
  void setMetrics(int paddingH, int paddingV, double radius, int spacing = 8);
  void setBorderWidth(double width) { m_borderWidth = width; update(); }
  // The text is shortened in the middle when the button is given less than
  // its size hint; it may then narrow to its symbol and a few characters.
  void setElidesText(bool on);
  // With the above: given too little for even that, the text goes and the
  // symbol alone remains (the tool tip should then name it).
  void setTextMayGo(bool on);
  // The least width at which the text still shows, shortened as it may be.
  int leastWidthWithText() const;
  // Instead, the text breaks into lines at its blanks when the button is
  // given less than its size hint; a word is never shortened. The button
  // then grows down (heightForWidth), its vertical padding halved.
  void setBreaksText(bool on);
  // The text's lines as drawn at the current width.
  QStringList shownLines() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_symbol;
  ButtonColors m_colors;
  QFont m_labelFont;
  QFont m_symbolFont;
  int m_paddingH = 12;
  int m_paddingV = 8;
  double m_radius = 6;
  int m_spacing = 8;
  double m_borderWidth = 1;
  bool m_elidesText = false;
  bool m_breaksText = false;
  bool m_textMayGo = false;

  int symbolPart() const;  // the symbol and its gap before the text
  QStringList linesFor(int width) const;
};

// One line of text shortened in the middle when it does not fit.
class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return m_text; }
  void setColor(const QColor& color);
  void setElideMode(Qt::TextElideMode mode) { m_mode = mode; update(); }
  // The text as drawn at the current width.
  QString displayedText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_text;
  QColor m_color;
  Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

// An indeterminate progress indicator; turns only while shown.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(double scale = 1.0, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  static void paintSpinner(class QPainter& p, const QRectF& rect, int step, const QColor& color);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  double m_scale;
  int m_step = 0;
  QTimer* m_timer;
};

// A symbol drawn in one colour at a pixel size.
class SymbolLabel : public QWidget {
  Q_OBJECT
 public:
  SymbolLabel(const QString& symbol, int size, const QColor& color, QWidget* parent = nullptr);
  void setSymbol(const QString& symbol);
  void setColor(const QColor& color);
  QString symbol() const { return m_symbol; }
  QSize sizeHint() const override { return {m_size, m_size}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_symbol;
  int m_size;
  QColor m_color;
};

// A rounded panel filled with one colour, optionally with a soft shadow
// `shadowOffset` points down (the cards of the settings, console and panels).
class RoundedPanel : public QWidget {
 public:
  RoundedPanel(const QColor& fill, double radius, QWidget* parent = nullptr, int shadowOffset = 0);
  void setFill(const QColor& fill);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor m_fill;
  double m_radius;
  int m_shadowOffset;
};

// A plain-text label in one font and colour.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
// A name (a folder's, a roll's) as the text of a push button or a menu
// entry: each "&" shown as written, never taken for a keyboard mnemonic.
QString mnemonicFree(const QString& text);

/*
 * Stacks self-painted, checkable entries and thin dividers in a fixed-width column. The
 * constructor ends the column with a stretch, and addEntry and addDivider insert just before it,
 * so items appear in the order of the calls. The bar does not enforce a single checked entry; the
 * caller gets the button back and sets its state.
 */
#include "ui/SectionBar.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {

constexpr int kSectionBarWidth = 88;
constexpr int kSectionBarSpacing = 16;

class SectionBarEntry : public QAbstractButton {
 public:
  SectionBarEntry(const QString& symbol, const QString& title, int iconSide, QWidget* parent)
      : QAbstractButton(parent), m_symbol(symbol), m_iconSide(iconSide) {
    setText(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(ChromeFonts::caption2());
    // Icon side 24 and text height 14 give 8 + 24 + 6 + 14 + 8 = 60. paintEvent places the icon
    // and title with the same 8 and 6, so change them together.
    return {68, 8 + m_iconSide + 6 + fm.height() + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = isChecked() ? SystemColors::accent() : SystemColors::label();
    if (isChecked()) {
      QPainterPath field;
      field.addRoundedRect(QRectF(rect()), 8, 8);
      QColor tint = SystemColors::accent();
      tint.setAlphaF(0.12f);
      p.fillPath(field, tint);
    }
    // Rendered for the screen's pixel ratio, while the position below stays in logical pixels.
    const QPixmap icon = Icons::pixmap(m_symbol, m_iconSide, ink, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - m_iconSide) / 2.0, 8), icon);
    p.setPen(ink);
    p.setFont(ChromeFonts::caption2());
    const int textTop = 8 + m_iconSide + 6;
    p.drawText(QRect(0, textTop, width(), height() - textTop), Qt::AlignHCenter | Qt::AlignTop, text());
  }

 private:
  QString m_symbol;
  int m_iconSide;
};

}  // namespace

SectionBar::SectionBar(int iconSide, QWidget* parent)
    : RoundedPanel(SystemColors::windowBackground(), 12, parent, 2), m_iconSide(iconSide) {
  setFixedWidth(kSectionBarWidth);
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(10, 10, 10, 10);
  m_column->setSpacing(kSectionBarSpacing);
  m_column->addStretch(1);
}

QAbstractButton* SectionBar::addEntry(const QString& symbol, const QString& title) {
  auto* entry = new SectionBarEntry(symbol, title, m_iconSide, this);
  // count() - 1 is the index of the closing stretch, which stays last.
  m_column->insertWidget(m_column->count() - 1, entry);
  return entry;
}

void SectionBar::addDivider() {
  auto* line = new QWidget(this);
  line->setFixedHeight(1);
  // A plain child widget paints its Window colour only with this set.
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, SystemColors::separator());
  line->setPalette(pal);
  // 4 points above and below the line instead of the entries' spacing.
  const int at = m_column->count() - 1;
  m_column->insertSpacing(at, 4 - kSectionBarSpacing + 4);
  // The spacer just inserted took index `at`, so the line goes after it; the stretch ends at `at`
  // + 3, still last.
  m_column->insertWidget(at + 1, line);
  m_column->insertSpacing(at + 2, 4 - kSectionBarSpacing + 4);
}

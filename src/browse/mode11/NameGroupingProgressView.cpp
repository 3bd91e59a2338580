/*
 * Draws a progress card from values pushed in through `setValues`, with two timed parts of its
 * own. An animation moves `m_drawnFraction` towards the given progress, and a timer refreshes the
 * elapsed time while the card is shown. Both end in a repaint, where `placement` works out the
 * text positions from the current strings. The start time is copied when the card is shown, so
 * `setValues` has to supply it before that for the clock to run.
 */
#include "browse/mode11/NameGroupingProgressView.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

namespace {
constexpr int kNameGroupingProgressPadding = 24;
constexpr int kGap = 20;
constexpr int kBarHeight = 8;
constexpr int kGroupingRowGap = 8;
constexpr int kFigureGap = 16;
constexpr double kGroupingCornerRadius = 12;

QFont font(int pointSize, QFont::Weight weight, bool monospaced = false) {
  QFont f;
  if (monospaced) f = QFont(QStringLiteral("monospace"));
  f.setStyleHint(monospaced ? QFont::Monospace : QFont::SansSerif);
  f.setPointSize(pointSize);
  f.setWeight(weight);
  return f;
}
QFont titleFont() { return font(18, QFont::DemiBold); }
QFont percentFont() { return font(16, QFont::Medium); }
QFont countsFont() { return font(14, QFont::Normal); }
QFont clockFont() { return font(12, QFont::Normal, true); }

QColor white(double opacity) {
  QColor c(Qt::white);
  c.setAlphaF(float(opacity));
  return c;
}

// Rounded up to whole pixels. `sizeHint` and `placement` both measure with this, which keeps the
// fixed height and the drawn rows in agreement.
int lineHeight(const QFont& f) { return int(std::ceil(QFontMetricsF(f).height())); }
}  // namespace

NameGroupingProgressView::NameGroupingProgressView(QWidget* parent)
    : QWidget(parent), m_timer(new QTimer(this)), m_bar(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedWidth(kWidth);
  // The height is fixed once, from the fonts as they measure at construction; the values set later
  // do not change it.
  setFixedHeight(sizeHint().height());
  m_timer->setInterval(100);
  connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
  // As long as one clock interval, so the bar glides between updates without falling far behind
  // the figure.
  m_bar->setDuration(100);
  m_bar->setEasingCurve(QEasingCurve::Linear);
  connect(m_bar, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_drawnFraction = v.toDouble();
    update();
  });
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 128));
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 10);
  setGraphicsEffect(shadow);
}

void NameGroupingProgressView::setValues(double progress, int currentCount, int totalCount,
                                         const std::optional<QDateTime>& startTime, const QString& title) {
  // The new run starts from the fraction on screen, so an update in mid-glide does not make the
  // bar jump. With the same progress a running glide is left to finish. A value that is not finite
  // sends the bar to 0, in line with the 0% of `percentText`.
  if (progress != m_progress) {
    m_bar->stop();
    m_bar->setStartValue(m_drawnFraction);
    m_bar->setEndValue(std::isfinite(progress) ? progress : 0.0);
    m_bar->start();
  }
  m_progress = progress;
  m_currentCount = currentCount;
  m_totalCount = totalCount;
  m_startTime = startTime;  // the clock keeps the start it took when shown
  m_title = title;
  update();
}

bool NameGroupingProgressView::isClockRunning() const { return m_timer->isActive(); }

QString NameGroupingProgressView::percentText(double progress) {
  if (!std::isfinite(progress)) return QStringLiteral("0%");
  // Truncated toward zero, as the figure counts what is done.
  const double percent = std::trunc(progress * 100);
  // Keeps the cast below within the integer's range and the text short: a progress of 2e7 would be
  // 2e9 percent and shows 0%. Values over 1 are not capped, so 1.3 reads 130%.
  if (std::abs(percent) > 1e9) return QStringLiteral("0%");
  return QString::number(qlonglong(percent)) + QLatin1Char('%');
}

QString NameGroupingProgressView::countsText(int currentCount, int totalCount) {
  return QStringLiteral("%1 / %2").arg(currentCount).arg(totalCount);
}

// Two digits are a minimum width, so 3725 seconds gives 62:05. A value that is not finite shows
// 00:00.
QString NameGroupingProgressView::clockText(double seconds) {
  const qlonglong whole = std::isfinite(seconds) ? qlonglong(std::trunc(seconds)) : 0;
  return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

// Adds up the same rows and gaps, in the same order, as `placement` walks down: 104 pixels of
// fixed space plus three line heights. A change to one has to be made in the other.
QSize NameGroupingProgressView::sizeHint() const {
  const int h = kNameGroupingProgressPadding + lineHeight(titleFont()) + kGap + kBarHeight + kGap +
                std::max(lineHeight(percentFont()), lineHeight(countsFont())) + kGroupingRowGap + lineHeight(clockFont()) +
                kNameGroupingProgressPadding;
  return QSize(kWidth, h);
}

void NameGroupingProgressView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-pixel border on whole pixels and inside the widget.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(card, kGroupingCornerRadius, kGroupingCornerRadius);
  p.fillPath(shape, QColor(0, 0, 0, int(0.75 * 255)));
  p.setPen(QPen(white(0.2), 1));
  p.drawPath(shape);

  const Placement at = placement();
  const double contentWidth = width() - 2 * kNameGroupingProgressPadding;
  p.setFont(titleFont());
  p.setPen(Qt::white);
  p.drawText(at.title, Qt::AlignCenter, m_title);

  QPainterPath track;
  // The corner radius of 4 is half the bar's height, which gives it round ends.
  track.addRoundedRect(QRectF(kNameGroupingProgressPadding, at.barTop, contentWidth, kBarHeight), 4, 4);
  p.fillPath(track, white(0.2));
  // The bar follows the figure as given; it is only kept inside the card.
  const double fillWidth = std::clamp(contentWidth * m_drawnFraction, 0.0, contentWidth);
  if (fillWidth > 0) {
    QPainterPath fill;
    fill.addRoundedRect(QRectF(kNameGroupingProgressPadding, at.barTop, fillWidth, kBarHeight), 4, 4);
    p.fillPath(fill, Qt::white);
  }

  p.setFont(percentFont());
  p.setPen(Qt::white);
  p.drawText(at.percent, Qt::AlignCenter, percentText(m_progress));
  p.setFont(countsFont());
  p.setPen(white(0.8));
  p.drawText(at.counts, Qt::AlignCenter, countsText(m_currentCount, m_totalCount));

  p.setFont(clockFont());
  p.setPen(white(0.7));
  p.drawText(at.clock, Qt::AlignCenter, clockText(m_currentElapsedTime));
}

// Every line centred in the card, as the stacks centre them; the bar spans
// the content's width.
NameGroupingProgressView::Placement NameGroupingProgressView::placement() const {
  Placement at;
  const double contentWidth = width() - 2 * kNameGroupingProgressPadding;
  const double middle = width() / 2.0;
  // A text wider than the content gets the content's width, so a long title cannot push its
  // rectangle past the padding.
  const auto centred = [&](double w, double top, double h) {
    w = std::min(w, contentWidth);
    return QRectF(middle - w / 2, top, w, h);
  };
  double y = kNameGroupingProgressPadding;
  const int titleH = lineHeight(titleFont());
  // The extra pixel gives the measured width some slack when the text is drawn.
  at.title = centred(QFontMetricsF(titleFont()).horizontalAdvance(m_title) + 1, y, titleH);
  y += titleH + kGap;
  at.barTop = y;
  y += kBarHeight + kGap;
  const int rowH = std::max(lineHeight(percentFont()), lineHeight(countsFont()));
  const double percentW = QFontMetricsF(percentFont()).horizontalAdvance(percentText(m_progress)) + 1;
  const double countsW = QFontMetricsF(countsFont()).horizontalAdvance(countsText(m_currentCount, m_totalCount)) + 1;
  // Percentage and counts are centred as one group. With widths 40 and 60 the row is 116 wide and
  // starts at 102, so the counts start at 158 and get 60. If the row is capped, the counts lose
  // the width, down to 0 at the least.
  const QRectF row = centred(percentW + kFigureGap + countsW, y, rowH);
  at.percent = QRectF(row.left(), y, percentW, rowH);
  at.counts = QRectF(row.left() + percentW + kFigureGap, y, std::max(0.0, row.width() - percentW - kFigureGap), rowH);
  y += rowH + kGroupingRowGap;
  at.clock = centred(QFontMetricsF(clockFont()).horizontalAdvance(clockText(m_currentElapsedTime)) + 1, y,
                     lineHeight(clockFont()));
  return at;
}

void NameGroupingProgressView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  startClock();
}

void NameGroupingProgressView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stopClock();
}

void NameGroupingProgressView::startClock() {
  stopClock();
  // A start time given while the card is shown takes effect at the next showing.
  m_clockStart = m_startTime;
  if (!m_clockStart) return;  // no clock: it keeps what it shows
  // Run once at once, so the first paint does not show an old time until the timer fires.
  tick();
  m_timer->start();
}

// The last elapsed time is kept, and stays readable while the card is hidden.
void NameGroupingProgressView::stopClock() { m_timer->stop(); }

void NameGroupingProgressView::tick() {
  if (!m_clockStart) return;
  // Measured from the start each time, not added up per tick, so late or missed ticks do not make
  // the clock drift.
  m_currentElapsedTime = double(m_clockStart->msecsTo(QDateTime::currentDateTime())) / 1000.0;
  update();
}

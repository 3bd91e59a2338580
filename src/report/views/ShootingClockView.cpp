/*
 * Shows when a shoot took place, as a dial with the covered sector or a calendar sign, with
 * captions below. The functions in the namespace do the time and angle arithmetic without any
 * widget state. The widget stores just the three values given to setShoot and derives the rest
 * while painting, so a caption such as "3天前" follows the current time at each repaint. paintEvent
 * settles the caption size first and gives the face what height remains.
 */
#include "report/views/ShootingClockView.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>
#include <cmath>
#include <algorithm>

#include "core/LabelColors.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace ShootingClock {

// 720 minutes make one turn, and the quarter turn taken off moves zero from 3 to 12 o'clock. 15:00
// gives 180 / 720 of a turn, π/2 - π/2 = 0, which points right.
double angle(int hour, int minute) {
  const int t = (hour % 12) * 60 + minute;
  return double(t) / 720.0 * 2 * M_PI - M_PI / 2;
}

double angle(const QDateTime& instant) {
  const QTime t = instant.toLocalTime().time();
  return angle(t.hour(), t.minute());
}

// 90 minutes are 1.5 of 12 hours, so π/4. The cap keeps a longer shoot from sweeping past the full
// circle.
double sweep(qint64 durationMinutes) {
  if (durationMinutes <= 0) return 0;
  return std::min(double(durationMinutes) / 60.0, 12.0) / 12.0 * 2 * M_PI;
}

// The limit of 72 hours itself still gets the dial. So does a duration of zero, which leaves a
// dial without a sector.
bool showsClock(qint64 durationMinutes) { return durationMinutes <= kMaxClockMinutes; }

QPainterPath sectorPath(QPointF centre, double startAngle, double radius, double sweep) {
  QPainterPath path(centre);
  path.lineTo(centre + radius * QPointF(std::cos(startAngle), std::sin(startAngle)));
  // arcTo counts degrees counter-clockwise on screen; ours grow clockwise.
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // Both angles change sign for that reason: start 0 with sweep π/2 becomes 0 and -90 degrees, the
  // quarter from 3 to 6 o'clock.
  path.arcTo(box, -qRadiansToDegrees(startAngle), -qRadiansToDegrees(sweep));
  path.lineTo(centre);
  path.closeSubpath();
  return path;
}

// Only times of day appear, so a shoot past midnight reads like 22:00-01:30.
QString timeRangeText(const QDateTime& start, const QDateTime& end) {
  const auto hm = [](const QDateTime& d) { return d.toLocalTime().toString(QStringLiteral("HH:mm")); };
  return QStringLiteral("🕙") + hm(start) + QLatin1Char('-') + hm(end);
}

// Counts dates, not spans of 24 hours: Monday 23:00 to Friday 01:00 is 74 hours, yet touches five
// dates and gives "5天".
QString durationText(const QDateTime& start, const QDateTime& end) {
  const qint64 d = start.toLocalTime().date().daysTo(end.toLocalTime().date());
  return QString::number(d + 1) + QStringLiteral("天");
}

namespace {
// Whole days elapsed from `from` to `to`, truncated towards zero.
qint64 wholeDays(const QDateTime& from, const QDateTime& to) {
  const QDateTime a = from.toLocalTime();
  const QDateTime b = to.toLocalTime();
  // daysTo counts the midnights crossed, so the next two lines take back a last day that is not
  // complete. Monday 20:00 to Wednesday 08:00 gives 2, but two days on is Wednesday 20:00, too
  // late, so the result is 1.
  qint64 d = a.date().daysTo(b.date());
  if (d > 0 && a.addDays(d) > b) --d;
  if (d < 0 && a.addDays(d) < b) ++d;
  return d;
}
}  // namespace

QString dateText(const QDateTime& start, const QDateTime& end, const QDateTime& now) {
  const qint64 n = wholeDays(start, now);
  // Measured from the start of the shoot, not its end; 14 full days still count as recent.
  if (n <= 14) return QString::number(n) + QStringLiteral("天前");
  const QDateTime s = start.toLocalTime(), e = end.toLocalTime(), t = now.toLocalTime();
  // The current year counts too: a shoot within last December, looked at in February, is shown
  // with its years.
  const bool oneYear = s.date().year() == e.date().year() && e.date().year() == t.date().year();
  const QString format = oneYear ? QStringLiteral("MM-dd") : QStringLiteral("yyyy-MM-dd");
  return s.toString(format) + QStringLiteral(" to ") + e.toString(format);
}

QStringList captionLines(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end,
                         qint64 durationMinutes, const QDateTime& now) {
  if (!start || durationMinutes < 1) return {};
  const QDateTime last = end ? *end : start->addSecs(durationMinutes * 60);
  // paintEvent picks the face by the same test, so the time range goes with the dial and the
  // number of days with the calendar sign.
  return {showsClock(durationMinutes) ? timeRangeText(*start, last) : durationText(*start, last),
          dateText(*start, last, now)};
}

}  // namespace ShootingClock

namespace {
constexpr int kCaptionGap = 8;  // face to captions
constexpr int kLineGap = 2;

QColor clockGray(double opacity) { return LabelColors::withOpacity(LabelColors::gray(), opacity); }
QColor clockBlue(double opacity) { return LabelColors::withOpacity(LabelColors::blue(), opacity); }
}  // namespace

ShootingClockView::ShootingClockView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ShootingClockView::setShoot(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end,
                                 qint64 durationMinutes) {
  m_start = start;
  m_end = end;
  m_minutes = durationMinutes;
  update();
}

QStringList ShootingClockView::captionLines() const {
  return ShootingClock::captionLines(m_start, m_end, m_minutes, QDateTime::currentDateTime());
}

// Allows for the full face and one row for each of the two captions at the largest size; captions
// that wrap make paintEvent shrink text or face instead.
QSize ShootingClockView::sizeHint() const {
  const int line = QFontMetrics(ChromeFonts::system(12)).height();
  return {160, int(std::ceil(ShootingClock::kFace)) + kCaptionGap + 2 * line + kLineGap};
}

// The height may go down to nothing, since paintEvent scales the face to the room left.
QSize ShootingClockView::minimumSizeHint() const { return {int(std::ceil(ShootingClock::kFace)), 0}; }

// Draws at the nominal size only; paintEvent scales the painter. Ticks and hub come after the
// sector so that they stay visible on top of it.
void ShootingClockView::paintFace(QPainter& p, QPointF origin) const {
  using namespace ShootingClock;
  const QPointF c = origin + QPointF(kCentre, kCentre);
  // The ring's stroke is centred on the inscribed circle of the face frame.
  p.setPen(QPen(clockGray(0.3), 3));
  p.setBrush(Qt::NoBrush);
  // Radius 39.3 plus half the stroke of 3 ends at 40.8, the edge of the frame.
  p.drawEllipse(c, kFace / 2 - 1.5, kFace / 2 - 1.5);
  if (m_start && m_minutes > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(clockBlue(0.6));
    p.drawPath(sectorPath(c, angle(*m_start), kRadius, sweep(m_minutes)));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(clockGray(0.5));
  for (int i = 0; i < 12; ++i) {
    p.save();
    p.translate(c);
    p.rotate(qRadiansToDegrees(2 * M_PI * i / 12));
    // Drawn at 12 o'clock in the turned coordinates, from 32.8 to 40.8 off the centre, so the
    // outer end meets the frame. The restore keeps the turns from adding up.
    p.drawRect(QRectF(-1, -(kRadius - 2) - 4, 2, 8));
    p.restore();
  }
  p.setBrush(clockBlue(1));
  p.drawEllipse(c, 4, 4);
}

void ShootingClockView::paintCalendar(QPainter& p, const QRectF& frame) const {
  // 50 where the face has its full size, less in a smaller one.
  const int side = std::max(1, int(std::floor(std::min(50.0, 50.0 * frame.width() / ShootingClock::kFace))));
  const QPixmap pm = Icons::pixmap(QStringLiteral("calendar"), side, clockBlue(0.6), devicePixelRatioF());
  p.drawPixmap(QPointF(frame.center().x() - side / 2.0, frame.center().y() - side / 2.0), pm);
}

// The captions in rows no wider than the view: a line that does not fit
// breaks at a blank (a date range after "to"), else anywhere, never cut.
QStringList ShootingClockView::captionRows(const QFont& font) const {
  QStringList rows;
  for (const QString& line : captionLines()) {
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each row needs its width set before the next is created, as that decides where the next
    // begins. createLine returns an invalid line once the text is used up.
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
      row.setLineWidth(std::max(1, width()));
      rows << line.mid(row.textStart(), row.textLength()).trimmed();
    }
    layout.endLayout();
  }
  return rows;
}

void ShootingClockView::paintEvent(QPaintEvent*) {
  using namespace ShootingClock;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The captions keep their size while their rows fit under the face; in a
  // card too low for them they shrink a little, and then the face gives way
  // (drawn smaller, never cut): the captions are read whole.
  QFont font;
  QStringList rows;
  double textHeight = 0;
  // Wraps anew at each size, since smaller text may need fewer rows. If nothing fits, font, rows
  // and textHeight keep the values of the last pass, size 9.
  for (int px = 12; px >= 9; --px) {
    font = ChromeFonts::system(px);
    rows = captionRows(font);
    const int line = QFontMetrics(font).height();
    // Two rows with a line height of 15 take 8 + 30 + 2 = 40, so the full face needs a view at
    // least 121.6 high.
    textHeight = rows.isEmpty() ? 0 : kCaptionGap + rows.size() * line + (rows.size() - 1) * kLineGap;
    if (kFace + textHeight <= height()) break;
  }
  const QFontMetrics fm(font);
  // In a view 100 high and 160 wide with 40 of text, the face gets 60. Text taller than the view
  // leaves 0, and no face is drawn.
  const double side = std::clamp(std::min(height() - textHeight, double(width())), 0.0, kFace);
  // Face and captions are centred together in the cell.
  const double top = std::max(0.0, (height() - side - textHeight) / 2);
  const QRectF face((width() - side) / 2, top, side, side);
  if (side > 0 && showsClock(m_minutes)) {
    p.save();
    p.translate(face.topLeft());
    p.scale(side / kFace, side / kFace);
    paintFace(p, QPointF(0, 0));
    p.restore();
  } else if (side > 0) {
    paintCalendar(p, face);
  }
  p.setFont(font);
  p.setPen(SystemColors::secondaryLabel());
  // Must step by the same gaps and line height that went into textHeight, or the block is no
  // longer centred.
  double y = face.bottom() + kCaptionGap;
  for (const QString& row : rows) {
    p.drawText(QRectF(0, y, width(), fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, row);
    y += fm.height() + kLineGap;
  }
}

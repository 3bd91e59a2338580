#pragma once
#include <QDateTime>
#include <QPainterPath>
#include <QPointF>
#include <QStringList>
#include <QWidget>
#include <optional>

// The dial's arithmetic, kept apart from the painting so it can be checked.
// Angles are radians from the positive x axis towards the positive y axis of
// a y-down view: growing angles turn clockwise, -π/2 points to 12 o'clock.
namespace ShootingClock {

constexpr double kFace = 81.6;  // face frame, points
constexpr double kCentre = 40.8;
constexpr double kRadius = 38.8;
// Longer shoots get a calendar sign instead of a 12-hour dial.
constexpr qint64 kMaxClockMinutes = 4320;

// The dial angle of a local time of day; seconds are ignored, 13:00 = 01:00.
double angle(int hour, int minute);
double angle(const QDateTime& instant);  // in the current time zone
// The sector a shoot covers: 12 hours or more is a full disc.
double sweep(qint64 durationMinutes);
bool showsClock(qint64 durationMinutes);

// Centre, out along startAngle, clockwise around by sweep, back.
QPainterPath sectorPath(QPointF centre, double startAngle, double radius, double sweep);

// "🕙09:05-10:35".
QString timeRangeText(const QDateTime& start, const QDateTime& end);
// Calendar days the shoot touches, both ends counted: "5天".
QString durationText(const QDateTime& start, const QDateTime& end);
// "3天前" for the last two weeks, else "MM-dd to MM-dd" (years shown unless
// start, end and now share one).
QString dateText(const QDateTime& start, const QDateTime& end, const QDateTime& now);

// The two caption lines, empty without a start or without a duration. An
// absent end is the start plus the duration.
QStringList captionLines(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end,
                         qint64 durationMinutes, const QDateTime& now);

}  // namespace ShootingClock

// When the shoot took place: a 12-hour dial with the covered sector (or a
// calendar sign for a shoot over three days) and two caption lines.
class ShootingClockView : public QWidget {
  Q_OBJECT
 public:
  explicit ShootingClockView(QWidget* parent = nullptr);

  void setShoot(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end, qint64 durationMinutes);

  std::optional<QDateTime> start() const { return m_start; }
  std::optional<QDateTime> end() const { return m_end; }
  qint64 durationMinutes() const { return m_minutes; }
  // The captions as last drawn (or as they would be drawn now).
  QStringList captionLines() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList captionRows(const QFont& font) const;
  void paintFace(class QPainter& p, QPointF origin) const;
  void paintCalendar(class QPainter& p, const QRectF& frame) const;

  std::optional<QDateTime> m_start;
  std::optional<QDateTime> m_end;
  qint64 m_minutes = 0;
};

// The shooting clock's dial arithmetic and caption texts.
#include <gtest/gtest.h>

#include <QTimeZone>
#include <QtMath>

#include "TestSupport.h"
#include "report/views/ShootingClockView.h"

namespace {
// Both parts are in local time, which is what a QDateTime made without a time zone holds, and
// seconds are zero.
QDateTime at(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); }
// A point on the dial at `angle`, `r` from the centre.
QPointF onDial(QPointF c, double angle, double r) { return c + r * QPointF(std::cos(angle), std::sin(angle)); }
}  // namespace

// Angles are radians with 0 at three o'clock, growing clockwise because y points down on the
// screen. Twelve hours make a turn: 09:05 is minute 545 of 720, so 545 / 720 * 2π - π/2, a little
// past the π of nine o'clock. Afternoon hours fold onto the morning's, 13:00 onto 01:00.
TEST(ShootingClock, AngleOfATimeOfDay) {
  struct Case {
    int h, m;
    double angle;
  };
  const double up = -M_PI / 2;
  const std::vector<Case> cases = {
      {0, 0, up},       {12, 0, up},     {3, 0, 0},      {15, 0, 0},          {6, 0, M_PI / 2},
      {18, 0, M_PI / 2}, {9, 0, M_PI},    {9, 5, 545.0 / 720 * 2 * M_PI + up}, {13, 0, ShootingClock::angle(1, 0)},
      {23, 59, 719.0 / 720 * 2 * M_PI + up}};
  for (const auto& c : cases) EXPECT_NEAR(ShootingClock::angle(c.h, c.m), c.angle, 1e-9) << c.h << ":" << c.m;
  // Seconds do not move the hand; the instant is read in local time.
  EXPECT_DOUBLE_EQ(ShootingClock::angle(QDateTime(QDate(2025, 3, 5), QTime(9, 5, 59))), ShootingClock::angle(9, 5));
  // The expected angle is worked out through toLocalTime, so the test holds in whatever zone it
  // runs; the minute is taken from there too, since some zones are off by a part of an hour.
  const QDateTime utc = QDateTime(QDate(2025, 3, 5), QTime(9, 5), Qt::UTC);
  const QTime local = utc.toLocalTime().time();
  EXPECT_DOUBLE_EQ(ShootingClock::angle(utc), ShootingClock::angle(local.hour(), local.minute()));
}

// A sweep of 720 minutes is one full turn, so 90 minutes give 90 / 720 * 2π = π/4. Negative
// durations are held at 0 and longer ones at 2π. The face stays up to and including 4320 minutes,
// three days; one minute more brings the calendar.
TEST(ShootingClock, SweepAndFaceOrCalendar) {
  struct Case {
    qint64 minutes;
    double sweep;
    bool clock;
  };
  const std::vector<Case> cases = {{-5, 0, true},         {0, 0, true},          {90, M_PI / 4, true},
                                   {360, M_PI, true},     {720, 2 * M_PI, true}, {4320, 2 * M_PI, true},
                                   {4321, 2 * M_PI, false}, {6240, 2 * M_PI, false}};
  for (const auto& c : cases) {
    EXPECT_NEAR(ShootingClock::sweep(c.minutes), c.sweep, 1e-9) << c.minutes;
    EXPECT_EQ(ShootingClock::showsClock(c.minutes), c.clock) << c.minutes;
  }
}

// The probes sit in the middle of the quarters, far from the edges, so rounding cannot decide
// them. QPainterPath counts arc degrees counter-clockwise, so a lost sign would fill the quarter
// of 10:30 instead of that of 01:30.
TEST(ShootingClock, SectorTurnsClockwiseFromItsStart) {
  const QPointF c(40.8, 40.8);
  // 12:00 for three hours: the upper right quarter, nothing else.
  const QPainterPath quarter = ShootingClock::sectorPath(c, -M_PI / 2, 38.8, M_PI / 2);
  EXPECT_TRUE(quarter.contains(onDial(c, -M_PI / 4, 30)));     // 01:30
  EXPECT_FALSE(quarter.contains(onDial(c, -3 * M_PI / 4, 30)));  // 10:30
  EXPECT_FALSE(quarter.contains(onDial(c, M_PI / 4, 30)));     // 04:30
  EXPECT_FALSE(quarter.contains(onDial(c, -M_PI / 4, 39.5)));  // outside the radius
  // 09:05 for 90 minutes ends at 10:35.
  const double a0 = ShootingClock::angle(9, 5);
  const QPainterPath shoot = ShootingClock::sectorPath(c, a0, 38.8, ShootingClock::sweep(90));
  EXPECT_TRUE(shoot.contains(onDial(c, ShootingClock::angle(9, 50), 20)));
  EXPECT_FALSE(shoot.contains(onDial(c, ShootingClock::angle(10, 50), 20)));
  EXPECT_FALSE(shoot.contains(onDial(c, ShootingClock::angle(8, 50), 20)));
  // The path ends back at the centre, as a wedge closed by its radii does.
  EXPECT_NEAR(shoot.currentPosition().x(), c.x(), 1e-6);
}

// A missing start or a zero duration gives no lines. Long shoots count calendar days with both
// ends: 3 to 7 January is 7 - 3 + 1 = 5, and 7 back to 4 January is -3 + 1 = -2.
TEST(ShootingClock, CaptionTexts) {
  const QDateTime now = at(2026, 12, 14, 12, 0);
  struct Case {
    const char* what;
    std::optional<QDateTime> start, end;
    qint64 minutes;
    QStringList lines;
  };
  const std::vector<Case> cases = {
      {"a morning", at(2026, 12, 11, 9, 5), at(2026, 12, 11, 10, 35), 90, {"🕙09:05-10:35", "3天前"}},
      {"end absent: start plus duration", at(2026, 12, 13, 22, 30), std::nullopt, 120, {"🕙22:30-00:30", "0天前"}},
      {"4320 minutes still a clock", at(2026, 12, 1, 8, 0), at(2026, 12, 4, 8, 0), 4320, {"🕙08:00-08:00", "13天前"}},
      {"long shoot: calendar days", at(2026, 1, 3, 10, 0), at(2026, 1, 7, 18, 0), 6240, {"5天", "01-03 to 01-07"}},
      {"end before start", at(2026, 1, 7, 10, 0), at(2026, 1, 4, 18, 0), 5000, {"-2天", "01-07 to 01-04"}},
      {"twenty days ago this year", at(2026, 11, 24, 9, 0), at(2026, 11, 24, 11, 0), 120,
       {"🕙09:00-11:00", "11-24 to 11-24"}},
      {"an earlier year", at(2025, 12, 31, 23, 0), at(2026, 1, 1, 1, 0), 120,
       {"🕙23:00-01:00", "2025-12-31 to 2026-01-01"}},
      {"a start in the future", at(2026, 12, 17, 13, 0), at(2026, 12, 17, 14, 0), 60, {"🕙13:00-14:00", "-3天前"}},
      {"no start", std::nullopt, at(2026, 12, 11, 10, 35), 90, {}},
      {"no duration", at(2026, 12, 11, 9, 5), at(2026, 12, 11, 9, 5), 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShootingClock::captionLines(c.start, c.end, c.minutes, now), c.lines) << c.what;
  // Less than a full day back is 0 days, though the date changed.
  EXPECT_EQ(ShootingClock::dateText(at(2026, 12, 13, 23, 0), at(2026, 12, 13, 23, 30), at(2026, 12, 14, 1, 0)),
            "0天前");
  // Noon to noon is exactly 14 days and still counted; the next case, 15 days and an hour back,
  // turns into a date range.
  EXPECT_EQ(ShootingClock::dateText(at(2026, 11, 30, 12, 0), at(2026, 11, 30, 13, 0), now), "14天前");
  EXPECT_EQ(ShootingClock::dateText(at(2026, 11, 29, 11, 0), at(2026, 11, 30, 13, 0), now), "11-29 to 11-30");
}

TEST(ShootingClock, ViewShowsTheCaptionsOfItsShoot) {
  ShootingClockView view;
  view.resize(view.sizeHint());
  EXPECT_TRUE(view.captionLines().isEmpty());
  // The view is given no current time, so the start is set relative to now; the extra minute keeps
  // it off the edge of two full days.
  const QDateTime start = QDateTime::currentDateTime().addDays(-2).addSecs(-60);
  view.setShoot(start, start.addSecs(90 * 60), 90);
  ASSERT_EQ(view.captionLines().size(), 2);
  EXPECT_TRUE(view.captionLines()[0].startsWith("🕙"));
  EXPECT_EQ(view.captionLines()[1], "2天前");
  const QImage shot = view.grab().toImage();
  EXPECT_FALSE(shot.isNull());
}

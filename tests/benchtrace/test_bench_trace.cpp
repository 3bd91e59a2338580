// The trace lines the held-key benchmark on the real window reads
// (bench/window/bench_window.py parses exactly this form).
#include <gtest/gtest.h>
#include <time.h>

#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <new>

#include "AllowBlocking.h"
#include "core/BenchTrace.h"
#include "platform/Log.h"

namespace {

struct CapturedLog {
  QStringList lines;
  CapturedLog() {
    Log::setSink([this](const QString& line) { lines << line; });
  }
  ~CapturedLog() { Log::setSink({}); }
};

double monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The event of a line ("in-view 3", "thumbnail IMG_1.JPG"), checking that
// its stamp lies on the monotonic clock between `from` and `to`.
QString eventOf(const QString& line, double from, double to) {
  static const QRegularExpression form(QStringLiteral("^BENCH-TRACE (\\d+\\.\\d) ((?:in-view|thumbnail|owed) .+)$"));
  const auto m = form.match(line);
  if (!m.hasMatch()) return QStringLiteral("malformed: ") + line;
  const double stamp = m.captured(1).toDouble();
  if (stamp < from - 0.1 || stamp > to + 0.1) return QStringLiteral("stamp off the monotonic clock: ") + line;
  return m.captured(2);
}

}  // namespace

TEST(BenchTrace, LogsTheCellsEachGridBringsIntoViewAndEachThumbnailDecode) {
  qputenv("QEL_BENCH_TRACE", "1");  // read once, at the first call
  ASSERT_TRUE(BenchTrace::enabled());
  const auto a = QStringLiteral("IMG_1.JPG"), b = QStringLiteral("IMG_2.JPG"), c = QStringLiteral("IMG_3.JPG"),
             d = QStringLiteral("IMG_4.JPG");
  QObject other;
  // Storage a new grid can take at the address of one that went.
  alignas(QObject) unsigned char place[sizeof(QObject)];
  QObject* grid = new (place) QObject;

  struct Step {
    const char* what;
    std::function<void()> run;
    QString event;  // empty: no line
  };
  const std::vector<Step> steps = {
      {"first view", [&] { BenchTrace::cellsInView(grid, {a, b, c}); }, QStringLiteral("in-view 3")},
      {"scrolled by one", [&] { BenchTrace::cellsInView(grid, {b, c, d}); }, QStringLiteral("in-view 1")},
      {"nothing new", [&] { BenchTrace::cellsInView(grid, {b, c, d}); }, {}},
      {"another grid's own view", [&] { BenchTrace::cellsInView(&other, {a, b}); }, QStringLiteral("in-view 2")},
      {"a cell scrolled back", [&] { BenchTrace::cellsInView(grid, {a, b}); }, QStringLiteral("in-view 1")},
      {"a new grid where the old one was",
       [&] {
         grid->~QObject();
         grid = new (place) QObject;
         BenchTrace::cellsInView(grid, {a, b});
       },
       QStringLiteral("in-view 2")},
      {"cells owed", [&] { BenchTrace::cellsOwed(grid, 3); }, QStringLiteral("owed 3")},
      {"as many owed", [&] { BenchTrace::cellsOwed(grid, 3); }, {}},
      {"another grid owes its own", [&] { BenchTrace::cellsOwed(&other, 3); }, QStringLiteral("owed 3")},
      {"every picture made", [&] { BenchTrace::cellsOwed(grid, 0); }, QStringLiteral("owed 0")},
      {"a decode", [&] { BenchTrace::thumbnailDecoded(QStringLiteral("/photos/day one/IMG_7.JPG")); },
       QStringLiteral("thumbnail IMG_7.JPG")},
  };
  for (const Step& step : steps) {
    CapturedLog log;
    const double from = monotonicMs();
    step.run();
    const double to = monotonicMs();
    if (step.event.isEmpty()) {
      EXPECT_TRUE(log.lines.isEmpty()) << step.what << ": " << log.lines.join('|').toStdString();
      continue;
    }
    ASSERT_EQ(log.lines.size(), 1) << step.what;
    EXPECT_EQ(eventOf(log.lines.first(), from, to), step.event) << step.what;
  }
  grid->~QObject();
}

// The selected picture's decode: its worker's processor time and its wait
// for a processor, in the form the benchmark reads.
TEST(BenchTrace, LogsWhatTheSelectedPicturesDecodeCostItsWorker) {
  qputenv("QEL_BENCH_TRACE", "1");
  ASSERT_TRUE(BenchTrace::enabled());
  // The decode's lane reads its own times (/proc); this thread stands in for it.
  ScopedAllowBlockingForTesting allow;
  const BenchTrace::ThreadTimes begin = BenchTrace::threadTimes();
  timespec cpu{};
  double spent = 0;
  for (const double start = [&] {
         clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
         return cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6;
       }();
       spent < 20;) {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    spent = cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6 - start;
  }
  CapturedLog log;
  BenchTrace::previewTimes(QStringLiteral("/photos/day one/IMG_7.JPG"), begin);
  ASSERT_EQ(log.lines.size(), 1);
  static const QRegularExpression form(
      QStringLiteral("^BENCH-TRACE \\d+\\.\\d preview-times IMG_7\\.JPG cpu (\\d+\\.\\d) wait (\\d+\\.\\d)$"));
  const auto m = form.match(log.lines.first());
  ASSERT_TRUE(m.hasMatch()) << log.lines.first().toStdString();
  EXPECT_GE(m.captured(1).toDouble(), 19.9);
  EXPECT_GE(m.captured(2).toDouble(), 0.0);
}

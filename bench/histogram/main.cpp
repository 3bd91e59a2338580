// The basic histogram (v01a: decode at most 1024 pixels on the long side,
// orientation, conversion, count) against `djpeg -scale 1/4` of the same
// 24 MP JPEG: the decode every reduced view of such a file needs at least.
// One thread each, warm page cache, every file timed three times of each.
//
//   bench_histogram --dir DIR [--count 10] [--runs 3]
//
// Per file the medians of both and their ratio; then the medians over the
// files, ending with one line on standard error
//   RESULT <v01a ms> <djpeg ms> <ratio>
// The histogram's own timing lines go to standard output.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cstdio>

#include "../support/BenchSupport.h"
#include "analysis/histogram/HistogramAlgorithms.h"
#include "platform/Log.h"

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

QString stringOption(const QStringList& args, const QString& name) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

void readWhole(const QString& path) {
  QFile f(path);
  if (f.open(QIODevice::ReadOnly))
    while (!f.read(1 << 20).isEmpty()) {
    }
}

// Seconds of one stage from the last "PERF-HISTOGRAM-v01a:" line.
double stage(const QString& line, const QString& name) {
  const QRegularExpression re(name + QStringLiteral(R"(=(\d+\.\d+)s)"));
  const auto m = re.match(line);
  return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir sandbox;
  BenchSupport::usePrivateHome(sandbox);
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString dir = stringOption(args, QStringLiteral("--dir"));
  const int count = option(args, QStringLiteral("--count"), 10);
  const int runs = option(args, QStringLiteral("--runs"), 3);
  if (dir.isEmpty()) {
    std::fprintf(stderr, "usage: bench_histogram --dir DIR [--count 10] [--runs 3]\n");
    return 2;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("djpeg")).isEmpty()) {
    std::fprintf(stderr, "djpeg not found (apt-get install libjpeg-turbo-progs)\n");
    return 1;
  }
  QStringList files;
  for (const QString& name : QDir(dir).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG")}, QDir::Files,
                                                 QDir::Name))
    if (files.size() < count) files << QDir(dir).filePath(name);
  if (files.isEmpty()) {
    std::fprintf(stderr, "no JPEG files in %s\n", qPrintable(dir));
    return 1;
  }
  QThreadPool::globalInstance()->setMaxThreadCount(1);  // Qt's own helpers stay on one thread too

  QString lastLine;
  Log::setSink([&](const QString& line) {
    if (line.startsWith(QLatin1String("PERF-HISTOGRAM-v01a: "))) lastLine = line;
  });

  QList<double> ours, floors, ratios, imgs, draws, loops;
  std::fprintf(stderr, "%-16s %8s %8s %6s   %s\n", "file", "v01a ms", "djpeg ms", "ratio", "stages (median run)");
  for (const QString& file : files) {
    readWhole(file);
    computeHistogramV01a(file, 100);  // warm-up: libraries, tables, page cache
    QList<double> a, d;
    QList<QString> lines;
    for (int k = 0; k < runs; ++k) {
      QElapsedTimer t;
      t.start();
      const auto data = computeHistogramV01a(file, 100);
      a << t.nsecsElapsed() / 1e6;
      lines << lastLine;
      if (!data) {
        std::fprintf(stderr, "%s: no histogram\n", qPrintable(file));
        return 1;
      }
      d << BenchSupport::djpegQuarterMs(file);
    }
    const double mine = BenchSupport::medianOf(a);
    const double floor = BenchSupport::medianOf(d);
    const QString mid = lines[int(a.indexOf(mine) >= 0 ? a.indexOf(mine) : 0)];
    ours << mine;
    floors << floor;
    ratios << mine / floor;
    imgs << stage(mid, QStringLiteral("img")) * 1e3;
    draws << (stage(mid, QStringLiteral("ctx")) + stage(mid, QStringLiteral("draw"))) * 1e3;
    loops << stage(mid, QStringLiteral("loop")) * 1e3;
    std::fprintf(stderr, "%-16s %8.1f %8.1f %6.2f   img %.1f, ctx+draw %.1f, loop %.1f ms\n",
                 qPrintable(QFileInfo(file).fileName()), mine, floor, mine / floor, imgs.last(), draws.last(),
                 loops.last());
  }
  const double mine = BenchSupport::medianOf(ours);
  const double floor = BenchSupport::medianOf(floors);
  std::fprintf(stderr, "median over %d files x %d runs: v01a %.1f ms (img %.1f, ctx+draw %.1f, loop %.1f), "
                       "djpeg -scale 1/4 %.1f ms, ratio %.2f (median of ratios %.2f)\n",
               int(files.size()), runs, mine, BenchSupport::medianOf(imgs), BenchSupport::medianOf(draws),
               BenchSupport::medianOf(loops), floor, mine / floor, BenchSupport::medianOf(ratios));
  std::fprintf(stderr, "RESULT %.1f %.1f %.2f\n", mine, floor, mine / floor);
  return 0;
}

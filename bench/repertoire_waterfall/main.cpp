// The repertoire item page's favourite PNG waterfall over a bundle of 2,000
// fav PNGs, offscreen in a 1280x800 window: the time from setPngFiles to the
// first screen painted with every visible thumbnail, against vipsthumbnail
// on exactly those files with as many processes as the thumbnail service
// decodes at once; the time until every size is known; scrolling page by
// page to the end with every page's thumbnails painted; and the peak memory.
//
//   bench_repertoire_waterfall generate ROOT [--count 2000] [--distinct 300] [--sources PHOTOS]
//   bench_repertoire_waterfall run ROOT/bundle [--runs 3] [--vips PATH] [--no-scroll] [--shot PNG]
//
// "generate" writes camera-like PNGs (real photos, 1200-1600 px on the long
// side, portrait and landscape mixed, light sensor noise) and the bundle
// folder of fav PNGs named "fav-yyyyMMdd-HHmmss-SSS.png", hard links to them;
// files already there are kept.
// "run" reads every file once first, so both sides start from a warm page
// cache; the thumbnail cache is emptied before each of our runs.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QColorSpace>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "../support/BenchSupport.h"
#include "repertoire/FavPNGThumbnails.h"
#include "repertoire/views/FavPNGWaterfallView.h"
#include "services/images/ThumbnailCache.h"

using BenchSupport::medianOf;
using BenchSupport::spinUntil;

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

QString stringOption(const QStringList& args, const QString& name, const QString& fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

QString favName(int i) {
  // One favourite every 37 s and a bit, like a session's picks.
  const QDateTime base(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
  const QDateTime t = base.addMSecs(qint64(i) * 37123);
  return QStringLiteral("fav-") + t.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QStringLiteral(".png");
}

// ROOT/sources holds `distinct` PNGs; ROOT/bundle the `count` fav PNGs, hard
// links to them in turn: each fav PNG is a file of its own to read and
// decode, and the disk holds only the distinct ones.
int generate(const QString& root, const QStringList& args) {
  const int count = option(args, "--count", 2000);
  const int distinct = std::clamp(option(args, "--distinct", 300), 1, count);
  const QString sources = stringOption(args, "--sources", "/usr/share/doc/opencv-doc/examples/data");
  const QString srcDir = root + "/sources", dir = root + "/bundle";
  QDir().mkpath(srcDir);
  QDir().mkpath(dir);
  QList<QImage> photos;
  for (const QFileInfo& f : QDir(sources).entryInfoList({"*.jpg", "*.png"}, QDir::Files, QDir::Name)) {
    if (f.size() < 50 * 1024) continue;  // drawings and icons are not photos
    QImage img(f.filePath());
    if (!img.isNull() && std::min(img.width(), img.height()) >= 200) photos << img.convertToFormat(QImage::Format_RGB32);
  }
  if (photos.isEmpty()) {
    std::fprintf(stderr, "no photos in %s (scripts/setup.sh installs opencv-doc)\n", qPrintable(sources));
    return 1;
  }
  auto sourceName = [&](int k) { return srcDir + QStringLiteral("/src-%1.png").arg(k, 5, 10, QChar('0')); };
  QList<int> missing;
  for (int k = 0; k < distinct; ++k)
    if (!QFileInfo::exists(sourceName(k))) missing << k;
  std::atomic<int> done{0};
  QtConcurrent::blockingMap(missing, [&](int k) {
    QRandomGenerator rng{quint32(k * 7919 + 1)};
    const int longSide = 1200 + int(rng.bounded(401));
    const bool portrait = k % 3 == 1;
    const double ratio = (k % 5 == 0) ? 4.0 / 3.0 : 3.0 / 2.0;
    const int shortSide = int(std::lround(longSide / ratio));
    const QSize size = portrait ? QSize(shortSide, longSide) : QSize(longSide, shortSide);
    QImage img = photos[k % photos.size()].scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    img = img.copy((img.width() - size.width()) / 2, (img.height() - size.height()) / 2, size.width(), size.height());
    for (int y = 0; y < img.height(); ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) {
        const quint32 r = rng.generate();
        // A couple of levels either way: the grain that keeps a photo PNG
        // from compressing like a drawing.
        auto n = [&](int shift) { return int((r >> shift) & 0x7) - 3; };
        const QRgb v = line[x];
        line[x] = qRgb(std::clamp(qRed(v) + n(0), 0, 255), std::clamp(qGreen(v) + n(8), 0, 255),
                       std::clamp(qBlue(v) + n(16), 0, 255));
      }
    }
    QImage out = img.convertToFormat(QImage::Format_RGB888);
    out.setColorSpace(QColorSpace());  // the samples carry a broken profile
    QImageWriter w(sourceName(k), "png");
    w.write(out);
    const int n = ++done;
    if (n % 50 == 0) std::fprintf(stderr, "  %d/%d PNGs\n", n, int(missing.size()));
  });
  for (int i = 0; i < count; ++i) {
    const QString link = dir + "/" + favName(i);
    if (!QFileInfo::exists(link) && ::link(QFile::encodeName(sourceName(i % distinct)).constData(),
                                           QFile::encodeName(link).constData()) != 0) {
      std::fprintf(stderr, "cannot link %s\n", qPrintable(link));
      return 1;
    }
  }
  qint64 bytes = 0;
  for (const QFileInfo& f : QDir(srcDir).entryInfoList({"src-*.png"}, QDir::Files)) bytes += f.size();
  std::printf("%d fav PNGs in %s, %d distinct (%.0f MB on disk)\n", count, qPrintable(dir), distinct,
              bytes / 1048576.0);
  return 0;
}

struct FirstScreen {
  double ms = 0;
  double sizesMs = 0;  // until every picture's size is known
  QStringList visible;
};

std::unique_ptr<FavPNGWaterfallView> makeView() {
  auto view = std::make_unique<FavPNGWaterfallView>(210, 8);
  view->resize(1280, 800);
  view->show();
  spinUntil([&] { return view->isVisible(); }, 2000);
  QApplication::processEvents();
  return view;
}

FirstScreen firstScreen(FavPNGWaterfallView& view, const QStringList& files) {
  bool painted = false;
  double paintedMs = 0, sizesMs = 0;
  QElapsedTimer t;
  QObject::connect(&view, &FavPNGWaterfallView::visibleThumbnailsComplete, &view, [&] {
    painted = true;
    paintedMs = t.nsecsElapsed() / 1e6;
  });
  const auto sized = QObject::connect(&view.thumbnails(), &FavPNGThumbnails::headersChanged, &view, [&] {
    if (sizesMs == 0 && view.thumbnails().headersComplete()) sizesMs = t.nsecsElapsed() / 1e6;
  });
  t.start();
  view.setPngFiles(files);
  if (!spinUntil([&] { return painted && sizesMs > 0; }, 60000)) std::fprintf(stderr, "first screen timed out\n");
  QObject::disconnect(sized);
  FirstScreen r{paintedMs, sizesMs, {}};
  for (int i : view.visibleItems()) r.visible << files[i];
  return r;
}

double vipsRun(const QString& vips, const QStringList& files, int processes, const QString& outDir, bool* ok) {
  const int perProcess = std::max<int>(1, int((files.size() + processes - 1) / processes));
  QProcess xargs;
  xargs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer t;
  t.start();
  xargs.start("xargs", {"-0", "-P", QString::number(processes), "-n", QString::number(perProcess), vips, "-s",
                        "210x", "-o", outDir + "/%s.jpg"});
  xargs.write(files.join(QChar(0)).toUtf8());
  xargs.closeWriteChannel();
  xargs.waitForFinished(-1);
  *ok = xargs.exitStatus() == QProcess::NormalExit && xargs.exitCode() == 0;
  return t.nsecsElapsed() / 1e6;
}

int run(const QString& dir, const QStringList& args) {
  const int runs = std::max(1, option(args, "--runs", 3));
  const QString vips = stringOption(args, "--vips", QStandardPaths::findExecutable("vipsthumbnail"));
  const bool scroll = !args.contains("--no-scroll");
  QStringList files;
  // Newest first, as the item page lists them.
  for (const QString& name : QDir(dir).entryList({"fav-*.png"}, QDir::Files, QDir::Name | QDir::Reversed))
    files << dir + "/" + name;
  if (files.isEmpty()) {
    std::fprintf(stderr, "no fav PNGs in %s (run \"generate\" first)\n", qPrintable(dir));
    return 1;
  }
  qint64 bytes = 0;
  for (const QString& f : files) {
    QFile file(f);
    if (file.open(QIODevice::ReadOnly)) bytes += file.readAll().size();  // warm page cache
  }

  QList<double> ours, sizes;
  QStringList visible;
  int threads = 0;
  for (int r = 0; r < runs; ++r) {
    ThumbnailCache::shared().removeAll();
    auto view = makeView();
    threads = FavPNGThumbnails::concurrentDecodes();
    const FirstScreen f = firstScreen(*view, files);
    ours << f.ms;
    sizes << f.sizesMs;
    if (visible.isEmpty()) {
      visible = f.visible;
      const QString shot = stringOption(args, "--shot", QString());
      if (!shot.isEmpty()) view->grab().save(shot);
    }
  }
  const double firstPeak = peakRssMb();
  // Coming back to the list: a new waterfall, the thumbnails still cached.
  QList<double> again;
  for (int r = 0; r < runs; ++r) {
    auto view = makeView();
    again << firstScreen(*view, files).ms;
  }

  QList<double> vipsTimes;
  bool vipsOk = !vips.isEmpty();
  if (vipsOk) {
    QTemporaryDir out;
    for (int r = 0; r < runs && vipsOk; ++r) vipsTimes << vipsRun(vips, visible, threads, out.path(), &vipsOk);
  }

  double scrollMs = 0;
  int steps = 0;
  if (scroll) {
    ThumbnailCache::shared().removeAll();
    auto view = makeView();
    firstScreen(*view, files);
    QScrollBar* bar = view->verticalScrollBar();
    QElapsedTimer t;
    t.start();
    while (bar->value() < bar->maximum()) {
      bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
      ++steps;
      spinUntil([&] { return view->visibleThumbnailsLoaded(); }, 60000);
      view->viewport()->repaint();
    }
    scrollMs = t.nsecsElapsed() / 1e6;
  }

  auto list = [](const QList<double>& v) {
    QStringList s;
    for (double x : v) s << QString::number(x, 'f', 0);
    return s.join(' ');
  };
  const double oursMs = medianOf(ours);
  const double vipsMs = medianOf(vipsTimes);
  std::printf("fav PNG waterfall: %d PNGs (%.0f MB) in %s\n", int(files.size()), bytes / 1048576.0, qPrintable(dir));
  std::printf("window 1280x800 offscreen, page cache warm, thumbnail cache emptied per run, %d decodes at once\n",
              threads);
  std::printf("%-44s %10s   %s\n", "measure", "median ms", "runs");
  std::printf("%-44s %10.0f   %s\n", qPrintable(QString("first screen, %1 visible items").arg(visible.size())),
              oursMs, qPrintable(list(ours)));
  if (!vipsTimes.isEmpty() && vipsOk)
    std::printf("%-44s %10.0f   %s\n",
                qPrintable(QString("vipsthumbnail -s 210x, same files, -P %1").arg(threads)), vipsMs,
                qPrintable(list(vipsTimes)));
  else
    std::printf("%-44s %10s\n", "vipsthumbnail", "not run");
  if (vipsMs > 0) std::printf("%-44s %10.2f   (goal <= 2)\n", "ratio first screen / vipsthumbnail", oursMs / vipsMs);
  std::printf("%-44s %10.0f   %s\n", "first screen again, thumbnails cached", medianOf(again),
              qPrintable(list(again)));
  std::printf("%-44s %10.0f   %s\n", "all sizes known (from setPngFiles)", medianOf(sizes), qPrintable(list(sizes)));
  if (scroll)
    std::printf("%-44s %10.0f   (%d pages, %.1f ms a page)\n", "scroll to the end, every page painted", scrollMs,
                steps, steps ? scrollMs / steps : 0.0);
  std::printf("%-44s %10.0f MB (thumbnail cache bound %lld MB)\n", "peak RSS after first screens", firstPeak,
              ThumbnailCache::shared().capacityBytes() / 1048576);
  if (scroll) std::printf("%-44s %10.0f MB\n", "peak RSS after scrolling", peakRssMb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir sandbox;
  BenchSupport::usePrivateHome(sandbox);
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 2 || (args[0] != "generate" && args[0] != "run")) {
    std::fprintf(stderr,
                 "usage: bench_repertoire_waterfall generate ROOT [--count N] [--distinct N] [--sources PHOTOS]\n"
                 "       bench_repertoire_waterfall run ROOT/bundle [--runs 3] [--vips PATH] [--no-scroll] [--shot PNG]\n");
    return 2;
  }
  return args[0] == "generate" ? generate(args[1], args) : run(args[1], args);
}

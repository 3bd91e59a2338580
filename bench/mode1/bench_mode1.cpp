// Browse mode 1 on a large folder, offscreen: how long until the grid is
// painted with its visible thumbnails, how long 100 selection moves take,
// how far the preview lags behind a held arrow key, and the peak memory.
//
//   bench_mode1 [--count 5000] [--size 1600x1067] [--dir DIR] [--width 1400] [--height 900] [--generate-only]
//               [--camera SOURCES] [--preview 1620x1080]
//
// --camera makes camera-like files instead: real photos from the folder
// SOURCES upscaled to --size (use 6000x4000) with sensor-like noise, JPEG
// quality 92, so that they weigh and decode like a camera's 8-10 MB files
// (smooth generated pictures decode several times faster and hide the cost).
// It also times one scaled preview decode and the same decode by the peer
// command (vipsthumbnail, shrink-on-load, one at a time like one preview).
// With --preview the camera-like files also carry the camera's own preview
// of that size (an MP index and a second JPEG), as camera JPEGs do. After the
// held key, the last picture's file is decoded once by `djpeg -scale 1/4`
// (the floor the other modes' benchmark compares with).
//
// DIR keeps the generated JPEGs between runs (made when it holds fewer than
// --count); without it they go to a temporary folder. Generate them in a run
// of their own (--generate-only) so that the peak memory is the browser's.
// Settings and caches go to a temporary HOME, never the real one. The figures
// go to standard error; the application's own log lines stay on standard
// output.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "../support/BenchSupport.h"
#include "../support/CameraPictures.h"
#include "state/QELModeState.h"
#include "browse/mode1/BrowseAreaView1.h"
#include "browse/mode1/ImageThumbnailView1.h"
#include "browse/mode1/PreviewAreaView1.h"
#include "browse/mode1/QELMode1View.h"
#include "platform/UserDefaults.h"
#include "services/images/PreviewDecoder.h"
#include "services/images/PreviewPreloadService.h"
#include "services/images/ThumbnailCache.h"
#include "platform/Allocator.h"

using BenchSupport::medianOf;
using BenchSupport::peakMegabytes;
using BenchSupport::spinUntil;

namespace {

using BenchPictures::countJpegs;
using BenchPictures::fileName;

void generate(const QString& dir, int count, QSize size) {
  QList<int> numbers;
  for (int i = 1; i <= count; ++i)
    if (!QFileInfo::exists(QDir(dir).filePath(fileName(i)))) numbers << i;
  QtConcurrent::blockingMap(numbers, [&](int i) {
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor::fromHsv((i * 37) % 360, 150, 220));
    g.setColorAt(1, QColor::fromHsv((i * 37 + 90) % 360, 120, 120));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(size.height() / 4);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, QString::number(i));
    p.end();
    QImageWriter w(QDir(dir).filePath(fileName(i)), "jpeg");
    w.setQuality(85);
    w.write(img);
  });
}

}  // namespace

int main(int argc, char** argv) {
  Allocator::tuneForPictures();  // as the app does, before any thread
  // A private home for settings and caches.
  QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/qel-bench-XXXXXX"));
  BenchSupport::usePrivateHome(sandbox);
  QApplication app(argc, argv);

  int count = 5000;
  QSize imageSize(1600, 1067);
  QSize windowSize(1400, 900);
  QString dir;
  QString cameraSources;
  QSize cameraPreview;
  const QStringList args = app.arguments();
  const bool generateOnly = args.contains(QStringLiteral("--generate-only"));
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--count") count = args[++i].toInt();
    else if (args[i] == "--dir") dir = args[++i];
    else if (args[i] == "--camera") cameraSources = args[++i];
    else if (args[i] == "--size") {
      const QStringList p = args[++i].split('x');
      if (p.size() == 2) imageSize = QSize(p[0].toInt(), p[1].toInt());
    } else if (args[i] == "--preview") {
      const QStringList p = args[++i].split('x');
      if (p.size() == 2) cameraPreview = QSize(p[0].toInt(), p[1].toInt());
    } else if (args[i] == "--width") windowSize.setWidth(args[++i].toInt());
    else if (args[i] == "--height") windowSize.setHeight(args[++i].toInt());
  }
  QTemporaryDir scratch;
  if (dir.isEmpty()) dir = scratch.path();
  QDir().mkpath(dir);
  dir = QFileInfo(dir).absoluteFilePath();

  if (countJpegs(dir) < count) {
    std::fprintf(stderr, "generating %d JPEGs of %dx%d in %s\n", count, imageSize.width(), imageSize.height(),
                 qPrintable(dir));
    QElapsedTimer g;
    g.start();
    if (cameraSources.isEmpty())
      generate(dir, count, imageSize);
    else
      BenchPictures::generateCamera(dir, count, imageSize, cameraSources, cameraPreview);
    std::fprintf(stderr, "  generated the folder in %.1f s\n", g.elapsed() / 1000.0);
  }
  if (generateOnly) return 0;
  std::fprintf(stderr, "mode 1 benchmark: %d JPEGs of %dx%d in %s, window %dx%d\n", count, imageSize.width(),
               imageSize.height(), qPrintable(dir), windowSize.width(), windowSize.height());
  std::fflush(stderr);

  UserDefaults::standard().set(QStringLiteral("QEL_HasRequestedPermissions"), true);
  QELModeState state;
  bool fullScreen = false;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new QELMode1View(Binding<bool>::to(fullScreen), state, &window);
  layout->addWidget(view);
  window.resize(windowSize);
  window.show();
  spinUntil([] { return false; }, 100);
  const double baseline = peakMegabytes();

  BrowseAreaView1* grid = view->browseArea();
  PreviewImage* preview = view->previewArea()->imageView();
  auto visibleLoaded = [&] {
    const auto [first, last] = grid->visibleRange();
    if (first < 0) return false;
    const QStringList& files = state.imageFiles.get();
    for (int i = first; i <= last; ++i)
      if (grid->loader().phase(files[i]) == ImageThumbnailView1::Phase::loading) return false;
    return true;
  };

  // 1. Open the folder: time to the first painted grid, and to the grid with
  // every visible thumbnail painted.
  QElapsedTimer t;
  t.start();
  view->handleFolderSelection(QUrl::fromLocalFile(dir));
  if (!spinUntil([&] { return state.imageFiles->size() == count && !state.isLoadingImages; }, 60000)) {
    std::fprintf(stderr, "  folder did not load\n");
    return 1;
  }
  const double listed = t.nsecsElapsed() / 1e6;
  grid->viewport()->repaint();
  const double firstGrid = t.nsecsElapsed() / 1e6;
  if (!spinUntil(visibleLoaded, 60000)) {
    std::fprintf(stderr, "  thumbnails did not arrive\n");
    return 1;
  }
  grid->viewport()->repaint();
  const double thumbnails = t.nsecsElapsed() / 1e6;
  const auto [first, last] = grid->visibleRange();
  spinUntil([&] { return !preview->isLoading(); }, 10000);
  const double firstPreview = t.nsecsElapsed() / 1e6;
  std::fprintf(stderr, "  folder listed and selected:             %8.1f ms\n", listed);
  std::fprintf(stderr, "  first painted grid:                     %8.1f ms\n", firstGrid);
  std::fprintf(stderr, "  grid painted with all %3d visible thumbnails: %8.1f ms\n", last - first + 1, thumbnails);
  std::fprintf(stderr, "  first preview shown:                    %8.1f ms\n", firstPreview);

  // 2. 100 selection moves, each handled and painted before the next.
  auto press = [&](Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &down);
  };
  t.restart();
  for (int i = 0; i < 100; ++i) {
    const auto before = state.selectedImageIndex.get();
    press(i % 10 == 9 ? Qt::Key_Down : Qt::Key_Right);
    spinUntil([&] { return state.selectedImageIndex.get() != before; }, 5000);
    QCoreApplication::processEvents();
    window.repaint();
  }
  const double moves = t.nsecsElapsed() / 1e6;
  std::fprintf(stderr, "  100 selection moves (handled + painted): %8.1f ms (%.2f ms a move)\n", moves, moves / 100);

  // One scaled decode at the preview's size, timed on files the held key
  // will not reach, under the same load; and the peer command doing the same.
  const int side = preview->wantedPixelSize();
  QList<double> decodes;
  QList<double> peer;
  const QStringList& all = state.imageFiles.get();
  const bool hasPeer = !QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail")).isEmpty();
  QTemporaryDir peerOut;
  for (int k = 0; k < 7 && count - 1 - k > 200; ++k) {
    const QString file = QDir(dir).filePath(all[count - 1 - k]);
    QElapsedTimer d;
    d.start();
    const auto result = PreviewDecoder::decode(file, side);
    decodes << d.nsecsElapsed() / 1e6;
    if (result.image.isNull()) std::fprintf(stderr, "  decode failed: %s\n", qPrintable(file));
    if (hasPeer) {
      d.restart();
      QProcess::execute(QStringLiteral("vipsthumbnail"),
                        {QStringLiteral("-s"), QString::number(side), QStringLiteral("-o"),
                         peerOut.filePath(QStringLiteral("%s.jpg")), file});
      peer << d.nsecsElapsed() / 1e6;
    }
  }
  const double oneDecode = medianOf(decodes);
  if (!decodes.isEmpty()) {
    std::fprintf(stderr, "  one scaled preview decode (%d px long side, median of %d): %8.1f ms\n", side,
                 int(decodes.size()), oneDecode);
    if (hasPeer)
      std::fprintf(stderr, "  peer: vipsthumbnail -s %d, one at a time (median of %d):  %8.1f ms\n", side,
                   int(peer.size()), medianOf(peer));
  }

  // 3. A held arrow key: 60 auto-repeats 33 ms apart. Counted: how often the
  // preview already showed the selected picture when the next repeat came,
  // and how long after the last repeat the last picture was on screen.
  auto previewShows = [&] {
    const auto sel = state.selectedImageIndex.get();
    return sel && preview->identity().startsWith(QStringLiteral("preview-%1-").arg(*sel)) && !preview->isLoading();
  };
  QElapsedTimer held;
  BenchSupport::markTrace("begin");
  held.start();
  int keptUp = 0;
  std::optional<int> beforeLast;
  for (int i = 0; i < 60; ++i) {
    if (i == 59) beforeLast = state.selectedImageIndex.get();
    press(Qt::Key_Right);
    if (i == 59) break;  // the lag is timed from the last press itself
    spinUntil([&] { return held.elapsed() >= (i + 1) * 33; }, 1000);
    if (previewShows()) ++keptUp;
  }
  QElapsedTimer lag;
  lag.start();
  // The view handles a key on the main queue: until then the picture before
  // the last press would count as the last one.
  spinUntil([&] { return state.selectedImageIndex.get() != beforeLast; }, 1000);
  spinUntil(previewShows, 10000);
  const double lastLag = lag.nsecsElapsed() / 1e6;
  BenchSupport::markTrace("end");
  std::fprintf(stderr, "  held arrow key (60 repeats, 33 ms apart): preview current at %d of the 59 before the last, last picture %.1f ms after the last repeat\n",
               keptUp, lastLag);
  if (oneDecode > 0)
    std::fprintf(stderr, "  last picture after the last repeat / one scaled decode of ours: %.2f\n",
                 lastLag / oneDecode);
  if (!QStandardPaths::findExecutable(QStringLiteral("djpeg")).isEmpty() && state.selectedImageFileName()) {
    const QString file = QDir(dir).filePath(*state.selectedImageFileName());
    QList<double> floors;
    for (int k = 0; k < 3; ++k) floors << BenchSupport::djpegQuarterMs(file);
    std::fprintf(stderr, "  floor: djpeg -scale 1/4 of the last picture %.1f ms; last picture / floor %.2f (goal at most 1.5)\n",
                 medianOf(floors), lastLag / medianOf(floors));
  }

  // 4. Scroll through the whole grid and back, then memory.
  t.restart();
  auto* bar = grid->verticalScrollBar();
  for (int v = 0; v <= bar->maximum(); v += bar->pageStep()) {
    bar->setValue(v);
    QCoreApplication::processEvents();
    grid->viewport()->repaint();
  }
  const double scroll = t.nsecsElapsed() / 1e6;
  std::fprintf(stderr, "  paged through %d rows of the grid:       %8.1f ms\n", (count + grid->columnCount() - 1) / grid->columnCount(),
              scroll);
  spinUntil([&] { return false; }, 500);
  std::fprintf(stderr, "  peak memory: %.0f MB (%.0f MB before the folder was opened)\n", peakMegabytes(), baseline);
  std::fprintf(stderr, "  thumbnail cache: %d entries; preview preload cache: %d entries\n", ThumbnailCache::shared().count(),
              int(PreviewPreloadService::shared().preloadCache().size()));
  std::fflush(stderr);
  return 0;
}

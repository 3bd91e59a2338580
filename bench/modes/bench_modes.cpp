// Browse modes 1, 2, 3, 4 and 11 (creative) behind a held arrow key, offscreen:
// how long after the last of the auto-repeats the selected picture is on
// screen, beside one `djpeg -scale 1/4` decode of the same file timed once
// the process is idle again (the floor), the CPU time the process spends
// after the last repeat until it is idle (work the held key left behind),
// and the peak memory (VmHWM) of the run. One mode per run;
// scripts/bench-modes.sh runs each mode three times and gives the medians.
//
//   bench_modes --mode 1|2|3|4|11 --dir DIR [--count 200] [--size 6000x4000] [--camera SOURCES]
//               [--width 1400] [--height 900] [--preview 1620x1080] [--generate-only]
//
// DIR keeps the camera-like JPEGs between runs (see bench/support; with
// --preview they also carry the camera's own preview, so give them a DIR of
// their own); make them in a run of their own (--generate-only) so that the
// peak memory is the browser's. Settings and caches go to a temporary HOME,
// never the real one.
// The figures go to standard error, ending with one line
//   RESULT <mode> <last picture ms> <floor ms> <peak MB> <CPU s after the last repeat> <s until idle>
// the application's own log lines stay on standard output. QEL_BENCH_TRACE=1
// also prints each selection, after the last repeat the decodes running and
// the thumbnails generated, the CPU time each thread (by name) spent after it,
// the resident memory once idle, the pane's own decode beside the floor, and
// the pane's smooth scale alone and beside thumbnail generations.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "../support/BenchSupport.h"
#include "../support/CameraPictures.h"
#include "state/QELModeState.h"
#include "browse/common/ProfessionalModeRoot.h"
#include "browse/common/ProfessionalPreview.h"
#include "browse/mode1/PreviewAreaView1.h"
#include "browse/mode1/QELMode1View.h"
#include "browse/mode2/QELMode2View.h"
#include "browse/mode3/QELMode3View.h"
#include "browse/mode4/QELMode4View.h"
#include "browse/mode11/PreviewAreaView11.h"
#include "browse/mode11/QELMode11View.h"
#include "platform/UserDefaults.h"
#include "services/images/PreviewDecoder.h"
#include "services/images/ThumbnailService.h"
#include "services/images/PreviewPreloadService.h"
#include "platform/Allocator.h"

using BenchSupport::medianOf;
using BenchSupport::peakMegabytes;
using BenchSupport::spinUntil;

namespace {

// User and system time of every thread of this process (djpeg's children not counted).
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until a whole second passes with under 5 % of a core
// used, at most `ms`; the time when that quiet second began. The loop sleeps
// between events (no timer ticks of its own to count).
qint64 waitUntilIdle(const QElapsedTimer& clock, int ms) {
  double before = cpuSeconds();
  while (clock.elapsed() < ms) {
    const qint64 start = clock.elapsed();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double now = cpuSeconds();
    if (now - before < 0.05) return start;
    before = now;
  }
  return clock.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
  Allocator::tuneForPictures();  // as the app does, before any thread
  QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/qel-bench-XXXXXX"));
  BenchSupport::usePrivateHome(sandbox);
  QApplication app(argc, argv);

  int mode = 4;
  int count = 200;
  QSize imageSize(6000, 4000);
  QSize windowSize(1400, 900);
  QSize cameraPreview;
  QString dir;
  QString sources = QStringLiteral("/usr/share/doc/opencv-doc/examples/data");
  const QStringList args = app.arguments();
  const bool generateOnly = args.contains(QStringLiteral("--generate-only"));
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--mode") mode = args[++i].toInt();
    else if (args[i] == "--count") count = args[++i].toInt();
    else if (args[i] == "--dir") dir = args[++i];
    else if (args[i] == "--camera") sources = args[++i];
    else if (args[i] == "--size") {
      const QStringList p = args[++i].split('x');
      if (p.size() == 2) imageSize = QSize(p[0].toInt(), p[1].toInt());
    } else if (args[i] == "--preview") {
      const QStringList p = args[++i].split('x');
      if (p.size() == 2) cameraPreview = QSize(p[0].toInt(), p[1].toInt());
    } else if (args[i] == "--width") windowSize.setWidth(args[++i].toInt());
    else if (args[i] == "--height") windowSize.setHeight(args[++i].toInt());
  }
  if (dir.isEmpty() || ((mode < 1 || mode > 4) && mode != 11)) {
    std::fprintf(stderr, "usage: bench_modes --mode 1|2|3|4|11 --dir DIR [--count N] [--camera SOURCES]\n");
    return 2;
  }
  QDir().mkpath(dir);
  dir = QFileInfo(dir).absoluteFilePath();
  if (BenchPictures::countJpegs(dir) < count) {
    std::fprintf(stderr, "generating %d camera-like JPEGs of %dx%d in %s\n", count, imageSize.width(),
                 imageSize.height(), qPrintable(dir));
    QElapsedTimer g;
    g.start();
    BenchPictures::generateCamera(dir, count, imageSize, sources, cameraPreview);
    std::fprintf(stderr, "  generated the folder in %.1f s\n", g.elapsed() / 1000.0);
  }
  if (generateOnly) return 0;
  const bool hasFloor = !QStandardPaths::findExecutable(QStringLiteral("djpeg")).isEmpty();
  if (!hasFloor) {
    std::fprintf(stderr, "djpeg not found (libjpeg-turbo-progs, installed by scripts/setup.sh)\n");
    return 1;
  }

  UserDefaults::standard().set(QStringLiteral("QEL_HasRequestedPermissions"), true);
  QELModeState state;
  bool fullScreen = false;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  BrowseModeRoot* view = nullptr;
  ProfessionalPreviewImage* preview = nullptr;
  if (mode == 1) {
    auto* classic = new QELMode1View(Binding<bool>::to(fullScreen), state, &window);
    preview = classic->previewArea()->imageView();
    view = classic;
  } else if (mode == 11) {
    auto* creative = new QELMode11View(Binding<bool>::to(fullScreen), state, &window);
    preview = creative->previewArea()->previewArea()->imageView();
    view = creative;
  } else {
    ProfessionalModeRoot* professional = nullptr;
    if (mode == 2) professional = new QELMode2View(Binding<bool>::to(fullScreen), state, &window);
    else if (mode == 3) professional = new QELMode3View(Binding<bool>::to(fullScreen), state, &window);
    else professional = new QELMode4View(Binding<bool>::to(fullScreen), state, &window);
    preview = professional->previewArea()->imageView();
    view = professional;
  }
  layout->addWidget(view);
  window.resize(windowSize);
  window.show();
  spinUntil([] { return false; }, 100);

  auto previewShows = [&] {
    const auto sel = state.selectedImageIndex.get();
    const auto name = state.selectedImageFileName();
    return sel && name && preview->identity() == ProfessionalPreviewImage::identityFor(*sel, *name) &&
           !preview->isLoading() && preview->display() == ProfessionalPreviewImage::Display::image;
  };
  view->handleFolderSelection(QUrl::fromLocalFile(dir));
  if (!spinUntil([&] { return state.imageFiles->size() == count && !state.isLoadingImages; }, 60000) ||
      !spinUntil(previewShows, 20000)) {
    std::fprintf(stderr, "  folder or first preview did not load\n");
    return 1;
  }
  // The grid's first thumbnails and the first preloads (in creative mode also
  // the first picture's analysis) settle before the key goes down.
  spinUntil([] { return false; }, 3000);
  {
    QElapsedTimer settle;
    settle.start();
    waitUntilIdle(settle, 60000);
  }
  std::fprintf(stderr, "mode %d: %d JPEGs of %dx%d in %s, window %dx%d, preview %dx%d\n", mode, count,
               imageSize.width(), imageSize.height(), qPrintable(dir), windowSize.width(), windowSize.height(),
               preview->width(), preview->height());

  // A held arrow key: auto-repeats 33 ms apart, 60 of them (the film roll
  // holds 42 frames, so mode 3 gets as many as it can move).
  const int presses = mode == 3 ? 41 : 60;
  auto press = [&] {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(view, &down);
  };
  QElapsedTimer held;
  const bool trace = qEnvironmentVariableIsSet("QEL_BENCH_TRACE");
  if (trace) {
    QObject::connect(&state, &Observable::changed, &app, [&](int field) {
      if (QELModeState::Field(field) == QELModeState::Field::selectedImageIndex)
        std::fprintf(stderr, "  %6lld ms: selection %d, preview %s\n", held.elapsed(),
                     state.selectedImageIndex.get().value_or(-1), qPrintable(preview->identity()));
    });
  }
  std::atomic<bool> released{false};
  if (trace)
    ThumbnailService::shared().setGenerationHookForTesting([&released, &held](const QString& path) {
      if (released) std::fprintf(stderr, "  %6lld ms: thumbnail %s\n", held.elapsed(), qPrintable(QFileInfo(path).fileName()));
    });
  BenchSupport::markTrace("begin");
  held.start();
  int keptUp = 0;
  std::optional<int> beforeLast;
  for (int i = 0; i < presses; ++i) {
    if (i == presses - 1) beforeLast = state.selectedImageIndex.get();
    press();
    if (i == presses - 1) break;  // the lag is timed from the last press itself
    spinUntil([&] { return held.elapsed() >= (i + 1) * 33; }, 1000);
    if (previewShows()) ++keptUp;
  }
  QElapsedTimer lag;
  lag.start();
  released = true;
  const double cpuAtRelease = cpuSeconds();
  const QHash<QString, double> threadsAtRelease = BenchSupport::threadCpuSeconds();
  // The view handles a key on the main queue: until then the picture before
  // the last press would count as the last one.
  spinUntil([&] { return state.selectedImageIndex.get() != beforeLast; }, 1000);
  if (trace) {
    while (!previewShows()) {
      std::fprintf(stderr, "  %6.1f ms: decodes %d, preloading %s, display %d\n", lag.nsecsElapsed() / 1e6,
                   PreviewDecoder::decodesRunning(),
                   qPrintable(PreviewPreloadService::shared().loadingKeys().join(' ').remove(dir)), int(preview->display()));
      spinUntil([&] { return false; }, 20);
    }
  }
  if (!spinUntil(previewShows, 20000)) {
    std::fprintf(stderr, "  the last picture never showed\n");
    return 1;
  }
  const double lastLag = lag.nsecsElapsed() / 1e6;
  BenchSupport::markTrace("end");
  const QString file = QDir(dir).filePath(*state.selectedImageFileName());

  // What the held key left running: the process's CPU time from the last
  // repeat until it is idle again; the peak includes that work.
  const qint64 idleAfter = waitUntilIdle(lag, 180000);
  const double cpuAfter = cpuSeconds() - cpuAtRelease;
  const double peak = peakMegabytes();
  // The floor: the same file decoded at a quarter by djpeg beside the same
  // outside load, once the process is idle (its leftover work would slow it).
  QList<double> floors;
  for (int k = 0; k < 3; ++k) floors << BenchSupport::djpegQuarterMs(file);
  const double floor = medianOf(floors);
  if (trace) {
    std::fprintf(stderr, "  once idle: resident %.0f MB (anonymous %.0f, files %.0f)\n",
                 BenchSupport::statusMegabytes("VmRSS"), BenchSupport::statusMegabytes("RssAnon"),
                 BenchSupport::statusMegabytes("RssFile"));
    const QHash<QString, double> now = BenchSupport::threadCpuSeconds();
    for (auto it = now.begin(); it != now.end(); ++it)
      if (it.value() - threadsAtRelease.value(it.key()) >= 0.01)
        std::fprintf(stderr, "  after the last repeat, thread %s: %.2f CPU s\n", qPrintable(it.key()),
                     it.value() - threadsAtRelease.value(it.key()));
    // The pane's own decode of the same file on this thread, beside the
    // floor; after the figures above, so that it is not counted in them.
    QList<double> decodes;
    for (int k = 0; k < 3; ++k) {
      QElapsedTimer d;
      d.start();
      PreviewDecoder::decode(file, preview->wantedPixelSize());
      decodes << d.nsecsElapsed() / 1e6;
    }
    std::fprintf(stderr, "  the pane's decode (%d px) on the GUI thread: %.1f ms\n", preview->wantedPixelSize(),
                 medianOf(decodes));
    // The pane's smooth scale (it splits over Qt's shared pool) alone and
    // beside thumbnail generations on their lane, below the GUI thread.
    const QImage decoded = PreviewDecoder::decode(file, preview->wantedPixelSize()).image;
    auto paneScaleMs = [&decoded] {
      QList<double> scales;
      for (int k = 0; k < 5; ++k) {
        QElapsedTimer d;
        d.start();
        (void)decoded.scaled(decoded.size() * 3 / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scales << d.nsecsElapsed() / 1e6;
      }
      return medianOf(scales);
    };
    const double alone = paneScaleMs();
    ThumbnailService thumbnails;
    const CancelToken handles;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.JPG")})) {
      ThumbnailService::Request r;
      r.path = QDir(dir).filePath(name);
      r.force = true;
      r.priority = ThumbnailService::Priority::background;
      r.cancel = handles;
      thumbnails.request(r, [](const ThumbnailService::Result&) {});
    }
    spinUntil([&thumbnails] { return thumbnails.generationsStarted() >= 3; }, 5000);
    const double beside = paneScaleMs();
    const int generated = thumbnails.generationsStarted();
    handles.cancel();
    std::fprintf(stderr, "  the pane's scale (%dx%d, 3/4) on the GUI thread: %.1f ms alone, %.1f ms beside thumbnails (%d begun)\n",
                 decoded.width(), decoded.height(), alone, beside, generated);
  }
  std::fprintf(stderr, "  held arrow key (%d repeats, 33 ms apart, selection %d): preview current at %d of the repeats before the last\n",
               presses, *state.selectedImageIndex.get(), keptUp);
  std::fprintf(stderr, "  last picture on screen %.1f ms after the last repeat; djpeg -scale 1/4 %.1f ms; ratio %.2f\n",
               lastLag, floor, lastLag / floor);
  std::fprintf(stderr, "  after the last repeat: %.2f CPU s until idle, %.1f s later\n", cpuAfter, idleAfter / 1000.0);
  std::fprintf(stderr, "  peak memory (VmHWM) %.0f MB\n", peak);
  std::fprintf(stderr, "RESULT %d %.1f %.1f %.0f %.2f %.1f\n", mode, lastLag, floor, peak, cpuAfter, idleAfter / 1000.0);
  std::fflush(stderr);
  // The hook holds this function's locals; workers may still generate while the application object goes.
  ThumbnailService::shared().setGenerationHookForTesting({});
  return 0;
}

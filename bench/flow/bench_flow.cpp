// The HOME tab's flow over a large HOME folder, offscreen: how long until the
// HOME folder shows its folder cards, until flow mode shows the masonry with
// every visible thumbnail painted, the mean and worst frame while scrolling
// through the whole stream with the calls queued to the GUI thread meanwhile,
// how many visible cards show their picture while scrolling at a reading
// pace, and the peak memory.
//
//   bench_flow [--dir DIR] [--folders 20] [--per-folder 150] [--distinct 60]
//              [--size 6000x4000] [--sources PHOTOS] [--width 1400] [--height 900]
//              [--step 120] [--pace-ms 100] [--pace-steps 150] [--shot PNG] [--generate-only]
//
// DIR/HOME holds the folders of camera-sized JPEGs. Encoding thousands of
// 24 MP files is hours of CPU on a shared machine, so --distinct files are
// made (real photos from PHOTOS upscaled with sensor-like noise, quality 92,
// like a camera's 8-10 MB files) in DIR/sources, and the HOME files are hard
// links to them: every HOME file is a full 24 MP JPEG that is read and
// decoded on its own; only the disk space is shared. Settings and caches go
// to a temporary HOME. Figures go to standard error.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>

#include "../support/BenchSupport.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowView.h"
#include "platform/UserDefaults.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailService.h"
#include "platform/Allocator.h"

using BenchSupport::peakMegabytes;
using BenchSupport::spinUntil;

namespace {

struct Options {
  QString dir = QStringLiteral("/tmp/qel-bench-flow");
  int folders = 20, perFolder = 150, distinct = 60;
  QSize size{6000, 4000};
  QString sources = QStringLiteral("/usr/share/doc/opencv-doc/examples/data");
  QSize window{1400, 900};
  int step = 120;
  int paceMs = 100, paceSteps = 150;  // the reading-pace scroll: a step every paceMs
  bool generateOnly = false;
  QString shot;  // a PNG of the masonry, for a person to look at
};

// Every queued call (a worker's result, a deferred block) that reaches the
// GUI thread: on an idle-waiting GUI thread each one can be a wake-up.
class QueuedCallCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
};

// The CPU time of the whole process so far, in seconds.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The calling thread's context switches so far: {voluntary, involuntary}.
std::pair<long, long> contextSwitches() {
  QFile status(QStringLiteral("/proc/self/task/%1/status").arg(long(syscall(SYS_gettid))));
  std::pair<long, long> result{0, 0};
  if (!status.open(QIODevice::ReadOnly)) return result;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("voluntary_ctxt_switches:")) result.first = line.mid(24).trimmed().toLong();
    if (line.startsWith("nonvoluntary_ctxt_switches:")) result.second = line.mid(27).trimmed().toLong();
  }
  return result;
}

QString sourceName(int i) { return QStringLiteral("SRC_%1.JPG").arg(i, 4, 10, QChar('0')); }

// A real photo upscaled with per-pixel noise: noise is what makes camera
// files large and slow to decode.
void makeSources(const Options& o) {
  const QString dir = o.dir + "/sources";
  QDir().mkpath(dir);
  QList<QImage> photos;
  for (const QFileInfo& f : QDir(o.sources).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files)) {
    if (f.size() < 50 * 1024) continue;  // drawings and icons are not photos
    QImage img(f.filePath());
    if (!img.isNull()) photos << img.convertToFormat(QImage::Format_RGB32);
  }
  if (photos.isEmpty()) {
    std::fprintf(stderr, "no photos in %s (scripts/setup.sh installs opencv-doc)\n", qPrintable(o.sources));
    std::exit(1);
  }
  QList<int> missing;
  for (int i = 0; i < o.distinct; ++i)
    if (!QFileInfo::exists(dir + "/" + sourceName(i))) missing << i;
  QThreadPool pool;
  pool.setMaxThreadCount(2);  // a shared machine
  QtConcurrent::blockingMap(&pool, missing, [&](int i) {
    const QImage& photo = photos[i % photos.size()];
    QImage img = photo.scaled(o.size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    img = img.copy((img.width() - o.size.width()) / 2, (img.height() - o.size.height()) / 2, o.size.width(),
                   o.size.height());
    if (i % 4 == 1) img = img.transformed(QTransform().rotate(90));  // some portrait frames
    QRandomGenerator rng{quint32(i)};
    for (int y = 0; y < img.height(); ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) {
        const quint32 r = rng.generate();
        auto n = [&](int shift) { return int((r >> shift) & 0xF) + int((r >> (shift + 4)) & 0xF) - 15; };
        const QRgb v = line[x];
        line[x] = qRgb(std::clamp(qRed(v) + n(0), 0, 255), std::clamp(qGreen(v) + n(8), 0, 255),
                       std::clamp(qBlue(v) + n(16), 0, 255));
      }
    }
    // Written aside and renamed, so a stopped run leaves no half file.
    const QString target = dir + "/" + sourceName(i);
    QImageWriter w(target + ".part", "jpeg");
    w.setQuality(92);
    if (w.write(img)) QFile::rename(target + ".part", target);
  });
}

void makeHome(const Options& o) {
  makeSources(o);
  int n = 0;
  for (int f = 1; f <= o.folders; ++f) {
    const QString folder = o.dir + QStringLiteral("/HOME/2024-%1 Shoot").arg(f, 2, 10, QChar('0'));
    QDir().mkpath(folder);
    for (int i = 1; i <= o.perFolder; ++i, ++n) {
      const QString target = folder + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QChar('0'));
      if (QFileInfo::exists(target)) continue;
      const QString source = o.dir + "/sources/" + sourceName(n % o.distinct);
      if (::link(qPrintable(source), qPrintable(target)) != 0) QFile::copy(source, target);
    }
  }
}

Options parse(const QStringList& args) {
  Options o;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    auto next = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
    auto size = [&](const QString& s) {
      const QStringList wh = s.split('x');
      return QSize(wh.value(0).toInt(), wh.value(1).toInt());
    };
    if (a == "--dir") o.dir = next();
    else if (a == "--folders") o.folders = next().toInt();
    else if (a == "--per-folder") o.perFolder = next().toInt();
    else if (a == "--distinct") o.distinct = next().toInt();
    else if (a == "--size") o.size = size(next());
    else if (a == "--sources") o.sources = next();
    else if (a == "--width") o.window.setWidth(next().toInt());
    else if (a == "--height") o.window.setHeight(next().toInt());
    else if (a == "--step") o.step = next().toInt();
    else if (a == "--pace-ms") o.paceMs = next().toInt();
    else if (a == "--pace-steps") o.paceSteps = next().toInt();
    else if (a == "--generate-only") o.generateOnly = true;
    else if (a == "--shot") o.shot = next();
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Allocator::tuneForPictures();  // as the app does, before any thread
  QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/qel-bench-flow-XXXXXX"));
  BenchSupport::usePrivateHome(sandbox);
  QApplication app(argc, argv);
  const Options o = parse(app.arguments());
  if (o.generateOnly) {
    makeHome(o);
    return 0;
  }
  const int total = o.folders * o.perFolder;
  UserDefaults::standard().set(QStringLiteral("QEL_HomeDirectoryPath"), o.dir + "/HOME");
  std::fprintf(stderr, "flow: %d folders x %d JPEGs of %dx%d (%d distinct), window %dx%d\n", o.folders, o.perFolder,
               o.size.width(), o.size.height(), o.distinct, o.window.width(), o.window.height());

  // 1. The HOME tab shows: the folder cards of HOME.
  QElapsedTimer t;
  t.start();
  FlowView flow;
  flow.resize(o.window);
  flow.show();
  if (!spinUntil([&] { return flow.model().topicFolders->size() == o.folders; }, 60000)) {
    std::fprintf(stderr, "  HOME did not load\n");
    return 1;
  }
  FlowScrollArea& area = *flow.scrollArea();
  area.viewport()->repaint();
  std::fprintf(stderr, "  HOME shown with %d folder cards:        %8.1f ms\n", int(flow.model().topicFolders->size()),
               t.nsecsElapsed() / 1e6);
  spinUntil([&] { return area.coverLoader().pendingCount() == 0; }, 60000);
  area.viewport()->repaint();
  std::fprintf(stderr, "  ... with every visible cover painted:  %8.1f ms\n", t.nsecsElapsed() / 1e6);

  // 2. Flow mode: every picture of the folder cards in one masonry.
  bool complete = false;
  QObject::connect(&area, &FlowScrollArea::visibleThumbnailsComplete, [&] { complete = true; });
  t.restart();
  area.activate(QStringLiteral("flow"));
  // The stream is made on the folder loader's worker.
  spinUntil([&] { return flow.model().isFlowMode.get(); }, 60000);
  if (flow.model().flowModeImageItems->size() != total) {
    std::fprintf(stderr, "  flow mode holds %d of %d pictures\n", int(flow.model().flowModeImageItems->size()), total);
    return 1;
  }
  area.viewport()->repaint();
  const double firstMasonry = t.nsecsElapsed() / 1e6;
  if (!spinUntil([&] { return complete; }, 120000)) {
    std::fprintf(stderr, "  thumbnails did not arrive\n");
    return 1;
  }
  const double withThumbnails = t.nsecsElapsed() / 1e6;
  if (!o.shot.isEmpty()) flow.grab().save(o.shot);
  std::fprintf(stderr, "  flow mode: %d headers read, masonry painted: %8.1f ms\n", total, firstMasonry);
  std::fprintf(stderr, "  ... with all %2d visible thumbnails:     %8.1f ms\n", int(area.visibleImageIndexes().size()),
               withThumbnails);

  // 3. Scroll through the whole stream, one step per frame, without waiting
  // for thumbnails (they arrive as they come, like a reader scrolling fast).
  QList<double> frames;
  double paintSum = 0;
  int delivered = 0;
  for (GridThumbnailLoader* loader : {&area.imageLoader(), &area.coverLoader()})
    QObject::connect(loader, &GridThumbnailLoader::thumbnailReady, [&] { ++delivered; });
  QueuedCallCounter calls;
  app.installEventFilter(&calls);
  const auto switchesBefore = contextSwitches();
  QElapsedTimer scroll;
  BenchSupport::markTrace("begin");
  scroll.start();
  QScrollBar* bar = area.verticalScrollBar();
  int value = 0;
  while (true) {
    QElapsedTimer frame;
    frame.start();
    value += o.step;
    bar->setValue(value);
    QCoreApplication::processEvents();
    const double beforePaint = frame.nsecsElapsed() / 1e6;
    area.viewport()->repaint();
    frames << frame.nsecsElapsed() / 1e6;
    paintSum += frames.last() - beforePaint;
    if (value >= bar->maximum() && flow.model().visibleCount == total) break;
    if (frames.size() > 200000) break;
  }
  const double scrollSeconds = scroll.nsecsElapsed() / 1e9;
  BenchSupport::markTrace("end");
  const auto switchesAfter = contextSwitches();
  app.removeEventFilter(&calls);
  double sum = 0;
  for (double f : frames) sum += f;
  std::sort(frames.begin(), frames.end());
  std::fprintf(stderr, "  scrolled %d frames of %d px to card %d of %d:\n", int(frames.size()), o.step,
               flow.model().visibleCount.get(), total);
  std::fprintf(stderr, "    mean frame %6.2f ms, 99th percentile %6.2f ms, worst %6.2f ms\n", sum / frames.size(),
               frames[int(frames.size() * 0.99)], frames.last());
  std::fprintf(stderr, "    of which painting %6.2f ms a frame on average\n", paintSum / frames.size());
  std::fprintf(stderr, "    %d thumbnails delivered in %d queued calls to the GUI thread (%.0f a second)\n", delivered,
               calls.count, calls.count / scrollSeconds);
  std::fprintf(stderr, "    GUI thread context switches: %ld voluntary, %ld involuntary (%.0f a second)\n",
               switchesAfter.first - switchesBefore.first, switchesAfter.second - switchesBefore.second,
               (switchesAfter.first - switchesBefore.first + switchesAfter.second - switchesBefore.second) /
                   scrollSeconds);

  // 4. From the top again at a reading pace: a step every paceMs, the events
  // handled between steps. At each step the visible cards are counted with
  // and without their picture: what a reader sees, not only how fast the
  // frames go. A card shown that was not decoded in this pass came from the
  // cache, counted apart.
  bar->setValue(0);
  spinUntil([] { return false; }, 500);
  int cardFrames = 0, shownFrames = 0, cachedFrames = 0, stepsAllShown = 0;
  const QDir folder(area.imageLoader().folderPath());
  std::mutex decodedMutex;
  QSet<QString> decoded;
  ThumbnailService& service = ThumbnailService::shared();
  service.setGenerationHookForTesting([&](const QString& path) {
    const std::lock_guard lock(decodedMutex);
    decoded.insert(folder.relativeFilePath(path));
  });
  std::set<int> seen;
  const ThumbnailService::GenerationTimes timesBefore = service.generationTimes();
  const double cpuBefore = processCpuSeconds();
  QElapsedTimer pace;
  pace.start();
  value = 0;
  for (int i = 0; i < o.paceSteps && value < bar->maximum(); ++i) {
    value += o.step;
    bar->setValue(value);
    spinUntil([] { return false; }, o.paceMs);
    area.viewport()->repaint();
    const QList<ImageItem>& list = flow.model().shownList();
    int visible = 0, shown = 0, cached = 0;
    for (int index : area.visibleImageIndexes()) {
      if (index >= list.size()) continue;
      ++visible;
      seen.insert(index);
      const QString name = folder.relativeFilePath(list[index].url.toLocalFile());
      if (area.imageLoader().image(name).isNull()) continue;
      ++shown;
      const std::lock_guard lock(decodedMutex);
      if (!decoded.contains(name)) ++cached;
    }
    cardFrames += visible;
    shownFrames += shown;
    cachedFrames += cached;
    if (visible > 0 && shown == visible) ++stepsAllShown;
  }
  const double paceSeconds = pace.nsecsElapsed() / 1e9;
  const double paceCpu = processCpuSeconds() - cpuBefore;
  const ThumbnailService::GenerationTimes timesAfter = service.generationTimes();
  service.setGenerationHookForTesting({});
  std::fprintf(stderr, "  reading pace, a step of %d px every %d ms for %d steps:\n", o.step, o.paceMs, o.paceSteps);
  std::fprintf(stderr, "    visible cards with their picture %d of %d (%.1f %%); steps with every picture %d\n",
               shownFrames, cardFrames, cardFrames ? 100.0 * shownFrames / cardFrames : 0.0, stepsAllShown);
  std::fprintf(stderr, "    of those from the cache (not decoded in this pass) %d (%.1f %% of the visible cards)\n",
               cachedFrames, cardFrames ? 100.0 * cachedFrames / cardFrames : 0.0);
  // What the processor allows: the cards' lane gets `lanes` threads, each a
  // share of a core while it decodes (its CPU time against the clock); a
  // card costs `perCard` of CPU; the reader brings `newCards` a second.
  const int generations = timesAfter.generations - timesBefore.generations;
  const double wallMs = timesAfter.wallMs - timesBefore.wallMs, cpuMs = timesAfter.cpuMs - timesBefore.cpuMs;
  const int lanes = ThumbnailService::kGuiLaneGenerations;
  const double share = wallMs > 0 ? cpuMs / wallMs : 0;
  const double perCard = generations ? cpuMs / generations / 1e3 : 0;
  const double newCards = seen.size() / paceSeconds;
  const double need = newCards * perCard;
  const double bound = need > 0 ? std::min(100.0, 100.0 * lanes * share / need) : 100.0;
  const double measured = cardFrames ? 100.0 * shownFrames / cardFrames : 0.0;
  std::fprintf(stderr,
               "    bound: %d lanes get %.2f cores (%.0f %% of a core each while decoding; the process %.2f cores),"
               " %.1f new cards a second of %.0f ms CPU each need %.2f cores\n",
               lanes, lanes * share, 100 * share, paceCpu / paceSeconds, newCards, perCard * 1e3, need);
  std::fprintf(stderr, "    pictures in time at most %.1f %% (bound); measured %.1f %% = %.0f %% of the bound\n", bound,
               measured, bound > 0 ? 100 * measured / bound : 0.0);
  std::fprintf(stderr, "  thumbnails held by the grid: %d, shared cache: %d\n", area.imageLoader().heldCount(),
               ThumbnailCache::shared().count());
  std::fprintf(stderr, "  peak memory:                             %8.1f MB\n", peakMegabytes());
  return 0;
}

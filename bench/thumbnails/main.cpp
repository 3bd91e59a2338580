// Thumbnail speed of the image loader against vipsthumbnail, on the same
// files in the same run.
//
//   bench_thumbnails generate DIR [--jpegs N] [--heics N] [--dngs N]
//   bench_thumbnails run DIR [--size PX] [--vips PATH] [--exiv2 PATH]
//
// "generate" writes the fixture folder: 24 MP JPEGs (half with an EXIF
// thumbnail), HEIC files (half with an embedded thumbnail) and small DNG files
// with an RGB preview. "run" first times a grid's first screen after a cold
// start (32 JPEGs without a thumbnail, the service's threads not yet made)
// against the bound of the N cores the process may run on (one thread's time
// per picture, measured first, N at a time). Then it makes a thumbnail of
// every file per group through ThumbnailService (grid cells, as many
// generations at once as its lane has threads), then with vipsthumbnail, once
// as one process and once as N processes side by side, and prints thumbnails
// per second and the peak memory of both. vipsthumbnail decodes every
// picture; for the EXIF-thumbnail group the floor is `exiv2 -et`, which only
// takes the embedded JPEG out, in as many processes.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <cstdio>
#include <thread>

#include "ImageFixtures.h"
#include "platform/Dispatch.h"
#include "platform/ImageSource.h"
#include "platform/Processors.h"
#include "platform/WorkerPriority.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailService.h"
#include "platform/Allocator.h"

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

QString stringOption(const QStringList& args, const QString& name, const QString& fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

int generate(const QString& dir, const QStringList& args) {
  QDir().mkpath(dir);
  const int jpegs = option(args, "--jpegs", 300);
  const int heics = option(args, "--heics", 20);
  const int dngs = option(args, "--dngs", 20);
  struct Job {
    QString path;
    int kind;  // 0 jpeg, 1 heic, 2 dng
    bool embedded;
    int orientation;
  };
  QList<Job> jobs;
  const int orientations[] = {1, 6, 8, 3};
  for (int i = 0; i < jpegs; ++i) {
    const bool thumb = i % 2 == 0;
    jobs.append({QString("%1/jpeg_%2_%3.jpg").arg(dir, thumb ? "exifthumb" : "plain").arg(i, 4, 10, QChar('0')), 0,
                 thumb, orientations[i % 4]});
  }
  for (int i = 0; i < heics; ++i) {
    const bool thumb = i % 2 == 0;
    jobs.append({QString("%1/heic_%2_%3.heic").arg(dir, thumb ? "thumb" : "plain").arg(i, 4, 10, QChar('0')), 1,
                 thumb, 1});
  }
  for (int i = 0; i < dngs; ++i)
    jobs.append({QString("%1/dng_preview_%2.dng").arg(dir).arg(i, 4, 10, QChar('0')), 2, true, orientations[i % 4]});

  std::atomic<int> done{0}, failed{0};
  QtConcurrent::blockingMap(jobs, [&](const Job& job) {
    bool ok = true;
    if (QFile::exists(job.path)) {
      // kept from an earlier run
    } else if (job.kind == 0) {
      Fixtures::JpegOptions o;
      o.orientation = job.orientation;
      o.quality = 92;
      o.make = "QEL";
      o.model = "Bench 24";
      if (job.embedded) o.thumbnailSize = job.orientation >= 5 ? QSize(120, 160) : QSize(160, 120);
      ok = Fixtures::writeJpeg(job.path, Fixtures::scene(QSize(6000, 4000), Fixtures::mainPalette(), true), o);
    } else if (job.kind == 1) {
      ok = Fixtures::writeHeic(job.path, Fixtures::scene(QSize(4032, 3024), Fixtures::mainPalette(), true),
                               job.embedded ? 320 : 0, 50);
    } else {
      ok = Fixtures::writeDng(job.path, QSize(1800, 1200),
                              Fixtures::scene(QSize(1024, 683), Fixtures::mainPalette(), true), job.orientation);
    }
    if (!ok) ++failed;
    const int n = ++done;
    if (n % 20 == 0) std::fprintf(stderr, "  %d/%d fixtures\n", n, int(jobs.size()));
  });
  std::printf("fixtures in %s: %d JPEG, %d HEIC, %d DNG (%d failed)\n", qPrintable(dir), jpegs, heics, dngs,
              failed.load());
  return failed ? 1 : 0;
}

struct Group {
  QString title;
  QString pattern;
  bool embedded;
};

double loaderRate(const QStringList& files, int* failures) {
  ThumbnailService& service = ThumbnailService::shared();
  QEventLoop loop;
  int remaining = int(files.size());
  *failures = 0;
  QElapsedTimer timer;
  timer.start();
  for (const QString& f : files) {
    ThumbnailService::Request r;
    r.path = f;
    // Answered on the main thread, as a grid's are.
    service.request(r, [&](const ThumbnailService::Result& result) {
      Dispatch::mainAsync([&, failed = result.image.isNull()] {
        if (failed) ++*failures;
        if (--remaining == 0) loop.quit();
      });
    });
  }
  if (remaining > 0) loop.exec();
  return files.size() / (timer.nsecsElapsed() / 1e9);
}

// Peak resident memory of a running process, kB (VmHWM).
long processPeakKb(qint64 pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return 0;
}

long vipsPeakKb = 0;

// `program` with `fixed` then a share of `files`, in `processes` processes side by side.
double commandRate(const QString& program, const QStringList& fixed, const QStringList& files, int processes,
                   bool* ok) {
  QElapsedTimer timer;
  timer.start();
  QList<QProcess*> running;
  for (int p = 0; p < processes; ++p) {
    QStringList part;
    for (int i = p; i < files.size(); i += processes) part << files[i];
    if (part.isEmpty()) continue;
    auto* proc = new QProcess();
    proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc->start(program, fixed + part);
    running << proc;
  }
  *ok = true;
  // Sampled while they run: a child's own figure after exit would include
  // this process's memory at the time of the fork.
  for (bool any = true; any;) {
    any = false;
    for (QProcess* proc : running) {
      if (proc->state() == QProcess::NotRunning) continue;
      any = true;
      vipsPeakKb = std::max(vipsPeakKb, processPeakKb(proc->processId()));
      proc->waitForFinished(5);
    }
  }
  for (QProcess* proc : running) {
    proc->waitForFinished(-1);
    *ok = *ok && proc->exitStatus() == QProcess::NormalExit && proc->exitCode() == 0;
    delete proc;
  }
  return files.size() / (timer.nsecsElapsed() / 1e9);
}

// vipsthumbnail decodes each picture (shrinking on load).
double vipsRate(const QString& vips, const QStringList& files, int size, int processes, const QString& outDir,
                bool* ok) {
  return commandRate(vips, {"--size", QString::number(size), "-o", outDir + "/%s.jpg"}, files, processes, ok);
}

// A grid's first screen after a cold start: `files` asked at once of a
// service that has made nothing yet, against N cores each making one picture
// at a time as fast as one thread alone does, at the lanes' own priority
// (below the GUI thread).
void firstScreen(const QStringList& files, int cores) {
  for (const QString& f : files) Fixtures::readAll(f);
  double oneThreadMs = 0;
  std::thread([&] {
    WorkerPriority::lowerCurrentThread();
    QElapsedTimer timer;
    timer.start();
    for (const QString& f : files) ImageSource(f).thumbnail(ThumbnailService::kThumbnailPixelSize, true);
    oneThreadMs = timer.nsecsElapsed() / 1e6 / files.size();
  }).join();
  int failures = 0;
  const double rate = loaderRate(files, &failures);
  const double seconds = files.size() / rate;
  const double bound = (files.size() + cores - 1) / cores * oneThreadMs / 1e3;
  std::printf("first screen of %lld JPEGs after a cold start: %.2f s; %d-core bound %.2f s (%lld per core at one"
              " lowered thread's %.0f ms a picture): %.2fx the bound%s\n",
              qlonglong(files.size()), seconds, cores, bound, qlonglong((files.size() + cores - 1) / cores),
              oneThreadMs, seconds / bound, failures ? " (with failures)" : "");
  // The groups below make them again.
  ThumbnailCache::shared().removeAll();
}

long peakKb(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

int run(const QString& dir, const QStringList& args) {
  const int size = option(args, "--size", ThumbnailService::kThumbnailPixelSize);
  if (size != ThumbnailService::kThumbnailPixelSize) {
    std::fprintf(stderr, "the loader makes %d-pixel thumbnails only\n", ThumbnailService::kThumbnailPixelSize);
    return 2;
  }
  const QString vips = stringOption(args, "--vips", QStandardPaths::findExecutable("vipsthumbnail"));
  const QList<Group> groups = {
      {"JPEG 24 MP, EXIF thumbnail", "jpeg_exifthumb_*.jpg", true},
      {"JPEG 24 MP, no thumbnail", "jpeg_plain_*.jpg", false},
      {"HEIC 12 MP, thumbnail", "heic_thumb_*.heic", true},
      {"HEIC 12 MP, no thumbnail", "heic_plain_*.heic", false},
      {"DNG, JPEG preview", "dng_preview_*.dng", true},
  };
  QTemporaryDir out;
  const int cores = Processors::usable();
  const int lanes = ThumbnailService::concurrentGenerations();
  std::printf("thumbnails of at most %d px on %d cores; loader: %d generations at once; vipsthumbnail %s\n", size,
              cores, lanes, vips.isEmpty() ? "not found" : qPrintable(vips));
  QStringList screen;
  for (const QString& name : QDir(dir).entryList({"jpeg_plain_*.jpg"}, QDir::Files, QDir::Name).mid(0, 32))
    screen << dir + "/" + name;
  if (!screen.isEmpty()) firstScreen(screen, cores);
  const QString xN = QStringLiteral("x%1").arg(cores);
  std::printf("%-30s %6s %14s %14s %14s %9s %9s\n", "group", "files", "loader/s", "vips x1/s",
              qPrintable("vips " + xN + "/s"), "vs x1", qPrintable("vs " + xN));
  double exifLoader = 0;
  for (const Group& g : groups) {
    QStringList files;
    for (const QString& name : QDir(dir).entryList({g.pattern}, QDir::Files, QDir::Name)) files << dir + "/" + name;
    if (files.isEmpty()) continue;
    // Both sides read from the page cache.
    for (const QString& f : files) Fixtures::readAll(f);

    int failures = 0;
    const double loader = loaderRate(files, &failures);
    if (g.pattern == QLatin1String("jpeg_exifthumb_*.jpg")) exifLoader = loader;
    double v1 = 0, vN = 0;
    bool ok1 = false, okN = false;
    if (!vips.isEmpty()) {
      v1 = vipsRate(vips, files, size, 1, out.path(), &ok1);
      vN = vipsRate(vips, files, size, cores, out.path(), &okN);
    }
    auto rate = [](double r, bool ok) { return ok ? QString::asprintf("%.1f", r) : QStringLiteral("failed"); };
    auto ratio = [&](double r, bool ok) { return ok && r > 0 ? QString::asprintf("%.1fx", loader / r) : QStringLiteral("-"); };
    std::printf("%-30s %6lld %14s %14s %14s %9s %9s%s\n", qPrintable(g.title), qlonglong(files.size()),
                qPrintable(QString::asprintf("%.1f", loader)), qPrintable(rate(v1, ok1)), qPrintable(rate(vN, okN)),
                qPrintable(ratio(v1, ok1)), qPrintable(ratio(vN, okN)),
                failures ? qPrintable(QString("  (%1 loader failures)").arg(failures)) : "");
    std::fflush(stdout);
  }
  // The floor of the EXIF-thumbnail group: only taking the embedded JPEG out
  // of each file (`exiv2 -et`), in as many processes as the loader's generations.
  const QString exiv2 = stringOption(args, "--exiv2", QStandardPaths::findExecutable("exiv2"));
  QStringList withThumbnails;
  for (const QString& name : QDir(dir).entryList({"jpeg_exifthumb_*.jpg"}, QDir::Files, QDir::Name))
    withThumbnails << dir + "/" + name;
  if (!exiv2.isEmpty() && !withThumbnails.isEmpty()) {
    QTemporaryDir extracted;
    bool ok = false;
    const double loader = exifLoader;
    const double floor = commandRate(exiv2, {"-q", "-f", "-et", "-l", extracted.path()}, withThumbnails, lanes, &ok);
    // exiv2 0.27 ends with a non-zero status even when it extracted: count its files instead.
    ok = QDir(extracted.path()).entryList({"*-thumb.jpg"}, QDir::Files).size() == withThumbnails.size();
    std::printf("EXIF thumbnails: loader %.1f/s, `exiv2 -et` x%d %s/s (the extraction floor), ratio %s\n", loader,
                lanes, ok ? qPrintable(QString::asprintf("%.1f", floor)) : "failed",
                ok && floor > 0 ? qPrintable(QString::asprintf("%.2f", loader / floor)) : "-");
  }
  std::printf("peak memory: loader process %.1f MB (whole run), largest vipsthumbnail process %.1f MB\n",
              peakKb(RUSAGE_SELF) / 1024.0, vipsPeakKb / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Allocator::tuneForPictures();  // as the app does, before any thread
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 3 && args[1] == "generate") return generate(args[2], args);
  if (args.size() >= 3 && args[1] == "run") return run(args[2], args);
  std::fprintf(stderr, "usage: %s generate DIR [--jpegs N] [--heics N] [--dngs N]\n       %s run DIR [--vips PATH]\n",
               argv[0], argv[0]);
  return 2;
}

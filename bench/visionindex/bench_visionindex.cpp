// Vision index benchmark: a generated folder of pictures (photos with people,
// pages of Chinese and English text, plain scenes) classified by an index run
// (scene identifiers, text, MARK label), beside the `tesseract` command line
// (text only) on the same files with the same number of processes at once.
//
//   bench_visionindex [--count N] [--keep DIR [--generate-only]] [--skip-cli] [FOLDER]
//
// With FOLDER, its pictures are used instead of generated ones. Memory: the
// run's peak (VmHWM of this process); for the command line its largest
// process and the most that its processes held at once (sampled). The last
// line, "RESULT <index pictures/s> <command line pictures/s> <workers>
// <peak MB> <seconds to the first result>", is for scripts.
#include <sys/resource.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionPreviewValues.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/WorkerPriority.h"
#include "services/files/FileSystemService.h"
#include "platform/Allocator.h"

namespace {
QTextStream out(stdout);

const QString kSamples = "/usr/share/doc/opencv-doc/examples/data/";
const QStringList kPeople = {"messi5.jpg", "basketball1.png", "basketball2.png"};
const QStringList kScenes = {"building.jpg", "home.jpg", "fruits.jpg", "aero3.jpg", "leuvenA.jpg",
                             "baboon.jpg",   "board.jpg", "orange.jpg", "butterfly.jpg", "squirrel_cls.jpg"};

QString cjkFamily() {
  for (const QString& f : QFontDatabase::families())
    if (f.contains(QLatin1String("CJK SC"))) return f;
  return QString();
}

// A source picture enlarged (or cropped) the way a camera or phone would
// deliver it, with a little variation per copy.
QImage variant(const QImage& src, int i, int longSide) {
  auto* rng = QRandomGenerator::global();
  QImage img = src.convertToFormat(QImage::Format_RGB32);
  const int cx = rng->bounded(std::max(1, img.width() / 10)), cy = rng->bounded(std::max(1, img.height() / 10));
  img = img.copy(cx, cy, img.width() - cx, img.height() - cy);
  if (i % 2) img = img.mirrored(true, false);
  return img.scaled(longSide, longSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage page(int i) {
  const bool screenshot = i % 3 == 2;
  QImage img = screenshot ? QImage(1170, 2532, QImage::Format_RGB32) : QImage(1240, 1754, QImage::Format_RGB32);
  img.fill(screenshot ? QColor(237, 237, 237) : QColor(252, 251, 247));
  QPainter p(&img);
  QFont font(cjkFamily());
  font.setPixelSize(screenshot ? 46 : 36);
  p.setFont(font);
  p.setPen(QColor(25, 25, 25));
  const QStringList zh = {"第%1条 本合同自双方签字之日起生效，有效期为一年。", "会议纪要：第%1次项目例会，讨论拍摄计划。",
                          "收据编号 %1，金额人民币三百元整。", "请于%1月前提交全部照片与说明文字。"};
  const QStringList en = {"Section %1: The parties agree to the terms stated above.", "Meeting notes %1: schedule and budget review.",
                          "Receipt no. %1, total amount three hundred yuan.", "Please send all pictures before month %1."};
  int y = screenshot ? 240 : 180;
  const int lines = screenshot ? 14 : 20;
  for (int l = 0; l < lines; ++l) {
    const QString text = (l % 2 ? en : zh)[(i + l) % 4].arg(i + l + 1);
    if (screenshot) {
      p.fillRect(QRect(60, y - 50, 1000, 70), Qt::white);
    }
    p.drawText(screenshot ? 90 : 110, y, text);
    y += screenshot ? 150 : 74;
  }
  return img;
}

QStringList generate(const QString& dir, int count) {
  QStringList names;
  std::vector<QImage> people, scenes;
  for (const QString& f : kPeople)
    if (QImage img(kSamples + f); !img.isNull()) people.push_back(img);
  for (const QString& f : kScenes)
    if (QImage img(kSamples + f); !img.isNull()) scenes.push_back(img);
  for (int i = 0; i < count; ++i) {
    const int kind = i % 3;  // people, page, scene in turn
    QImage img;
    QString name;
    if (kind == 0 && !people.empty()) {
      img = variant(people[size_t(i / 3) % people.size()], i, 1600 + (i % 5) * 200);
      name = QString("IMG_%1.jpg").arg(i, 4, 10, QChar('0'));
    } else if (kind == 1) {
      img = page(i);
      name = QString("DOC_%1.png").arg(i, 4, 10, QChar('0'));
    } else {
      img = variant(scenes.empty() ? page(i) : scenes[size_t(i / 3) % scenes.size()], i, 1600 + (i % 4) * 200);
      name = QString("DSC_%1.jpg").arg(i, 4, 10, QChar('0'));
    }
    img.save(QDir(dir).filePath(name), name.endsWith(".png") ? "PNG" : "JPEG", 90);
    names << name;
  }
  return names;
}

long peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// A field of /proc/PID/status in kB (0 when the process has gone). The
// children's own rusage would not do: a forked child's peak counts the
// parent's pages from before its exec.
long statusKb(qint64 pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return 0;
}

// The tesseract command line on every file, `parallel` processes at once,
// each on one thread and at the index workers' nice value (as the index
// run's workers are); seconds. `peakSumMb`:
// the most its processes held at once, `largestMb` the largest one's peak;
// sampled every 10 ms.
double runCli(const QString& dir, const QStringList& names, int parallel, long* peakSumMb, long* largestMb) {
  QStringList queue = names;
  int running = 0, done = 0;
  QEventLoop loop;
  QSet<QProcess*> live;
  long peakKb = 0, largestKb = 0;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    long sum = 0;
    for (QProcess* p : std::as_const(live)) {
      sum += statusKb(p->processId(), "VmRSS:");
      largestKb = std::max(largestKb, statusKb(p->processId(), "VmHWM:"));
    }
    peakKb = std::max(peakKb, sum);
  });
  sampler.start(10);
  QElapsedTimer t;
  t.start();
  std::function<void()> next = [&] {
    while (running < parallel && !queue.isEmpty()) {
      auto* p = new QProcess;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("OMP_THREAD_LIMIT", "1");
      p->setProcessEnvironment(env);
      p->setChildProcessModifier(
          [] { setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + WorkerPriority::kBackgroundNice); });
      p->setStandardOutputFile(QProcess::nullDevice());
      p->setStandardErrorFile(QProcess::nullDevice());
      live.insert(p);
      QObject::connect(p, &QProcess::finished, [&, p] {
        live.remove(p);
        p->deleteLater();
        --running;
        if (++done == names.size()) loop.quit();
        next();
      });
      ++running;
      p->start("tesseract", {QDir(dir).filePath(queue.takeFirst()), "stdout", "-l", "chi_sim+eng", "--oem", "1"});
    }
  };
  next();
  if (!names.isEmpty()) loop.exec();
  *peakSumMb = peakKb / 1024;
  *largestMb = largestKb / 1024;
  return t.nsecsElapsed() / 1e9;
}
}  // namespace

int main(int argc, char** argv) {
  Allocator::tuneForPictures();  // as the app does, before any thread
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption countOpt("count", "pictures to generate", "N", "200");
  QCommandLineOption keepOpt("keep", "generate the pictures into DIR and keep them", "DIR");
  QCommandLineOption skipCliOpt("skip-cli", "do not run the tesseract command line");
  QCommandLineOption generateOnlyOpt("generate-only", "with --keep: generate the pictures and stop");
  parser.addOptions({countOpt, keepOpt, skipCliOpt, generateOnlyOpt});
  parser.addPositionalArgument("folder", "a folder of pictures to classify instead");
  parser.process(app);

  QTemporaryDir tmp;
  QString folder;
  QStringList names;
  if (!parser.positionalArguments().isEmpty()) {
    folder = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();
    // Listed on the listings' lane, as the app lists a folder: the GUI
    // thread reads no disk.
    QEventLoop listed;
    Background::run(FileSystemService::listingLane(), &app,
                    [folder] { return FileSystemService().loadImageFiles(folder, std::nullopt); },
                    [&](const QStringList& found) {
                      names = found;
                      listed.quit();
                    });
    listed.exec();
  } else {
    folder = parser.isSet(keepOpt) ? parser.value(keepOpt) : tmp.path() + "/roll01";
    QDir().mkpath(folder);
    out << "generating " << parser.value(countOpt) << " pictures in " << folder << " ..." << Qt::endl;
    names = generate(folder, parser.value(countOpt).toInt());
    if (parser.isSet(generateOnlyOpt)) return 0;
  }
  out << names.size() << " pictures, " << QThread::idealThreadCount() << " CPUs" << Qt::endl;

  // The index run, from a cold start (models are loaded by the first pictures).
  Log::setSink([](const QString&) {});  // one line per picture would swamp the figures
  VisionIndexService::Outcome outcome;
  // A real event loop: processEvents with a time limit never sleeps, and the
  // spinning main thread would take a core from the workers.
  QEventLoop loop;
  QElapsedTimer t;
  t.start();
  double firstSeconds = -1;  // the first picture's result, as the progress card shows it
  auto run = VisionIndexService::shared().generateIndex(
      names, folder,
      [&](const VisionIndexService::Outcome& o) {
        outcome = o;
        loop.quit();
      },
      [&](int done, int) {
        if (done >= 1 && firstSeconds < 0) firstSeconds = t.nsecsElapsed() / 1e9;
      },
      &app);
  loop.exec();
  const int workers = run->workerCount();
  const double indexSeconds = t.nsecsElapsed() / 1e9;
  Log::setSink({});
  if (!outcome.succeeded()) {
    out << "index run failed: " << outcome.errorMessage << Qt::endl;
    return 1;
  }
  const double indexRate = names.size() / indexSeconds;
  const long indexPeakMb = peakRssMb();
  out << QString::asprintf("index run:      %6.1f s  %6.2f pictures/s  (%d workers, peak memory %ld MB)", indexSeconds,
                           indexRate, workers, indexPeakMb)
      << Qt::endl;
  out << QString::asprintf("  first result after %.2f s", firstSeconds) << Qt::endl;

  // Read back on a worker, the way the screens read it.
  std::optional<VisionIndexFileData> index;
  QEventLoop read;
  VisionPreviewValues::loadIndexAsync(folder, {}, &app, [&](std::optional<VisionIndexFileData> found) {
    index = std::move(found);
    read.quit();
  });
  read.exec();
  if (!index) {
    out << "the index just written could not be read back" << Qt::endl;
    return 1;
  }
  QMap<QString, int> marks;
  int withText = 0, withScene = 0;
  for (const auto& r : index->results) {
    ++marks[r.classificationMark];
    withText += !r.recognizedText.isEmpty();
    withScene += !r.sceneClassification.isEmpty();
  }
  out << "  pictures with scene identifiers: " << withScene << ", with text: " << withText << Qt::endl;
  out << "  MARK labels:";
  for (auto it = marks.cbegin(); it != marks.cend(); ++it) out << " " << it.key() << "=" << it.value();
  out << Qt::endl;

  double cliRate = 0;
  if (!parser.isSet(skipCliOpt)) {
    long cliSumMb = 0, cliLargestMb = 0;
    const double cliSeconds = runCli(folder, names, workers, &cliSumMb, &cliLargestMb);
    cliRate = names.size() / cliSeconds;
    out << QString::asprintf("tesseract CLI:  %6.1f s  %6.2f pictures/s  (%d processes at once, text only; largest "
                             "process %ld MB, %ld MB at once)",
                             cliSeconds, cliRate, workers, cliLargestMb, cliSumMb)
        << Qt::endl;
    out << QString::asprintf("index run / CLI: %.2f (goal: at least 1.0, with the run's peak at most 1024 MB)",
                             indexRate / cliRate)
        << Qt::endl;
  }
  out << QString::asprintf("RESULT %.3f %.3f %d %ld %.3f", indexRate, cliRate, workers, indexPeakMb, firstSeconds)
      << Qt::endl;
  return 0;
}

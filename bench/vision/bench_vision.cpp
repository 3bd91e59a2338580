// Vision benchmark: images per second of each local vision service, on one
// thread and on all cores, and the `tesseract` command line on the same
// images for comparison; plus the whole four-way analysis of a 24 MP photo.
//
//   bench_vision [--repeat N] [--threads N] [--dump] [--one-core] [--samples-dir DIR] [FOLDER|FILE ...]
//
// Without files it uses Debian's sample photos (opencv-doc, python3-skimage,
// where installed) and text pictures it draws itself (a page, a screenshot,
// a watermark strip). --dump prints what each service finds. --one-core
// measures only the 24 MP analysis; run it under `taskset -c 0` (run.sh does).
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <functional>
#include <opencv2/core.hpp>
#include <thread>
#include <time.h>

#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/FaceLandmarkDetector.h"
#include "platform/vision/SceneClassifier.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionAnalyzer.h"
#include "quality.h"

using namespace vision;

namespace {

QTextStream out(stdout);

// Tries the names in two passes, so a Simplified Chinese sans face wins over any other CJK family
// wherever it stands in the list. An empty name comes back when neither pass matches.
QString benchVisionCjkFamily() {
  for (const QString& f : QFontDatabase::families())
    if (f.contains(QLatin1String("CJK SC")) && f.contains(QLatin1String("Sans"))) return f;
  for (const QString& f : QFontDatabase::families())
    if (f.contains(QLatin1String("CJK"))) return f;
  return QString();
}

// `origin` is the baseline of the first line, not its top edge, and each further line sits
// `spacing` pixels lower; callers with a single line pass 0. It opens its own painter on `img`, so
// no other painter may still be active there.
void drawLines(QImage& img, const QStringList& lines, int px, QColor ink, QPoint origin, int spacing) {
  QPainter p(&img);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font(benchVisionCjkFamily());
  font.setPixelSize(px);
  p.setFont(font);
  p.setPen(ink);
  int y = origin.y();
  for (const QString& l : lines) {
    p.drawText(origin.x(), y, l);
    y += spacing;
  }
}

// A scanned-looking page, a chat screenshot and a watermark strip.
QStringList makeTextSamples(const QString& dir) {
  QStringList files;
  {
    QImage page(1654, 2339, QImage::Format_RGB32);  // A4 at 200 dpi
    page.fill(QColor(250, 250, 246));
    QStringList lines;
    for (int i = 0; i < 12; ++i) {
      lines << QStringLiteral("第%1条 本合同自双方签字之日起生效，有效期为一年。").arg(i + 1);
      lines << QStringLiteral("Section %1: The parties agree to the terms stated above.").arg(i + 1);
    }
    // The 24 lines have baselines from 220 to 220 + 23 * 78 = 2014, inside the page height of
    // 2339.
    drawLines(page, lines, 40, QColor(20, 20, 20), QPoint(140, 220), 78);
    files << QDir(dir).filePath("page.png");
    page.save(files.back());
  }
  {
    QImage shot(1170, 2532, QImage::Format_RGB32);  // a phone screen
    shot.fill(QColor(237, 237, 237));
    QPainter p(&shot);
    p.fillRect(0, 0, 1170, 260, QColor(247, 247, 247));
    // Even bubbles are white and start at x = 60, odd ones are green and start at 380. The last
    // one, i = 6, spans y = 2160 to 2340 of 2532.
    for (int i = 0; i < 7; ++i) p.fillRect(i % 2 ? 380 : 60, 360 + i * 300, 730, 180, i % 2 ? QColor(149, 236, 105) : Qt::white);
    // A QImage takes one active painter at a time, so this one must end before drawLines opens its
    // own.
    p.end();
    drawLines(shot, {QStringLiteral("微信聊天")}, 54, Qt::black, QPoint(470, 170), 0);
    QStringList msgs = {QStringLiteral("明天几点出发？"), QStringLiteral("早上八点在门口见"), QStringLiteral("Bring the camera please"),
                        QStringLiteral("好的，没问题"), QStringLiteral("Weather looks great"), QStringLiteral("拍照记得带三脚架"),
                        QStringLiteral("See you tomorrow")};
    // The text position repeats the bubble formula plus 40 across and 110 down. For i = 1 the
    // bubble covers y = 660 to 840 and the baseline lands at (420, 770). Change both places
    // together.
    for (int i = 0; i < msgs.size(); ++i)
      drawLines(shot, {msgs[i]}, 50, Qt::black, QPoint((i % 2 ? 380 : 60) + 40, 360 + i * 300 + 110), 0);
    files << QDir(dir).filePath("screenshot.png");
    shot.save(files.back());
  }
  {
    QImage strip(324, 115, QImage::Format_RGB32);  // bottom-right 30 % x 8 % of a 1080 x 1440 picture
    strip.fill(QColor(96, 110, 120));
    drawLines(strip, {QStringLiteral("小红书号：95271234")}, 26, QColor(240, 240, 240), QPoint(20, 70), 0);
    files << QDir(dir).filePath("watermark.png");
    strip.save(files.back());
  }
  return files;
}

QStringList debianSamples() {
  QStringList files;
  const QStringList candidates = {
      "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
      "/usr/lib/python3/dist-packages/skimage/data/coffee.png",
      "/usr/share/doc/opencv-doc/examples/data/basketball1.png",
      "/usr/share/doc/opencv-doc/examples/data/messi5.jpg",
      "/usr/share/doc/opencv-doc/examples/data/fruits.jpg",
      "/usr/share/doc/opencv-doc/examples/data/building.jpg",
      "/usr/share/doc/opencv-doc/examples/data/imageTextN.png",
      "/usr/share/doc/opencv-doc/examples/text/scenetext01.jpg",
      "/usr/share/doc/opencv-doc/examples/text/scenetext05.jpg",
  };
  // Keeps the order of the candidates. That matters later, because the 24 MP photo is made from
  // the first file that can be read.
  for (const QString& c : candidates)
    if (QFileInfo(c).isFile()) files << c;
  return files;
}

// A folder gives its own files sorted by name, without subfolders, and only those Qt recognises as
// images. A file named directly is taken unchecked, so it may still fail to decode later.
// Arguments that are neither are dropped, and if nothing remains main falls back to the sample
// pictures.
QStringList expand(const QStringList& args) {
  QStringList files;
  for (const QString& a : args) {
    QFileInfo fi(a);
    if (fi.isDir()) {
      for (const QFileInfo& f : QDir(a).entryInfoList(QDir::Files, QDir::Name))
        if (!QImageReader::imageFormat(f.filePath()).isEmpty()) files << f.filePath();
    } else if (fi.isFile()) {
      files << a;
    }
  }
  return files;
}

cv::Mat toRgb(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  // The Mat only borrows the pixels of `rgb`, which is gone after the return, hence the clone. The
  // row stride is passed because QImage pads rows to four bytes: 333 pixels take 999 bytes but are
  // stored as 1000.
  return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine())).clone();
}

QString box(const QRectF& r) {
  return QString::asprintf("(%.3f,%.3f %.3fx%.3f)", r.x(), r.y(), r.width(), r.height());
}

void dump(const QString& file, const QImage& img) {
  out << "== " << file << " (" << img.width() << "x" << img.height() << ")\n";
  const auto a = VisionAnalyzer::analyze(img, VisionAnalyzer::all);
  out << "  labels:";
  for (const auto& c : a.classifications) out << " " << c.identifier << QString::asprintf("(%.2f)", c.confidence);
  out << "\n";
  {
    // The facts and person boxes come from separate calls on an RGB copy, not out of the analysis
    // above, so dumping a picture runs more than one analysis of it.
    const cv::Mat rgb = toRgb(img);
    SceneClassifier::Facts f;
    SceneClassifier::measureSurface(rgb, f);
    const auto objects = SceneClassifier::shared().detectObjects(rgb);
    out << QString::asprintf("  facts: flat %.2f paper %.2f colours %d band %d sky %.2f (blue %.2f) green %.2f (low %.2f) water %.2f lines %d (upright %d)\n",
                             f.flatFraction, f.paperFraction, f.flatColours, int(f.statusBand), f.skyFraction, f.blueSkyFraction,
                             f.greenFraction, f.grassFraction, f.waterFraction, f.longLines, f.verticalLines);
    out << "  person boxes:";
    for (const QRectF& b : objects.people) out << " " << box(b);
    out << "\n";
  }
  for (const auto& t : a.texts) out << "  text " << QString::asprintf("%.2f ", t.confidence) << box(t.boundingBox) << " " << t.string << "\n";
  for (const auto& b : a.bodies) {
    out << "  body " << QString::asprintf("%.2f", b.confidence) << ":";
    for (const auto& [j, p] : b.joints)
      out << " " << rawJointName(j) << QString::asprintf("(%.2f,%.2f %.2f)", p.location.x(), p.location.y(), p.confidence);
    out << "\n";
  }
  for (const auto& f : a.faces) {
    out << "  face " << QString::asprintf("%.2f ", f.confidence) << box(f.boundingBox);
    // The factor 57.2958 is 180 / pi and turns radians into degrees: 0.5 becomes 28.6.
    if (f.roll) out << QString::asprintf(" roll %.1f yaw %.1f pitch %.1f", *f.roll * 57.2958, *f.yaw * 57.2958, *f.pitch * 57.2958);
    // Prints the name, the number of points and just the first point of each landmark group; the
    // empty check is what makes points[0] valid.
    for (const auto& r : f.landmarks)
      if (!r.points.isEmpty()) out << " " << r.name << QString::asprintf("[%lld](%.2f,%.2f)", qlonglong(r.points.size()), r.points[0].x(), r.points[0].y());
    out << "\n";
  }
  out.flush();
}

double secondsOf(const std::function<void()>& fn) {
  QElapsedTimer t;
  t.start();
  fn();
  return t.nsecsElapsed() / 1e9;
}

// CPU time of the process (the detectors' worker threads included), in
// seconds: steady on a loaded machine,
// where wall time is not.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU milliseconds per image of `work` on one thread, `repeat` passes.
double cpuPerImage(const std::vector<QImage>& images, int repeat, const std::function<void(const QImage&)>& work) {
  // The clock covers the whole process, so nothing else may be working meanwhile; throughput has
  // joined its threads before main calls this. `images` must not be empty and `repeat` must be at
  // least 1, or the division below has a zero divisor.
  const double start = cpuSeconds();
  for (int r = 0; r < repeat; ++r)
    for (const QImage& i : images) work(i);
  return 1000 * (cpuSeconds() - start) / (double(images.size()) * repeat);
}

// Runs `work` over every image `repeat` times on `threads` threads; images/s.
double throughput(const std::vector<QImage>& images, int repeat, int threads, const std::function<void(const QImage&)>& work) {
  // The threads share one counter instead of getting fixed portions, so a thread with quick images
  // simply takes more of them. `work` is called from several threads at once and must allow that.
  const int total = int(images.size()) * repeat;
  std::atomic<int> next{0};
  const double s = secondsOf([&] {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        // Each index is handed out once, and the remainder maps it to an image: with 12 images and
        // 2 passes, index 15 is image 3 of the second pass. At the end each thread draws one index
        // past the total and stops.
        for (int i = next++; i < total; i = next++) work(images[size_t(i) % images.size()]);
      });
    // Joining inside the timed function makes the time run until the last image is done; starting
    // the threads is counted too.
    for (auto& th : pool) th.join();
  });
  return total / s;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QGuiApplication, which picks its platform plugin while being constructed.
  // The offscreen plugin lets fonts and painting work without a display; a value already set in
  // the environment is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption repeatOpt("repeat", "passes over the images", "N", "2");
  QCommandLineOption threadsOpt("threads", "threads of the multi-threaded pass", "N", QString::number(std::thread::hardware_concurrency()));
  QCommandLineOption dumpOpt("dump", "print what each service finds");
  QCommandLineOption oneCoreOpt("one-core", "only the 24 MP four-way analysis (run under taskset -c 0)");
  QCommandLineOption samplesOpt("samples-dir", "keep the drawn text pictures in DIR", "DIR");
  QCommandLineOption qualityOpt("quality", "the quality run over pictures with ground truth (see quality.h)");
  parser.addOptions({repeatOpt, threadsOpt, dumpOpt, oneCoreOpt, samplesOpt, qualityOpt});
  parser.addPositionalArgument("images", "image files or folders");
  parser.process(app);
  // toInt gives 0 for text that is not a number, so "abc", 0 and -3 all end up as 1. The same
  // clamp on the threads covers hardware_concurrency, which may return 0 when the count is
  // unknown.
  const int repeat = std::max(1, parser.value(repeatOpt).toInt());
  const int threads = std::max(1, parser.value(threadsOpt).toInt());

  // Deletes its folder when main returns. It has to live that long because the drawn pictures are
  // read again from disk for the command line comparison and for the 24 MP photo.
  QTemporaryDir tmp;
  // The quality run replaces the benchmark: image arguments, --repeat and --threads have no effect
  // on it.
  if (parser.isSet(qualityOpt)) {
    const QString dir = parser.isSet(samplesOpt) ? parser.value(samplesOpt) : tmp.path();
    QDir().mkpath(dir);
    return runQuality(dir);
  }
  QStringList files = expand(parser.positionalArguments());
  if (files.isEmpty()) {
    const QString dir = parser.isSet(samplesOpt) ? parser.value(samplesOpt) : tmp.path();
    QDir().mkpath(dir);
    // The installed photos go first so that one of them becomes the 24 MP photo; the drawn page
    // serves only if none is there.
    files = debianSamples() + makeTextSamples(dir);
  }

  // Every model loads once, outside the timings.
  {
    QElapsedTimer t;
    // A model that is missing is reported and the run goes on. The time covers the first use of
    // the shared object together with its availability check.
    auto loadTime = [&](const char* what, const std::function<bool()>& load) {
      t.restart();
      const bool ok = load();
      out << what << (ok ? "" : " (missing)") << " " << t.elapsed() << " ms, ";
    };
    out << "load: ";
    loadTime("text", [] { return TextRecognizer::shared().isAvailable(); });
    loadTime("scene", [] { return SceneClassifier::shared().isAvailable(); });
    loadTime("pose", [] { return BodyPoseDetector::shared().isAvailable(); });
    loadTime("faces", [] { return FaceLandmarkDetector::shared().isAvailable(); });
    t.restart();
    // A throwaway analysis that takes the cost of the first run out of the later figures. The
    // pixels are never set, as the result is not looked at.
    VisionAnalyzer::analyze(QImage(64, 64, QImage::Format_RGB32), VisionAnalyzer::all);
    out << "first run " << t.elapsed() << " ms\n";
  }

  if (!parser.isSet(oneCoreOpt)) {
    std::vector<QImage> images;
    for (const QString& f : files) {
      QImageReader r(f);
      // Applies the orientation stored in the file, so the services get upright pictures.
      r.setAutoTransform(true);
      QImage img = r.read();
      if (img.isNull()) continue;
      if (parser.isSet(dumpOpt)) {
        QElapsedTimer t;
        t.start();
        dump(f, img);
        out << "  (" << t.elapsed() << " ms)\n";
      }
      images.push_back(img);
    }
    // With --dump the loop above was the whole job; neither the timings nor the 24 MP part follow.
    if (parser.isSet(dumpOpt)) return 0;
    if (images.empty()) {
      out << "no images\n";
      return 1;
    }
    out << images.size() << " images, " << repeat << " passes, multi-threaded pass on " << threads << " threads\n";
    struct Service {
      const char* name;
      std::function<void(const QImage&)> run;
    };
    // Text, pose and faces call their detector directly, while scene classification goes through
    // the analyzer with only that flag set. Each entry is measured three times below, so with the
    // default of 2 passes each service handles each image six times.
    const std::vector<Service> services = {
        {"text recognition", [](const QImage& i) { TextRecognizer::shared().recognize(i); }},
        {"scene classification", [](const QImage& i) { VisionAnalyzer::analyze(i, VisionAnalyzer::classification); }},
        {"body pose", [](const QImage& i) { BodyPoseDetector::shared().detect(i); }},
        {"face landmarks", [](const QImage& i) { FaceLandmarkDetector::shared().detect(i); }},
        {"all four together", [](const QImage& i) { VisionAnalyzer::analyze(i, VisionAnalyzer::all); }},
    };
    // A negative width aligns to the left. The rows below use the same widths, -24, 16, 16 and 12,
    // so header and rows must change together.
    out << QString("%1 %2 %3 %4\n").arg("service", -24).arg("1 thread img/s", 16).arg(QString("%1 threads img/s").arg(threads), 16).arg("CPU ms/img", 12);
    for (const auto& s : services) {
      const double one = throughput(images, repeat, 1, s.run);
      const double many = throughput(images, repeat, threads, s.run);
      const double cpu = cpuPerImage(images, repeat, s.run);
      out << QString("%1 %2 %3 %4\n").arg(s.name, -24).arg(one, 16, 'f', 2).arg(many, 16, 'f', 2).arg(cpu, 12, 'f', 0);
      out.flush();
    }

    // The command line on the same files (its own decoding included, as ours
    // is for file requests).
    const QString cli = QStandardPaths::findExecutable("tesseract");
    if (cli.isEmpty()) {
      out << "tesseract command line not installed (tesseract-ocr): no comparison\n";
    } else {
      double cliSeconds = 0, ourSeconds = 0;
      int n = 0;
      for (const QString& f : files) {
        // Each file starts a new process, so this time includes program start and model loading,
        // whereas our models are already loaded by now. The wait ends after two minutes at the
        // latest, and the text that was read is not examined.
        cliSeconds += secondsOf([&] {
          QProcess p;
          p.start(cli, {f, "stdout", "-l", "chi_sim+eng", "--oem", "1"});
          p.waitForFinished(120000);
        });
        ourSeconds += secondsOf([&] { TextRecognizer::shared().recognize(f); });
        ++n;
      }
      out << QString("text per image from file: ours %1 ms, tesseract command line %2 ms (%3 images)\n")
                 .arg(1000 * ourSeconds / n, 0, 'f', 0)
                 .arg(1000 * cliSeconds / n, 0, 'f', 0)
                 .arg(n);
    }
  }

  // The four-way analysis of a 24 MP photo: the first sample photo enlarged
  // to 6000 x 4000.
  QImage photo;
  // Decodes again from the file, since the images above are local to the block that --one-core
  // skips.
  for (const QString& f : files) {
    QImageReader r(f);
    r.setAutoTransform(true);
    photo = r.read();
    if (!photo.isNull()) break;
  }
  if (!photo.isNull()) {
    // Ignoring the aspect ratio gives exactly 6000 x 4000 = 24,000,000 pixels whatever the source.
    // Scaling and format conversion happen here, before any timer starts.
    const QImage big = photo.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) times.push_back(secondsOf([&] { VisionAnalyzer::analyze(big, VisionAnalyzer::all); }));
    // Sorting puts the median in times[1]: runs of 900, 700 and 1500 ms become 700, 900, 1500 and
    // report 900.
    std::sort(times.begin(), times.end());
    const double text = secondsOf([&] { TextRecognizer::shared().recognize(big); });
    // Hands over empty lists of texts, faces and bodies instead of results from the other
    // services, so the figure does not include the time to compute those here.
    const double scene = secondsOf([&] { SceneClassifier::shared().classify(big, SceneEvidence{std::vector<TextObservation>{}, std::vector<FaceObservation>{}, std::vector<BodyPoseObservation>{}, std::nullopt, std::nullopt}); });
    const double pose = secondsOf([&] { BodyPoseDetector::shared().detect(big); });
    const double faces = secondsOf([&] { FaceLandmarkDetector::shared().detect(big); });
    out << QString("24 MP one by one: text %1 ms, objects %2 ms, pose %3 ms, faces %4 ms\n")
               .arg(text * 1000, 0, 'f', 0).arg(scene * 1000, 0, 'f', 0).arg(pose * 1000, 0, 'f', 0).arg(faces * 1000, 0, 'f', 0);
    out << QString("24 MP four-way analysis (%1 cores allowed): median %2 ms\n")
               .arg(QThread::idealThreadCount())
               .arg(times[1] * 1000, 0, 'f', 0);
  }
  return 0;
}

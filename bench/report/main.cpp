// Time to a ready shooting assistant report against exiftool reading the same
// tags from the same files.
//
//   bench_report generate DIR [--files N]            camera-like JPEGs with EXIF
//   bench_report link SOURCE DIR [--files N] [--start K]   links over SOURCE's JPEG/RAW files
//   bench_report run DIR [--runs 3] [--exiftool PATH]
//
// "run" takes every file of DIR in name order. Each round empties the report's
// metadata cache first (a report's first build in the process) while the OS
// file cache stays warm (one exiftool pass before the rounds), then builds the
// report with the reader threads, with one thread, and runs
//   exiftool -fast2 -j -FocalLength -FocalLengthIn35mmFormat -DateTimeOriginal
//            -Orientation -ImageWidth -ImageHeight -Make -Model <files>
// (one process). Medians of the rounds are printed with their ratios.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtConcurrent>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <unistd.h>

#include "../support/BenchSupport.h"
#include "platform/ImageFormats.h"
#include "report/AssistantReportData.h"

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

QString stringOption(const QStringList& args, const QString& name, const QString& fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

QString nameOf(int i) { return QString::asprintf("IMG_%04d.JPG", i % 10000); }

QByteArray encode(const QImage& image, int quality) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", quality);
  return data;
}

// A noisy picture, so the file weighs like a photo's reduced copy; the header
// carries what a camera writes in IFD0, the Exif IFD and IFD1 (thumbnail).
int generate(const QString& dir, const QStringList& args) {
  const int files = option(args, "--files", 2000);
  QDir().mkpath(dir);
  QImage noise(1200, 800, QImage::Format_RGB32);
  auto* rng = QRandomGenerator::global();
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x / 4) % 256, (y / 3) % 256, rng->bounded(256)));
  const QByteArray pixels = encode(noise, 92);
  const QByteArray thumb = encode(noise.scaled(160, 120), 85);
  const char* cameras[][2] = {{"Canon", "Canon EOS R5"}, {"SONY", "ILCE-7M4"}, {"NIKON CORPORATION", "NIKON Z 8"},
                              {"FUJIFILM", "X-T5"}};
  const double focals[] = {24, 28, 35, 50, 56, 85, 105, 135, 200, 0};
  QList<int> indices(files);
  std::iota(indices.begin(), indices.end(), 1);
  std::atomic<int> made{0};
  QtConcurrent::blockingMap(indices, [&](int i) {
    const QString path = dir + '/' + nameOf(i);
    if (QFile::exists(path)) return;
    try {
      auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(pixels.constData()), long(pixels.size()));
      image->readMetadata();
      Exiv2::ExifData& exif = image->exifData();
      const auto& cam = cameras[i % 4];
      exif["Exif.Image.Make"] = cam[0];
      exif["Exif.Image.Model"] = cam[1];
      exif["Exif.Image.Orientation"] = uint16_t(i % 7 == 0 ? 6 : 1);
      exif["Exif.Image.XResolution"] = Exiv2::Rational(300, 1);
      exif["Exif.Image.YResolution"] = Exiv2::Rational(300, 1);
      exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
      exif["Exif.Image.Software"] = "Firmware Version 1.8.1";
      exif["Exif.Image.Artist"] = "";
      exif["Exif.Image.Copyright"] = "";
      const QDateTime when = QDateTime(QDate(2025, 3, 5), QTime(9, 0)).addSecs(i * 7);
      const std::string stamp = when.toString("yyyy:MM:dd HH:mm:ss").toStdString();
      exif["Exif.Image.DateTime"] = stamp;
      exif["Exif.Photo.DateTimeOriginal"] = stamp;
      exif["Exif.Photo.DateTimeDigitized"] = stamp;
      exif["Exif.Photo.OffsetTimeOriginal"] = "+08:00";
      exif["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 250);
      exif["Exif.Photo.FNumber"] = Exiv2::Rational(28, 10);
      exif["Exif.Photo.ExposureProgram"] = uint16_t(3);
      exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
      exif["Exif.Photo.ExifVersion"] = "48 50 51 50";
      exif["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(8, 1);
      exif["Exif.Photo.ApertureValue"] = Exiv2::Rational(3, 1);
      exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(0, 1);
      exif["Exif.Photo.MeteringMode"] = uint16_t(5);
      exif["Exif.Photo.Flash"] = uint16_t(16);
      const double focal = focals[i % 10];
      if (focal > 0) {
        exif["Exif.Photo.FocalLength"] = Exiv2::Rational(int(focal * 10), 10);
        if (i % 3 == 0) exif["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(focal);
      }
      exif["Exif.Photo.ColorSpace"] = uint16_t(1);
      exif["Exif.Photo.PixelXDimension"] = uint32_t(6000);
      exif["Exif.Photo.PixelYDimension"] = uint32_t(4000);
      exif["Exif.Photo.FocalPlaneXResolution"] = Exiv2::Rational(6000000, 35900);
      exif["Exif.Photo.WhiteBalance"] = uint16_t(0);
      exif["Exif.Photo.BodySerialNumber"] = "012345678901";
      exif["Exif.Photo.LensModel"] = "RF24-70mm F2.8 L IS USM";
      exif["Exif.Photo.LensSerialNumber"] = "0000c1234";
      exif["Exif.Photo.UserComment"] = std::string("charset=Ascii ") + std::string(200, ' ');
      Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.constData()), long(thumb.size()));
      image->writeMetadata();
      Exiv2::BasicIo& io = image->io();
      io.open();
      Exiv2::DataBuf buf = io.read(long(io.size()));
      io.close();
      QFile f(path + ".part");
      if (f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(buf.pData_), buf.size_) == buf.size_) {
        f.close();
        QFile::rename(path + ".part", path);
        ++made;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(path), e.what());
    }
  });
  std::printf("generated %d files in %s (%d already there)\n", made.load(), qPrintable(dir), files - made.load());
  return 0;
}

// N names in DIR over SOURCE's pictures (JPEG and RAW), round and round, as
// symbolic links: SOURCE is only read (a hard link would change its files'
// link counts). Names run from --start on and keep each picture's extension,
// so a JPEG source and a RAW source can share one folder.
int link(const QString& source, const QString& dir, const QStringList& args) {
  const int files = option(args, "--files", 2000);
  const int start = option(args, "--start", 1);
  QStringList pictures;
  for (const QString& n : QDir(source).entryList(QDir::Files, QDir::Name)) {
    const QString suffix = QFileInfo(n).suffix().toLower();
    if (suffix == "jpg" || suffix == "jpeg" || ImageFormats::isRawExtension(suffix)) pictures << n;
  }
  if (pictures.isEmpty()) {
    std::fprintf(stderr, "no JPEG or RAW file in %s\n", qPrintable(source));
    return 1;
  }
  QDir().mkpath(dir);
  for (int i = 0; i < files; ++i) {
    const QString picture = pictures[i % pictures.size()];
    const QByteArray from = QFile::encodeName(QDir(source).absoluteFilePath(picture));
    const QString name = QString::asprintf("IMG_%04d.", (start + i) % 10000) + QFileInfo(picture).suffix();
    const QByteArray to = QFile::encodeName(dir + '/' + name);
    if (QFileInfo(QFile::decodeName(to)).isSymLink()) continue;
    if (::symlink(from.constData(), to.constData()) != 0) {
      std::perror(to.constData());
      return 1;
    }
  }
  std::printf("%d names in %s over %lld pictures of %s\n", files, qPrintable(dir), qlonglong(pictures.size()),
              qPrintable(source));
  return 0;
}

double timeExiftool(const QString& exiftool, const QStringList& paths) {
  QStringList args{"-fast2", "-j", "-FocalLength", "-FocalLengthIn35mmFormat", "-DateTimeOriginal", "-Orientation",
                   "-ImageWidth", "-ImageHeight", "-Make", "-Model"};
  args += paths;
  QProcess p;
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  QElapsedTimer t;
  t.start();
  p.start(exiftool, args);
  p.waitForFinished(-1);
  return t.nsecsElapsed() / 1e6;
}

double timeReport(const QString& dir, const QStringList& names, int threads, AssistantReportData* out) {
  AssistantReport::clearCache();
  AssistantReport::setReadThreads(threads);
  QElapsedTimer t;
  t.start();
  // As the overlay asks for it: the answer comes back on this thread.
  std::optional<AssistantReportData> report;
  AssistantReport::buildAsync(dir, names, nullptr, {}, [&](const AssistantReportData& r) { report = r; });
  BenchSupport::spinUntil([&] { return report.has_value(); }, 600000);
  const double ms = t.nsecsElapsed() / 1e6;
  if (report) *out = *report;
  AssistantReport::setReadThreads(4);
  return ms;
}

QString list(const QList<double>& values) {
  QStringList parts;
  for (double v : values) parts << QString::number(v, 'f', 0);
  return parts.join(" / ");
}

int run(const QString& dir, const QStringList& args) {
  const int runs = std::max(1, option(args, "--runs", 3));
  const QString exiftool = stringOption(args, "--exiftool", QStandardPaths::findExecutable("exiftool"));
  const QStringList names = QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  QStringList paths;
  int raws = 0;
  for (const QString& n : names) {
    paths << dir + '/' + n;
    if (ImageFormats::isRawExtension(QFileInfo(n).suffix())) ++raws;
  }
  std::printf("files: %lld in %s (%d RAW, %lld JPEG)\n", qlonglong(names.size()), qPrintable(dir), raws,
              qlonglong(names.size() - raws));
  if (exiftool.isEmpty())
    std::printf("exiftool not found (apt-get install libimage-exiftool-perl): only the report is timed\n");

  // Warm the OS cache with the pages both readers touch.
  AssistantReportData report;
  if (!exiftool.isEmpty()) timeExiftool(exiftool, paths);
  else timeReport(dir, names, 4, &report);

  QList<double> parallel, single, tool;
  for (int r = 0; r < runs; ++r) {
    parallel << timeReport(dir, names, 4, &report);
    single << timeReport(dir, names, 1, &report);
    if (!exiftool.isEmpty()) tool << timeExiftool(exiftool, paths);
  }
  const double p = BenchSupport::medianOf(parallel), s = BenchSupport::medianOf(single);
  std::printf("report, %d reader threads: median %.0f ms (%s)\n", 4, p, qPrintable(list(parallel)));
  std::printf("report, 1 reader thread:  median %.0f ms (%s)\n", s, qPrintable(list(single)));
  if (!tool.isEmpty()) {
    const double e = BenchSupport::medianOf(tool);
    std::printf("exiftool -fast2 -j:       median %.0f ms (%s)\n", e, qPrintable(list(tool)));
    std::printf("ratio to exiftool: %.3f (4 threads), %.3f (1 thread); goal <= 0.5: %s\n", p / e, s / e,
                s / e <= 0.5 ? "met at the same concurrency" : p / e <= 0.5 ? "met with 4 threads only" : "NOT met");
  }
  std::printf("report: %lld files, %lld estimated shots, %lld min, lensAll covered %lld / unknown %lld\n",
              qlonglong(report.validShutters), qlonglong(report.estimatedShots), qlonglong(report.durationMinutes),
              qlonglong(report.lensAll.coveredCount), qlonglong(report.lensAll.unknownCount));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir sandbox;
  BenchSupport::usePrivateHome(sandbox);
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 3 && args[1] == "generate") return generate(args[2], args);
  if (args.size() >= 4 && args[1] == "link") return link(args[2], args[3], args);
  if (args.size() >= 3 && args[1] == "run") return run(args[2], args);
  std::fprintf(stderr,
               "usage: bench_report generate DIR [--files N]\n"
               "       bench_report link SOURCE DIR [--files N] [--start K]\n"
               "       bench_report run DIR [--runs 3] [--exiftool PATH]\n");
  return 2;
}

/*
 * Checks the photo histogram from the picture file to the curves drawn from it, mostly on small
 * made-up pictures whose counts can be worked out by hand. The helpers write a picture to a
 * temporary directory, computeHistogramV01a counts it into equal bins for each colour channel, and
 * the tests compare bins, sums and peak. A counted pixel adds one to each channel, so a channel's
 * sum also tells at what size the picture was counted. The last tests feed plain vectors to the
 * smoothing, log and scaling steps, and then to computeHistogramV01b, which chains them.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <numeric>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "TestThread.h"
#include "MpfFixture.h"
#include "TestSupport.h"
#include "analysis/histogram/HistogramAlgorithms.h"
#include "platform/ImageSource.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {

// PNG is the default because it is lossless: a test that expects exact bins would be upset by JPEG
// rounding. A failed save is reported here, but the path is still returned and the test goes on.
QString savedImage(const QImage& image, const QString& name, const char* format = "PNG") {
  const QString path = QDir(TestSupport::makeTempDir(QStringLiteral("histogram"))).filePath(name);
  EXPECT_TRUE(image.save(path, format, 90)) << path.toStdString();
  return path;
}

double sum(const QVector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// The pattern stops before the colon, so it matches both the loop line and the summary line.
QStringList v01aLines(const QStringList& lines) {
  return lines.filter(QRegularExpression(QStringLiteral("^PERF-HISTOGRAM-v01a")));
}

QByteArray jpegBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

// A JPEG of `picture` carrying `thumbnail` as its EXIF thumbnail, as an
// editor leaves it when it changes the pixels and keeps the old metadata.
QString jpegWithThumbnail(const QImage& picture, const QImage& thumbnail, const QString& name) {
  const QByteArray main = jpegBytes(picture);
  const QByteArray thumb = jpegBytes(thumbnail);
  const QString path = QDir(TestSupport::makeTempDir(QStringLiteral("histogram"))).filePath(name);
  try {
    // Exiv2 opens the JPEG from memory, so the metadata is written into its own buffer and not
    // into a file. The finished bytes have to be read back from there.
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(main.constData()), long(main.size()));
    image->readMetadata();
    Exiv2::ExifThumb(image->exifData()).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.constData()),
                                                         long(thumb.size()));
    image->writeMetadata();
    // The io object must be open before it can be read, and its size is taken after writeMetadata,
    // which made the JPEG longer.
    Exiv2::BasicIo& io = image->io();
    io.open();
    const Exiv2::DataBuf buf = io.read(long(io.size()));
    io.close();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(buf.pData_), buf.size_);
  } catch (const std::exception& e) {
    // An Exiv2 exception becomes a test failure instead of ending the test program.
    ADD_FAILURE() << e.what();
  }
  return path;
}

void expectNear(const QVector<double>& actual, const QVector<double>& expected, double tolerance = 1e-4) {
  // The loop indexes both vectors by the first one's size, so a difference in length must stop it
  // here. ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (qsizetype i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

}  // namespace

// White is 255, and 255 * 100 / 256 = 99.6, so the single pixel counts once in bin 99 of each
// channel. The capture starts before the count, and the loop line is expected ahead of the summary
// line, which ends with the bare file name.
TEST(HistogramV01a, OpaqueWhitePixelFillsTheTopBinAndLogsBothLines) {
  QImage white(1, 1, QImage::Format_RGB32);
  white.fill(Qt::white);
  const QString path = savedImage(white, QStringLiteral("white.png"));
  TestSupport::LogCapture log;
  const auto data = computeHistogramV01a(path, 100);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->binCount, 100);
  EXPECT_EQ(data->maxValue, 1.0);
  for (const QVector<double>* channel : {&data->red, &data->green, &data->blue}) {
    ASSERT_EQ(channel->size(), 100);
    EXPECT_EQ(channel->at(99), 1.0);
    EXPECT_EQ(sum(*channel), 1.0);
  }
  const QStringList lines = v01aLines(log.lines());
  ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].contains(QRegularExpression(
      QStringLiteral(R"(^PERF-HISTOGRAM-v01a-loop: pixels=1, processed=1, time=\d+\.\d{3}s, avg=\d+\.\dns/pixel$)"))))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QRegularExpression(QStringLiteral(
      R"(^PERF-HISTOGRAM-v01a: src=\d+\.\d{3}s, img=\d+\.\d{3}s, ctx=\d+\.\d{3}s, draw=\d+\.\d{3}s, )"
      R"(loop=\d+\.\d{3}s, max=\d+\.\d{3}s, total=\d+\.\d{3}s \(white\.png\)$)"))))
      << lines[1].toStdString();
}

// Colour is counted premultiplied: transparency darkens, whatever colour the
// file stores under alpha 0.
TEST(HistogramV01a, TransparencyCountsPremultiplied) {
  // The colour as stored, and the bin it must reach after premultiplying. White at alpha 128
  // becomes 128, and 128 * 100 / 256 = 50; at alpha 0 any colour becomes 0.
  struct Case {
    QColor colour;
    int bin;
  };
  for (const Case& c : {Case{QColor(255, 255, 255, 0), 0}, Case{QColor(0, 0, 0, 0), 0},
                        Case{QColor(255, 255, 255, 128), 50}}) {
    // Six pixels of one colour, so the expected bin holds 6 and is also the peak.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(c.colour);
    const auto data = computeHistogramV01a(savedImage(image, QStringLiteral("alpha.png")), 100);
    ASSERT_TRUE(data);
    for (const QVector<double>* channel : {&data->red, &data->green, &data->blue})
      EXPECT_EQ(channel->at(c.bin), 6.0) << "alpha " << c.colour.alpha();
    EXPECT_EQ(data->maxValue, 6.0);
  }
}

// Bin b holds the values v with floor(v * bins / 256) = b.
TEST(HistogramV01a, EveryByteValueLandsInItsBin) {
  // Red and blue rise from 0 to 255 while green falls, so the three channels must end up with
  // equal counts.
  QImage ramp(256, 1, QImage::Format_RGB32);
  for (int v = 0; v < 256; ++v) ramp.setPixel(v, 0, qRgb(v, 255 - v, v));
  const auto data = computeHistogramV01a(ramp, 100);
  ASSERT_TRUE(data);
  // 2 * 100 / 256 = 0.78 is still bin 0, while 3 gives 1.17 and goes to bin 1. With 256 values in
  // 100 bins, a bin holds two or three of them.
  EXPECT_EQ(data->red[0], 3.0);   // 0, 1, 2
  EXPECT_EQ(data->red[99], 2.0);  // 254, 255
  EXPECT_EQ(data->red[50], 3.0);  // 128, 129, 130
  EXPECT_EQ(data->red, data->blue);
  EXPECT_EQ(data->green, data->red);  // each value once, in the other order
  EXPECT_EQ(data->maxValue, 3.0);

  // With one bin, the 256 pixels fall together and the peak equals the pixel count.
  const auto oneBin = computeHistogramV01a(ramp, 1);
  ASSERT_TRUE(oneBin);
  EXPECT_EQ(oneBin->red, QVector<double>{256.0});
  EXPECT_EQ(oneBin->maxValue, 256.0);
  // No bins, or a null image, gives no result rather than an empty histogram.
  EXPECT_FALSE(computeHistogramV01a(ramp, 0));
  EXPECT_FALSE(computeHistogramV01a(QImage(), 100));
}

// A 24 MP photo is counted at the 1024-pixel size, landscape and portrait.
TEST(HistogramV01a, LargePictureIsCountedAtTheReducedSize) {
  struct Case {
    QSize size;
    const char* format;
    const char* name;
  };
  for (const Case& c : {Case{{6000, 4000}, "JPEG", "large.jpg"}, Case{{2000, 3000}, "PNG", "portrait.png"}}) {
    QImage image(c.size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      // Format_RGB32 stores one QRgb per pixel, so a row can be written directly, which is much
      // quicker than setPixel over 24 million pixels.
      QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    const auto data = computeHistogramV01a(savedImage(image, QString::fromLatin1(c.name), c.format), 100);
    ASSERT_TRUE(data) << c.name;
    const int longSide = std::max(c.size.width(), c.size.height());
    const int shortSide = std::min(c.size.width(), c.size.height());
    // Both cases have sides of 3 to 2: 4000 * 1024 / 6000 = 682.67, rounded to 683, so about
    // 699392 pixels are expected. The tolerance of 1024 is one line along the long side.
    const double expected = 1024.0 * std::round(shortSide * 1024.0 / longSide);
    for (const QVector<double>* channel : {&data->red, &data->green, &data->blue})
      EXPECT_NEAR(sum(*channel), expected, 1024.0) << c.name;  // the short side may round either way
  }
}

// The counts come from the picture, not from a thumbnail an editor left
// behind: a dark photo with a bright stale thumbnail counts dark.
TEST(HistogramV01a, StaleEmbeddedThumbnailIsNotCounted) {
  QImage dark(3000, 2000, QImage::Format_RGB32);
  dark.fill(QColor(20, 20, 20));
  // The thumbnail has the reduced size of the 3000 x 2000 photo, so the pixel total alone could
  // not tell which was counted. Its flat colour also keeps the JPEG small enough for an EXIF
  // segment, which is limited to 64 KB.
  QImage bright(1024, 683, QImage::Format_RGB32);
  bright.fill(QColor(240, 240, 240));
  const QString path = jpegWithThumbnail(dark, bright, QStringLiteral("edited.jpg"));
  // A browser's thumbnail may show it; the fixture works only if so.
  const QImage thumb = ImageSource::createThumbnail(path, kHistogramMaxPixelSize);
  ASSERT_FALSE(thumb.isNull());
  ASSERT_GT(qGray(thumb.pixel(0, 0)), 200);
  const auto data = computeHistogramV01a(path, 100);
  ASSERT_TRUE(data);
  for (const QVector<double>* channel : {&data->red, &data->green, &data->blue}) {
    EXPECT_NEAR(sum(*channel), 1024.0 * 683, 1024.0);  // still the reduced size
    // Bins 0 to 14 hold values up to 38, which leaves room for JPEG rounding around 20. The bright
    // 240 would land in bin 93, so a single pixel of it breaks the equality.
    EXPECT_EQ(sum(channel->mid(0, 15)), sum(*channel));  // 20 lands in bin 7
  }
}

// The camera's own preview the preview pane may show is not the picture
// either: a dark photo with a bright camera preview counts dark.
TEST(HistogramV01a, CamerasPreviewIsNotCounted) {
  QImage dark(3000, 2000, QImage::Format_RGB32);
  dark.fill(QColor(20, 20, 20));
  // At 1500 pixels the preview is larger than the reduced size, so it would not have to be
  // enlarged to stand in for the photo.
  QImage bright(1500, 1000, QImage::Format_RGB32);
  bright.fill(QColor(240, 240, 240));
  const QString path = QDir(TestSupport::makeTempDir(QStringLiteral("histogram"))).filePath("camera.jpg");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(MpfFixture::withPreview(jpegBytes(dark), jpegBytes(bright)).bytes);
  // Closing flushes the buffered bytes; the file is read again by its path below.
  file.close();
  // The preview is there to be taken at the histogram's size; the fixture works only if so.
  const QImage preview = ImageSource(path).cameraPreview(kHistogramMaxPixelSize);
  ASSERT_FALSE(preview.isNull());
  ASSERT_GT(qGray(preview.pixel(0, 0)), 200);
  const auto data = computeHistogramV01a(path, 100);
  ASSERT_TRUE(data);
  for (const QVector<double>* channel : {&data->red, &data->green, &data->blue}) {
    EXPECT_NEAR(sum(*channel), 1024.0 * 683, 1024.0);
    EXPECT_EQ(sum(channel->mid(0, 15)), sum(*channel));  // 20 lands in bin 7
  }
}

TEST(HistogramV01a, UnreadableFileGivesNothingAndNoTimingLines) {
  // Three ways to fail: text under a picture's suffix, a file of zero bytes, and a name that was
  // never created. The timing lines belong to a finished count, so none may appear.
  const QString dir = TestSupport::makeTempDir(QStringLiteral("unreadable"));
  QFile text(QDir(dir).filePath(QStringLiteral("notes.jpg")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture at all\n");
  text.close();
  QFile empty(QDir(dir).filePath(QStringLiteral("empty.png")));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();

  TestSupport::LogCapture log;
  for (const QString& name : {QStringLiteral("notes.jpg"), QStringLiteral("empty.png"), QStringLiteral("missing.jpg")})
    EXPECT_FALSE(computeHistogramV01a(QDir(dir).filePath(name), 100)) << name.toStdString();
  EXPECT_TRUE(v01aLines(log.lines()).isEmpty()) << log.lines().join('\n').toStdString();
}

TEST(HistogramHelpers, SmoothingUsesTheCutKernelOnTheInput) {
  const QVector<double> four{1, 9, 2, 7};
  // Four values are fewer than the five taps and come back as they are.
  EXPECT_EQ(smoothHistogram(four), four);
  // Near the ends the kernel is cut and divided by the taps that remain, so a flat curve does not
  // sag at its edges.
  expectNear(smoothHistogram({5, 5, 5, 5, 5}), {5, 5, 5, 5, 5}, 1e-12);
  // An impulse shows the taps, and that every output reads unsmoothed input.
  expectNear(smoothHistogram({0, 0, 1, 0, 0}),
             {0.06136 / 0.69387, 0.24477 / 0.93864, 0.38774, 0.24477 / 0.93864, 0.06136 / 0.69387}, 1e-9);
  // With the impulse at the edge, the third output already has its full window, so its tap is not
  // divided.
  expectNear(smoothHistogram({1, 0, 0, 0, 0, 0}), {0.38774 / 0.69387, 0.24477 / 0.93864, 0.06136, 0, 0, 0}, 1e-9);
}

TEST(HistogramHelpers, LogGammaAndNormalisation) {
  // Each value becomes (log(1 + v) / log(1 + peak)) to the power 0.65. For 1 under a peak of 3
  // that is 0.5 to the power 0.65, or 0.6373.
  expectNear(applyLogGamma({0, 1, 3}), {0, std::pow(std::log(2.0) / std::log(4.0), 0.65), 1}, 1e-12);
  EXPECT_NEAR(applyLogGamma({0, 1, 3})[1], 0.6373, 1e-4);
  // A peak of 0 would mean dividing by log(1) = 0; zeros come back instead.
  EXPECT_EQ(applyLogGamma({0, 0, 0}), (QVector<double>{0, 0, 0}));
  EXPECT_TRUE(applyLogGamma({}).isEmpty());
  // Small counts keep their precision (log1p, not log(1 + x)).
  EXPECT_GT(applyLogGamma({1e-17, 1})[0], 0.0);

  EXPECT_EQ(normalizeToPeak({2, 4, 1}), (QVector<double>{0.5, 1, 0.25}));
  EXPECT_EQ(normalizeToPeak({0, 0}), (QVector<double>{0, 0}));
  EXPECT_TRUE(normalizeToPeak({}).isEmpty());

  // This one divides by the maximum it is given, not by the channel's own peak: 2 / 8 = 0.25. A
  // maximum of zero or less gives zeros of the same length.
  EXPECT_EQ(normalizeChannel({2, 4}, 8), (QVector<double>{0.25, 0.5}));
  EXPECT_EQ(normalizeChannel({2, 4}, 0), (QVector<double>{0, 0}));
  EXPECT_EQ(normalizeChannel({2, 4}, -1), (QVector<double>{0, 0}));
  EXPECT_TRUE(normalizeChannel({}, 5).isEmpty());
}

TEST(HistogramV01b, DerivesDisplayAndCommonScaleCurves) {
  const auto empty = computeHistogramV01b({}, {}, {}, 7);
  // Without any channel data the curves are empty, but the maximum passed in is kept.
  EXPECT_EQ(empty, (HistogramEnhancedData{{}, {}, {}, {}, {}, {}, 7}));

  const QVector<double> red{0, 10, 40, 10, 0, 0}, green{5, 5, 5, 5, 5, 5}, blue{0, 0, 0, 0, 0, 0};
  const auto data = computeHistogramV01b(red, green, blue, 40);
  EXPECT_EQ(data.maxValue, 40);
  // The normalized curves share the maximum of 40, so channels stay comparable: red's 10 gives
  // 0.25 and green's 5 gives 0.125.
  expectNear(data.normalizedRed, {0, 0.25, 1, 0.25, 0, 0}, 1e-12);
  expectNear(data.normalizedGreen, {0.125, 0.125, 0.125, 0.125, 0.125, 0.125}, 1e-12);
  // The order matters: smooth the counts, take the log curve, then scale to the channel's own
  // peak. Scaling last is what brings the top back to 1.
  expectNear(data.displayRed, normalizeToPeak(applyLogGamma(smoothHistogram(red))), 1e-12);
  EXPECT_DOUBLE_EQ(*std::max_element(data.displayRed.begin(), data.displayRed.end()), 1.0);
  expectNear(data.displayGreen, {1, 1, 1, 1, 1, 1}, 1e-12);  // a flat channel stays flat at the top
  // An empty-handed channel has no peak to scale to and stays at zero.
  EXPECT_EQ(data.displayBlue, blue);
  // Shorter channels keep their own lengths.
  const auto mixed = computeHistogramV01b({1, 2}, {}, {3, 4, 5, 6, 7, 8}, 8);
  EXPECT_EQ(mixed.displayRed.size(), 2);
  EXPECT_TRUE(mixed.displayGreen.isEmpty());
  EXPECT_EQ(mixed.displayBlue.size(), 6);
}

// Decompression bombs: small files that declare enormous pictures. They get
// no thumbnail and no image, one log line, and bounded memory and time.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>

#include "AllowBlocking.h"
#include "ImageFixtures.h"
#include "TestSupport.h"
#include "platform/ImageBytes.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/ImageSource.h"
#include "platform/ImageSourcePrivate.h"
#include "platform/UserDefaults.h"

QEL_TESTS_BLOCK_ON_MAIN_THREAD("its tests call the engine directly");

using TestSupport::LogCapture;

namespace {

QByteArray be32(quint32 v) {
  QByteArray b(4, '\0');
  qToBigEndian(v, b.data());
  return b;
}

quint32 crc32(const QByteArray& bytes) {
  quint32 c = 0xFFFFFFFFu;
  for (char ch : bytes) {
    c ^= quint8(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
  const QByteArray typed = QByteArray(type, 4) + data;
  const quint32 crc = crc32(typed);
  return be32(quint32(data.size())) + typed + be32(crc);
}

// A greyscale PNG of width x height whose first rows are really there.
QByteArray pngBomb(quint32 width, quint32 height) {
  QByteArray ihdr = be32(width) + be32(height);
  ihdr += QByteArray("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  const QByteArray rows(int(std::min<quint32>(width + 1, 1u << 20) * 4), '\0');
  const QByteArray zlib = qCompress(rows).mid(4);  // qCompress prefixes the length
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zlib) +
         pngChunk("IEND", {});
}

// A real small JPEG whose frame header then claims width x height.
QByteArray jpegBomb(quint16 width, quint16 height) {
  QImage img(16, 16, QImage::Format_RGB32);
  img.fill(Qt::gray);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "jpeg").write(img);
  QByteArray b = buffer.data();
  const qsizetype sof = b.indexOf(QByteArray("\xFF\xC0", 2));
  if (sof < 0) return {};
  qToBigEndian(height, b.data() + sof + 5);
  qToBigEndian(width, b.data() + sof + 7);
  return b;
}

QByteArray bmpBomb(qint32 width, qint32 height) {
  QByteArray b(54, '\0');
  b[0] = 'B';
  b[1] = 'M';
  qToLittleEndian(quint32(54 + 4096), b.data() + 2);
  qToLittleEndian(quint32(54), b.data() + 10);
  qToLittleEndian(quint32(40), b.data() + 14);
  qToLittleEndian(width, b.data() + 18);
  qToLittleEndian(height, b.data() + 22);
  qToLittleEndian(quint16(1), b.data() + 26);
  qToLittleEndian(quint16(24), b.data() + 28);
  return b + QByteArray(4096, '\x40');
}

QString write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

// Peak resident size (kB) since the last reset; -1 where the kernel does not say.
qint64 statusKb(const char* field) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLongLong();
  return -1;
}
bool resetPeak() {
  QFile f("/proc/self/clear_refs");
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// The first JPEG frame header at or after `from`: its height and width
// rewritten (baseline, as Qt writes).
bool claimSize(QByteArray& bytes, qsizetype from, quint16 width, quint16 height) {
  const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2), from);
  if (sof < 0) return false;
  qToBigEndian(height, bytes.data() + sof + 5);
  qToBigEndian(width, bytes.data() + sof + 7);
  return true;
}

struct BudgetScope {
  explicit BudgetScope(qint64 pixels) { ImageSource::setPixelBudget(pixels); }
  ~BudgetScope() { ImageSource::setPixelBudget(0); }
};

}  // namespace

TEST(DecompressionBombs, RefusedBeforeDecodingWithOneLogLine) {
  const QString dir = TestSupport::makeTempDir("bombs");
  const struct {
    const char* name;
    QString path;
    QSize declared;
  } cases[] = {
      {"PNG 16000x16000", write(dir + "/grey.png", pngBomb(16000, 16000)), QSize(16000, 16000)},
      {"JPEG 65000x65000", write(dir + "/header.jpg", jpegBomb(65000, 65000)), QSize(65000, 65000)},
      // Under the budget, but a BMP is held whole while it is reduced.
      {"BMP 1835072x48", write(dir + "/strip.bmp", bmpBomb(1835072, 48)), QSize(1835072, 48)},
      {"PNG 9000x9000", write(dir + "/big.png", pngBomb(9000, 9000)), QSize(9000, 9000)},
  };
  const bool peakKnown = resetPeak();
  const qint64 before = statusKb("VmRSS:");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ImageSource source(c.path);
    EXPECT_EQ(QSize(source.properties().pixelWidth, source.properties().pixelHeight), c.declared);
    EXPECT_TRUE(source.thumbnail(160).isNull());
    EXPECT_TRUE(source.errorString().startsWith("the picture is too large to decode"));
    EXPECT_TRUE(ImageSource::createThumbnail(c.path, 160).isNull()) << "asked again";
    const QString line = QString("ImageSource - ⚠️ 图像像素过多，不生成缩略图和预览: %1 (%2×%3)")
                             .arg(c.path)
                             .arg(c.declared.width())
                             .arg(c.declared.height());
    EXPECT_EQ(log.count(line), 1) << log.lines().join('\n').toStdString();
    if (qint64(c.declared.width()) * c.declared.height() > ImageSource::pixelBudget()) {
      EXPECT_TRUE(ImageSource::decode(c.path).isNull());
    }
  }
  if (peakKnown && before > 0) { EXPECT_LT(statusKb("VmHWM:") - before, 64 * 1024) << "kB above the start"; }
}

TEST(DecompressionBombs, BudgetIsASetting) {
  const QString dir = TestSupport::makeTempDir("budget");
  QImage img(2000, 1500, QImage::Format_RGB32);
  img.fill(Qt::darkGreen);
  const QString path = dir + "/three-mp.jpg";
  ASSERT_TRUE(img.save(path, "jpeg"));
  EXPECT_FALSE(ImageSource::createThumbnail(path, 160).isNull());
  UserDefaults::standard().set("QEL_MaxDecodeMegapixels", 2);
  EXPECT_EQ(ImageSource::pixelBudget(), 2'000'000);
  EXPECT_TRUE(ImageSource::createThumbnail(path, 160).isNull());
  EXPECT_TRUE(ImageSource(path).exceedsPixelBudget());
  UserDefaults::standard().remove("QEL_MaxDecodeMegapixels");
  EXPECT_EQ(ImageSource::pixelBudget(), 200'000'000);
  {
    BudgetScope small(1'000'000);
    EXPECT_TRUE(ImageSource::decode(path).isNull());
  }
  EXPECT_FALSE(ImageSource::decode(path).isNull());
}

TEST(DecompressionBombs, BytesInMemoryKeepTheSameBudget) {
  QImage img(300, 200, QImage::Format_RGB32);
  img.fill(Qt::darkGreen);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(img.save(&buffer, "png"));
  const QByteArray png = buffer.data();
  QString error;
  // A name of its own each run: the warning is said once per name in a process.
  static int runs = 0;
  const QString name = QStringLiteral("cover-%1.png").arg(++runs);
  EXPECT_EQ(ImageBytes::decode(png, name, &error).size(), QSize(300, 200));
  EXPECT_TRUE(error.isEmpty());
  {
    BudgetScope small(50'000);  // 300 x 200 is 60 000
    LogCapture log;
    EXPECT_TRUE(ImageBytes::decode(png, name, &error).isNull());
    EXPECT_TRUE(error.startsWith("the picture is too large to decode")) << error.toStdString();
    EXPECT_EQ(log.count("ImageSource - ⚠️ 图像像素过多，不生成缩略图和预览: " + name + " (300×200)"), 1);
  }
  for (const QByteArray& bomb : {pngBomb(16000, 16000), jpegBomb(65000, 65000)})
    EXPECT_TRUE(ImageBytes::decode(bomb, "bomb").isNull());
  // Not a picture, or one the layer does not take from memory.
  for (const QByteArray& other : {QByteArray("<Error/>"), QByteArray(), QByteArray("\0\0\0\x18" "ftypheic", 12)}) {
    EXPECT_TRUE(ImageBytes::decode(other, "other", &error).isNull());
    EXPECT_FALSE(error.isEmpty());
  }
}

// A 48-megapixel baseline JPEG: its thumbnail is decoded by the JPEG
// decoder's own scaling, so memory follows the output, not the picture.
TEST(DecompressionBombs, ScaledJpegDecodeFollowsTheOutputSize) {
  const QString dir = TestSupport::makeTempDir("scaled");
  const QString path = dir + "/large.jpg";
  {
    QImage img(8000, 6000, QImage::Format_Grayscale8);
    for (int y = 0; y < img.height(); ++y) memset(img.scanLine(y), (y / 50) % 2 ? 200 : 40, size_t(img.width()));
    ASSERT_TRUE(img.save(path, "jpeg", 80));
  }
  if (!resetPeak()) GTEST_SKIP() << "the kernel does not reset the peak resident size";
  const qint64 before = statusKb("VmRSS:");
  const QImage thumb = ImageSource::createThumbnail(path, 160);
  ASSERT_FALSE(thumb.isNull());
  EXPECT_EQ(thumb.size(), QSize(160, 120));
  EXPECT_LT(statusKb("VmHWM:") - before, 24 * 1024) << "kB; the whole picture is 47 MB even in grey";
}

// A camera file's preview is weighed by what its JPEG stream says, not by
// the size the file's IFD gives it: a small DNG whose preview's frame header
// claims 16000x16000 gets what that JPEG alone gets as a .jpg (refused), and
// the picture falls back to the sensor data.
TEST(DecompressionBombs, EmbeddedPreviewIsBudgetedByItsOwnHeader) {
  const QString dir = TestSupport::makeTempDir("preview-bomb");
  const QString dng = dir + "/small.dng";
  ASSERT_TRUE(Fixtures::writeDng(dng, QSize(48, 36), Fixtures::scene(QSize(240, 180)), 1));
  QByteArray bytes = Fixtures::readAll(dng);
  const qsizetype jpegStart = bytes.indexOf(QByteArray("\xFF\xD8\xFF", 3));
  ASSERT_GE(jpegStart, 0);
  ASSERT_TRUE(claimSize(bytes, jpegStart, 16000, 16000));
  write(dng, bytes);
  const qsizetype jpegEnd = bytes.indexOf(QByteArray("\xFF\xD9", 2), jpegStart);
  ASSERT_GT(jpegEnd, jpegStart);
  const QString jpg = write(dir + "/same-preview.jpg", bytes.mid(jpegStart, jpegEnd + 2 - jpegStart));

  EXPECT_TRUE(ImageSource::createThumbnail(jpg, 160).isNull()) << "the JPEG alone";
  const bool peakKnown = resetPeak();
  const qint64 before = statusKb("VmRSS:");
  LogCapture log;
  for (const QImage& picture : {ImageSource::decode(dng), ImageSource::createThumbnail(dng, 160)}) {
    EXPECT_LE(std::max(picture.width(), picture.height()), 48) << "the preview was decoded";
  }
  EXPECT_EQ(log.count("ImageSource - ⚠️ 图像像素过多，不生成缩略图和预览: " + dng + " (16000×16000)"), 1)
      << log.lines().join('\n').toStdString();
  if (peakKnown && before > 0) { EXPECT_LT(statusKb("VmHWM:") - before, 64 * 1024) << "kB above the start"; }
}

// A preview that is not the sensor's shape is usable only as a padded one;
// one whose header claims 14000x14000 (under the pixel budget) is judged in a
// reduced read, not decoded whole (about 800 MB) to be thrown away. A large
// preview that really is padded still shows, its bars cut off.
TEST(DecompressionBombs, APreviewOfAnotherShapeIsJudgedBeforeItIsDecodedWhole) {
  const QString dir = TestSupport::makeTempDir("preview-shape");
  const QString dng = dir + "/square-claim.dng";
  ASSERT_TRUE(Fixtures::writeDng(dng, QSize(48, 36), Fixtures::scene(QSize(240, 180)), 1));
  QByteArray bytes = Fixtures::readAll(dng);
  const qsizetype jpegStart = bytes.indexOf(QByteArray("\xFF\xD8\xFF", 3));
  ASSERT_GE(jpegStart, 0);
  ASSERT_TRUE(claimSize(bytes, jpegStart, 14000, 14000));
  write(dng, bytes);
  ASSERT_LT(qint64(14000) * 14000, ImageSource::pixelBudget());

  const bool peakKnown = resetPeak();
  const qint64 before = statusKb("VmRSS:");
  for (const QImage& picture : {ImageSource::decode(dng), ImageSource::createThumbnail(dng, 160)}) {
    EXPECT_LE(std::max(picture.width(), picture.height()), 48) << "the preview was used";
  }
  if (peakKnown && before > 0) { EXPECT_LT(statusKb("VmHWM:") - before, 64 * 1024) << "kB above the start"; }

  // 1600 x 1200 holding a 3:2 picture between black bars.
  QImage padded(1600, 1200, QImage::Format_RGB32);
  padded.fill(Qt::black);
  QPainter(&padded).drawImage(QRect(0, 67, 1600, 1066), Fixtures::scene(QSize(1600, 1066)));
  const QString bars = dir + "/bars.dng";
  ASSERT_TRUE(Fixtures::writeDng(bars, QSize(48, 32), padded, 1));
  EXPECT_EQ(ImageSource::decode(bars).size(), QSize(1600, 1067));
}

// A HEIF decoder allocates what the coded stream declares; the item's 'ispe'
// box may say less. A 200x100 picture is coded as 200x104 (whole 8-pixel
// blocks), so a budget between the two refuses it.
TEST(DecompressionBombs, HeifIsBudgetedByItsCodedStream) {
  const QString path = TestSupport::makeTempDir("heif-coded") + "/a.heic";
  if (!Fixtures::writeHeic(path, Fixtures::scene(QSize(200, 100)))) GTEST_SKIP() << "no HEVC encoder";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(imagesource::heifCodedSize(file), QSize(200, 104));
  {
    BudgetScope budget(200 * 104 - 1);
    ImageSource source(path);
    EXPECT_EQ(QSize(source.properties().pixelWidth, source.properties().pixelHeight), QSize(200, 100));
    EXPECT_TRUE(source.image().isNull());
    EXPECT_TRUE(source.errorString().startsWith("the picture is too large to decode")) << source.errorString().toStdString();
    EXPECT_TRUE(source.thumbnail(16).isNull());
  }
  BudgetScope budget(200 * 104);
  EXPECT_EQ(ImageSource::decode(path).size(), QSize(200, 100));
}

// AV1's sequence header as an 'av1C' box carries it: a reduced still-picture
// header with 16-bit frame sizes.
TEST(DecompressionBombs, Av1SequenceHeaderSizes) {
  const auto av1C = [](quint32 widthMinus1, quint32 heightMinus1) {
    // seq_profile 0, still_picture 1, reduced header 1, level 0, then 16-bit sizes.
    const quint64 bits = (quint64(0b00011) << 45) | (quint64(15) << 36) | (quint64(15) << 32) |
                         (quint64(widthMinus1) << 16) | heightMinus1;
    QByteArray header;
    for (int i = 6; i >= 0; --i) header.append(char((bits << 6) >> (8 * i)));  // 50 bits, left-aligned in 7 bytes
    return QByteArray("\x81\x00\x00\x00", 4) + char(0x0A) + char(header.size()) + header;
  };
  EXPECT_EQ(imagesource::av1ConfigSize(av1C(15999, 15999)), QSize(16000, 16000));
  EXPECT_EQ(imagesource::av1ConfigSize(av1C(639, 479)), QSize(640, 480));
  EXPECT_EQ(imagesource::av1ConfigSize(av1C(639, 479).chopped(2)), std::nullopt) << "cut short";
  EXPECT_EQ(imagesource::av1ConfigSize(QByteArray("\x81\x00\x00\x00", 4)), QSize(0, 0)) << "no header stated";
}

// Turning a picture with no orientation entry rewrites the file, and the
// rewrite is decoded to check it: that decode keeps the budget too, and the
// file stays as it was.
TEST(DecompressionBombs, AnOrientationRewriteKeepsTheBudget) {
  const QString path = write(TestSupport::makeTempDir("turn-bomb") + "/claims.jpg", jpegBomb(2000, 2000));
  const QByteArray before = Fixtures::readAll(path);
  BudgetScope budget(1'000'000);
  QString error;
  EXPECT_FALSE(ImageMetadataWriter::writeOrientation(path, 6, &error));
  EXPECT_TRUE(error.contains("the picture is too large to decode")) << error.toStdString();
  EXPECT_EQ(Fixtures::readAll(path), before);
}

/*
 * Makes JPEG fixtures and turns a list of files into a finished report. writeJpeg encodes a tiny
 * picture in memory, has Exiv2 add the requested tags, lets claimSize overwrite the dimensions in
 * the resulting bytes, and only then touches the disk. built turns the asynchronous report builder
 * into a blocking call for a test body.
 */
#include "ReportFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>
#include <memory>

#include "TestSupport.h"

namespace ReportFixtures {

namespace {

// Rewrites the size in the first frame header (SOF0..SOF15 but DHT/JPG/DAC).
bool claimSize(QByteArray& jpeg, QSize size) {
  // Starts past the two-byte start-of-image marker.
  qsizetype pos = 2;
  while (pos + 4 <= jpeg.size()) {
    if (quint8(jpeg[pos]) != 0xFF) return false;
    const quint8 marker = quint8(jpeg[pos + 1]);
    const int length = (quint8(jpeg[pos + 2]) << 8) | quint8(jpeg[pos + 3]);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (pos + 9 > jpeg.size()) return false;
      // Height comes before width, high byte first, after the length and the precision byte:
      // 6000x4000 is stored as 0F A0 17 70.
      jpeg[pos + 5] = char(size.height() >> 8);
      jpeg[pos + 6] = char(size.height() & 0xFF);
      jpeg[pos + 7] = char(size.width() >> 8);
      jpeg[pos + 8] = char(size.width() & 0xFF);
      return true;
    }
    // The stored length counts its own two bytes but not the marker's: a segment at 2 with length
    // 16 puts the next one at 20.
    pos += 2 + length;
  }
  return false;
}

}  // namespace

bool writeJpeg(const QString& path, const Exif& e) {
  QImage image(60, 40, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray data;
  {
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 80)) return false;
  }
  try {
    auto img =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
    img->readMetadata();
    Exiv2::ExifData& exif = img->exifData();
    if (e.orientation > 0) exif["Exif.Image.Orientation"] = uint16_t(e.orientation);
    if (!e.make.isEmpty()) exif["Exif.Image.Make"] = e.make.toStdString();
    if (!e.model.isEmpty()) exif["Exif.Image.Model"] = e.model.toStdString();
    if (!e.dateTimeOriginal.isEmpty()) exif["Exif.Photo.DateTimeOriginal"] = e.dateTimeOriginal.toStdString();
    if (!e.dateTimeDigitized.isEmpty()) exif["Exif.Photo.DateTimeDigitized"] = e.dateTimeDigitized.toStdString();
    // Kept to tenths, the rest cut off: 4.25 is written as 42/10.
    if (e.focalLength) exif["Exif.Photo.FocalLength"] = Exiv2::Rational(int(*e.focalLength * 10), 10);
    if (e.focalLength35) exif["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(*e.focalLength35);
    // With no tag set at all, the file would be written without an EXIF block.
    if (exif.empty()) exif["Exif.Image.Software"] = "fixture";
    img->writeMetadata();
    Exiv2::BasicIo& io = img->io();
    io.open();
    Exiv2::DataBuf buf = io.read(long(io.size()));
    io.close();
    data = QByteArray(reinterpret_cast<const char*>(buf.pData_), int(buf.size_));
  } catch (const std::exception&) {
    return false;
  }
  if (!claimSize(data, e.claimedSize)) return false;
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

AssistantReportData built(const std::optional<QString>& folderPath, const QStringList& fileNames) {
  // Shared with the callback, so an answer that comes after the wait has given up still has
  // somewhere to land. On a timeout the test is marked failed and an empty report is returned.
  auto report = std::make_shared<std::optional<AssistantReportData>>();
  AssistantReport::buildAsync(folderPath, fileNames, nullptr, {},
                              [report](const AssistantReportData& r) { *report = r; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return report->has_value(); }, 60000));
  return report->value_or(AssistantReportData{});
}

}  // namespace ReportFixtures

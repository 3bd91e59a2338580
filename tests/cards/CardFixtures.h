#pragma once
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <exiv2/exiv2.hpp>

#include "cards/device/DiskDeviceSource.h"

namespace CardFixtures {

inline QString join(const QString& a, const QString& b) { return a + QLatin1Char('/') + b; }

// A file of `size` bytes; the content differs with `seed`.
inline bool writeFile(const QString& path, qint64 size = 16, char seed = 'x') {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray chunk(int(std::min<qint64>(size, 1 << 16)), seed);
  for (qint64 left = size; left > 0; left -= chunk.size())
    f.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
  return true;
}

// A small real JPEG; with a model, it carries EXIF make and model.
inline bool writeJpeg(const QString& path, const QString& make = {}, const QString& model = {}) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(32, 24, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  if (!image.save(path, "JPEG")) return false;
  if (model.isEmpty()) return true;
  auto img = Exiv2::ImageFactory::open(path.toStdString());
  img->readMetadata();
  img->exifData()["Exif.Image.Make"] = make.toStdString();
  img->exifData()["Exif.Image.Model"] = model.toStdString();
  img->writeMetadata();
  return true;
}

// The Canon R layout: DCIM/CANONMSC/M3100.CTG, MISC/ and numbered folders.
inline void makeCanonRLayout(const QString& root) {
  writeFile(join(root, QStringLiteral("DCIM/CANONMSC/M3100.CTG")));
  QDir().mkpath(join(root, QStringLiteral("MISC")));
}

// The card of the example: two IMG_0001.JPG in 100CANON and 101CANON, a CR3,
// an MP4 and a text file.
inline void makeExampleCard(const QString& root, const QString& model = {}) {
  makeCanonRLayout(root);
  writeJpeg(join(root, QStringLiteral("DCIM/100CANON/IMG_0001.JPG")), QStringLiteral("Canon"), model);
  writeFile(join(root, QStringLiteral("DCIM/100CANON/IMG_0001.CR3")), 300, 'r');
  writeFile(join(root, QStringLiteral("DCIM/100CANON/MVI_0002.MP4")), 500, 'v');
  writeFile(join(root, QStringLiteral("DCIM/100CANON/notes.txt")), 10, 't');
  writeFile(join(root, QStringLiteral("DCIM/101CANON/IMG_0001.JPG")), 777, 'j');  // another size than 100CANON's
}

// udev's view of a USB SD reader partition (recorded from a real reader,
// names changed).
inline BlockDeviceRecord sdReaderRecord(const QString& sysName = QStringLiteral("sdb1")) {
  BlockDeviceRecord r;
  r.sysName = sysName;
  r.properties = {{QStringLiteral("DEVNAME"), QStringLiteral("/dev/") + sysName},
                  {QStringLiteral("DEVTYPE"), QStringLiteral("partition")},
                  {QStringLiteral("ID_BUS"), QStringLiteral("usb")},
                  {QStringLiteral("ID_VENDOR"), QStringLiteral("Generic")},
                  {QStringLiteral("ID_VENDOR_ENC"), QStringLiteral("Generic\\x20")},
                  {QStringLiteral("ID_MODEL"), QStringLiteral("STORAGE_DEVICE")},
                  {QStringLiteral("ID_MODEL_ENC"), QStringLiteral("STORAGE\\x20DEVICE\\x20\\x20")},
                  {QStringLiteral("ID_REVISION"), QStringLiteral("1404")},
                  {QStringLiteral("ID_FS_TYPE"), QStringLiteral("exfat")},
                  {QStringLiteral("ID_FS_VERSION"), QStringLiteral("1.0")},
                  {QStringLiteral("ID_PATH"), QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-scsi-0:0:0:0")}};
  r.attributes = {{BlockDeviceRecord::removable, QStringLiteral("1")},
                  {BlockDeviceRecord::size, QStringLiteral("63864569856")},
                  {BlockDeviceRecord::usbSpeed, QStringLiteral("10000")},
                  {BlockDeviceRecord::udisksMedia, QStringLiteral("flash_sd")}};
  return r;
}

}  // namespace CardFixtures

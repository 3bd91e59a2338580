#include "core/PictureContent.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/AtomicWrite.h"
#include "platform/Blocking.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/Log.h"

namespace {

const QString kImagePrefix = QStringLiteral("image-sha256:");
const QString kFilePrefix = QStringLiteral("sha256:");

// IFD0 lies near the start of almost every TIFF structure; one written last
// is found in a second, whole read up to this size.
constexpr qint64 kTiffHead = 256 * 1024;
constexpr qint64 kTiffWholeRead = 512LL * 1024 * 1024;

QString hexOf(QCryptographicHash& hash, const QString& prefix) { return prefix + QString::fromLatin1(hash.result().toHex()); }

// A file that failed a read; memory never does.
bool failed(const QIODevice& device) {
  const auto* file = qobject_cast<const QFileDevice*>(&device);
  return file && file->error() != QFileDevice::NoError;
}

// Adds `count` bytes of the file from where it stands; false on a short read.
bool addBytes(QCryptographicHash& hash, QIODevice& file, qint64 count) {
  while (count > 0) {
    const QByteArray chunk = file.read(std::min<qint64>(count, 1 << 20));
    if (chunk.isEmpty()) return false;
    hash.addData(chunk);
    count -= chunk.size();
  }
  return true;
}

// Every segment of a JPEG but APP0..APP15 and comments, then all from the
// start of the first scan to the end: tables, frame and pixels. None when
// the segments cannot be walked.
std::optional<QString> jpegImageDigest(QIODevice& file) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.seek(2)) return std::nullopt;
  hash.addData(QByteArrayView("\xFF\xD8", 2));
  const qint64 size = file.size();
  for (;;) {
    char byte = 0;
    if (!file.getChar(&byte) || quint8(byte) != 0xFF) return std::nullopt;
    quint8 marker = 0xFF;
    while (marker == 0xFF) {  // fill bytes
      if (!file.getChar(&byte)) return std::nullopt;
      marker = quint8(byte);
    }
    const char head[2] = {char(0xFF), char(marker)};
    if (marker == 0x00 || marker == 0xD8) return std::nullopt;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      hash.addData(QByteArrayView(head, 2));
      continue;
    }
    if (marker == 0xD9) {  // no scan at all: what follows is kept as it is
      hash.addData(QByteArrayView(head, 2));
      if (!hash.addData(&file)) return std::nullopt;
      return hexOf(hash, kImagePrefix);
    }
    const QByteArray lengthBytes = file.read(2);
    if (lengthBytes.size() != 2) return std::nullopt;
    const qint64 length = (qint64(quint8(lengthBytes[0])) << 8) | quint8(lengthBytes[1]);
    if (length < 2 || file.pos() + length - 2 > size) return std::nullopt;
    const bool metadata = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
    if (metadata) {
      if (!file.seek(file.pos() + length - 2)) return std::nullopt;
      continue;
    }
    hash.addData(QByteArrayView(head, 2));
    hash.addData(lengthBytes);
    if (marker == 0xDA) {  // the scans and whatever follows them
      if (!hash.addData(&file) || failed(file)) return std::nullopt;
      return hexOf(hash, kImagePrefix);
    }
    if (!addBytes(hash, file, length - 2)) return std::nullopt;
  }
}

// Every byte of a TIFF structure, IFD0's orientation value read as zeros.
std::optional<QString> tiffImageDigest(QIODevice& file) {
  const qint64 size = file.size();
  if (!file.seek(0)) return std::nullopt;
  QByteArray head = file.read(std::min(size, kTiffHead));
  ImageMetadataWriter::OrientationField field = ImageMetadataWriter::findOrientationField(head, 0, size);
  if (field.status == ImageMetadataWriter::OrientationField::Status::ifdOutside && size > head.size() &&
      size <= kTiffWholeRead) {
    if (!file.seek(0)) return std::nullopt;
    head = file.readAll();
    field = ImageMetadataWriter::findOrientationField(head, 0, size);
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.seek(0)) return std::nullopt;
  if (field.status == ImageMetadataWriter::OrientationField::Status::found && field.valueOffset >= 0 &&
      field.valueOffset + 4 <= size) {
    if (!addBytes(hash, file, field.valueOffset)) return std::nullopt;
    hash.addData(QByteArrayView("\0\0\0\0", 4));
    if (!file.seek(field.valueOffset + 4)) return std::nullopt;
  }
  if (!hash.addData(&file) || failed(file)) return std::nullopt;
  return hexOf(hash, kImagePrefix);
}

// Where a JPEG's Exif block (a TIFF structure) lies: its start and end.
std::optional<std::pair<qint64, qint64>> exifBlock(const QByteArray& b) {
  qint64 at = 2;
  while (at + 4 <= b.size()) {
    if (quint8(b[at]) != 0xFF) return std::nullopt;
    const quint8 marker = quint8(b[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const qint64 length = (qint64(quint8(b[at + 2])) << 8) | quint8(b[at + 3]);
    if (length < 2 || at + 2 + length > b.size()) return std::nullopt;
    if (marker == 0xE1 && length >= 8 && b.mid(at + 4, 6) == QByteArray("Exif\0\0", 6))
      return std::make_pair(at + 10, at + 2 + length);
    at += 2 + length;
  }
  return std::nullopt;
}

bool isHexDigest(const QString& text, const QString& prefix) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  return text.startsWith(prefix) && hex.match(QStringView(text).mid(prefix.size())).hasMatch();
}

// What says which picture a file is: its image digest, or the whole digest
// of the file it was made from by a rewrite of ours (a format without an
// image digest).
bool isPictureKey(const QString& text) { return isHexDigest(text, kImagePrefix) || isHexDigest(text, kFilePrefix); }

// Both digests of what `device` holds, from its start, as the bytes are.
PictureContent digestsOf(QIODevice& device) {
  QCryptographicHash whole(QCryptographicHash::Sha256);
  if (!whole.addData(&device) || failed(device)) return {};
  PictureContent content;
  content.file = hexOf(whole, kFilePrefix);
  if (!device.seek(0)) return content;
  const QByteArray magic = device.read(4);
  std::optional<QString> image;
  if (magic.startsWith("\xFF\xD8"))
    image = jpegImageDigest(device);
  else if (magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4))
    image = tiffImageDigest(device);
  // A JPEG whose segments cannot be walked has no metadata we could tell apart.
  if (image) content.image = *image;
  return content;
}

// Our rewrites, one file per content written: named by its file digest's
// hex, holding the picture key it keeps. Written by name, never edited, so
// two copies of QEL need no lock.
QString rewritesFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/QEL/rewritten-pictures");
}

QString rewriteRecordPath(const QString& fileDigest) {
  if (!isHexDigest(fileDigest, kFilePrefix)) return {};
  return rewritesFolder() + QLatin1Char('/') + fileDigest.mid(kFilePrefix.size());
}

// The picture a content is for having been written by us, if it was.
PictureContent withRecordedPicture(PictureContent content) {
  const QString path = rewriteRecordPath(content.file);
  if (path.isEmpty()) return content;
  QFile record(path);
  if (!record.open(QIODevice::ReadOnly)) return content;
  const QString key = QString::fromLatin1(record.read(128)).trimmed();
  if (isPictureKey(key)) content.image = key;
  return content;
}

}  // namespace

bool PictureContent::samePicture(const PictureContent& other) const {
  return !isEmpty() && !other.isEmpty() && key() == other.key();
}

QString PictureContent::text() const {
  if (file.isEmpty()) return {};
  return image.isEmpty() ? file : image + QLatin1Char('#') + file;
}

PictureContent PictureContent::fromText(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('#'));
  if (parts.size() == 1 && isHexDigest(parts[0], kFilePrefix)) return {QString(), parts[0]};
  if (parts.size() == 2 && isPictureKey(parts[0]) && isHexDigest(parts[1], kFilePrefix)) return {parts[0], parts[1]};
  return {};
}

PictureContent PictureContent::fromTail(const QString& localFileId) {
  // A file name may hold a "#": only the digests at the very end count.
  static const QRegularExpression tail(
      QStringLiteral("#(?:((?:image-)?sha256:[0-9a-f]{64})#)?(sha256:[0-9a-f]{64})$"));
  const QRegularExpressionMatch m = tail.match(localFileId);
  if (!m.hasMatch()) return {};
  return {m.captured(1), m.captured(2)};
}

bool PictureContent::turnedFrom(const QString& picturePath, const QString& fileDigest) {
  Blocking::assertAllowed("PictureContent::turnedFrom");
  if (!isHexDigest(fileDigest, kFilePrefix)) return false;
  QFile file(picturePath);
  if (!QFileInfo(picturePath).isFile() || file.size() > kTiffWholeRead || !file.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  const auto digestOf = [](const QByteArray& b) {
    return kFilePrefix + QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
  };
  qint64 base = 0;
  qint64 end = bytes.size();
  if (bytes.startsWith("\xFF\xD8")) {
    const auto exif = exifBlock(bytes);
    if (!exif) return false;
    // A JPEG that had no Exif block got one from the turn, and nothing else.
    const qint64 segment = exif->first - 10;
    if (digestOf(bytes.left(segment) + bytes.mid(exif->second)) == fileDigest) return true;
    std::tie(base, end) = *exif;
  }
  const ImageMetadataWriter::OrientationField field = ImageMetadataWriter::findOrientationField(bytes, base, end);
  if (field.status != ImageMetadataWriter::OrientationField::Status::found) return false;
  const int width = field.type == 3 ? 2 : 4;
  if (field.valueOffset < 0 || field.valueOffset + width > bytes.size()) return false;
  for (quint32 value = 1; value <= 8; ++value) {
    if (value == field.value) continue;
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (field.littleEndian ? i : width - 1 - i);
      bytes[field.valueOffset + i] = char((value >> shift) & 0xFF);
    }
    if (digestOf(bytes) == fileDigest) return true;
  }
  return false;
}

PictureContent PictureContent::of(const QString& picturePath) {
  Blocking::assertAllowed("PictureContent::of");
  if (!QFileInfo(picturePath).isFile()) return {};
  QFile file(picturePath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return withRecordedPicture(digestsOf(file));
}

PictureContent PictureContent::ofBytes(const QByteArray& bytes) {
  Blocking::assertAllowed("PictureContent::ofBytes");
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  return withRecordedPicture(digestsOf(buffer));
}

bool PictureContent::recordRewrite(const QByteArray& before, const QByteArray& after) {
  Blocking::assertAllowed("PictureContent::recordRewrite");
  const PictureContent was = ofBytes(before);
  QBuffer buffer;
  buffer.setData(after);
  if (was.isEmpty() || !buffer.open(QIODevice::ReadOnly)) return false;
  const PictureContent now = digestsOf(buffer);
  // Its own digests already say which picture it is (a value in place).
  if (now.isEmpty() || now.key() == was.key()) return true;
  const QString path = rewriteRecordPath(now.file);
  QString error;
  if (!path.isEmpty() && QDir().mkpath(rewritesFolder()) && AtomicWrite::write(path, was.key().toLatin1(), &error))
    return true;
  Log::line(QStringLiteral("⚠️ [PictureContent] 无法记录改写后的图片: ") + (error.isEmpty() ? rewritesFolder() : error));
  return false;
}

#include "platform/ImageMetadataWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <optional>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "platform/ImageSource.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

namespace {

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

struct OrientationEntry {
  qint64 valueOffset = 0;  // absolute file offset of the value field
  quint16 type = 0;
  quint32 count = 0;
  bool littleEndian = true;
};

quint32 readNumber(const QByteArray& b, int at, int width, bool le) {
  quint32 v = 0;
  for (int i = 0; i < width; ++i) {
    const quint32 byte = quint8(b[at + i]);
    v |= le ? byte << (8 * i) : byte << (8 * (width - 1 - i));
  }
  return v;
}

QByteArray readAt(QFile& f, qint64 offset, qint64 length) {
  if (offset < 0 || !f.seek(offset)) return {};
  return f.read(length);
}

// The Orientation entry (tag 274) of IFD0 of the TIFF structure starting at
// `base`, whose bytes end at `end` (exclusive).
std::optional<OrientationEntry> findOrientation(QFile& f, qint64 base, qint64 end) {
  const QByteArray header = readAt(f, base, 8);
  if (header.size() < 8) return std::nullopt;
  bool le;
  if (header.startsWith("II"))
    le = true;
  else if (header.startsWith("MM"))
    le = false;
  else
    return std::nullopt;
  if (readNumber(header, 2, 2, le) != 42) return std::nullopt;
  const qint64 ifd0 = base + readNumber(header, 4, 4, le);
  if (ifd0 <= base || ifd0 + 2 > end) return std::nullopt;
  const QByteArray countBytes = readAt(f, ifd0, 2);
  if (countBytes.size() < 2) return std::nullopt;
  const int n = int(readNumber(countBytes, 0, 2, le));
  const qint64 available = std::min<qint64>(qint64(n) * 12, end - ifd0 - 2);
  const QByteArray entries = readAt(f, ifd0 + 2, std::max<qint64>(available, 0));
  for (int i = 0; (i + 1) * 12 <= entries.size(); ++i) {
    if (readNumber(entries, i * 12, 2, le) != 274) continue;
    OrientationEntry e;
    e.type = quint16(readNumber(entries, i * 12 + 2, 2, le));
    e.count = readNumber(entries, i * 12 + 4, 4, le);
    e.valueOffset = ifd0 + 2 + qint64(i) * 12 + 8;
    e.littleEndian = le;
    return e;
  }
  return std::nullopt;
}

// Start of the TIFF structure inside a JPEG's Exif APP1 segment, and its end.
std::optional<std::pair<qint64, qint64>> jpegExifTiff(QFile& f) {
  qint64 pos = 2;
  const qint64 size = f.size();
  for (int guard = 0; guard < 256 && pos + 4 <= size; ++guard) {
    const QByteArray m = readAt(f, pos, 4);
    if (m.size() < 4 || quint8(m[0]) != 0xFF) return std::nullopt;
    const quint8 marker = quint8(m[1]);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data: no Exif before it
    const qint64 len = (quint8(m[2]) << 8) | quint8(m[3]);
    if (len < 2) return std::nullopt;
    if (marker == 0xE1 && len >= 8 && readAt(f, pos + 4, 6) == QByteArray("Exif\0\0", 6))
      return std::make_pair(pos + 10, std::min(pos + 2 + len, size));
    pos += 2 + len;
  }
  return std::nullopt;
}

// Overwrites an existing SHORT or LONG orientation value in place.
bool patchInPlace(const QString& path, int orientation, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
    setError(error, f.errorString());
    return false;
  }
  std::optional<OrientationEntry> entry;
  const QByteArray magic = readAt(f, 0, 2);
  if (magic.size() == 2 && quint8(magic[0]) == 0xFF && quint8(magic[1]) == 0xD8) {
    if (auto tiff = jpegExifTiff(f)) entry = findOrientation(f, tiff->first, tiff->second);
  } else {
    entry = findOrientation(f, 0, f.size());
  }
  if (!entry || entry->count != 1 || (entry->type != 3 && entry->type != 4)) return false;
  const int width = entry->type == 3 ? 2 : 4;
  QByteArray bytes(width, '\0');
  for (int i = 0; i < width; ++i) {
    const int shift = entry->littleEndian ? 8 * i : 8 * (width - 1 - i);
    bytes[i] = char((quint32(orientation) >> shift) & 0xFF);
  }
  if (!f.seek(entry->valueOffset) || f.write(bytes) != width || !f.flush() || ::fsync(f.handle()) != 0) {
    setError(error, f.errorString());
    return false;
  }
  return true;
}

}  // namespace

namespace ImageMetadataWriter {

bool writeOrientation(const QString& path, int orientation, QString* error) {
  if (orientation < 1 || orientation > 8) {
    setError(error, QStringLiteral("invalid orientation %1").arg(orientation));
    return false;
  }
  const ImageSource::Format format = ImageSource::formatOf(path);
  if (format != ImageSource::Format::jpeg && format != ImageSource::Format::tiff &&
      format != ImageSource::Format::raw) {
    setError(error, QStringLiteral("not a JPEG or TIFF file"));
    return false;
  }
  ImageSource::readProperties(path);  // sets up the libraries once

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    setError(error, file.errorString());
    return false;
  }
  const QByteArray original = file.readAll();
  file.close();
  try {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(original.constData()), long(original.size()));
    if (!image.get()) {
      setError(error, QStringLiteral("cannot read the image metadata"));
      return false;
    }
    image->readMetadata();
    Exiv2::XmpData& xmp = image->xmpData();
    const bool xmpOrientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end();
    if (!xmpOrientation && patchInPlace(path, orientation, error)) return true;
    if (format == ImageSource::Format::raw) {
      // RAW files are never rewritten as a whole.
      setError(error, QStringLiteral("no orientation value to change in place"));
      return false;
    }

    image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
    if (xmpOrientation) xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    Exiv2::DataBuf buf = io.read(long(io.size()));
    io.close();
    if (buf.size_ <= 0) {
      setError(error, QStringLiteral("exiv2 produced no data"));
      return false;
    }
    return replaceContents(path, QByteArray(reinterpret_cast<const char*>(buf.pData_), int(buf.size_)), error);
  } catch (const std::exception& e) {
    setError(error, QString::fromLocal8Bit(e.what()));
    return false;
  }
}

bool replaceContents(const QString& path, const QByteArray& data, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
    setError(error, file.errorString());
    return false;
  }
  const QByteArray old = file.readAll();
  const QFileInfo info(path);
  QTemporaryFile backup(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".qel-backup-XXXXXX"));
  if (!backup.open() || backup.write(old) != old.size() || !backup.flush() || ::fsync(backup.handle()) != 0) {
    setError(error, QStringLiteral("cannot keep a safety copy: ") + backup.errorString());
    return false;
  }
  auto writeAll = [&](const QByteArray& bytes) {
    return file.seek(0) && file.write(bytes) == bytes.size() && file.resize(bytes.size()) && file.flush() &&
           ::fsync(file.handle()) == 0;
  };
  if (writeAll(data)) return true;
  setError(error, file.errorString());
  if (!writeAll(old)) backup.setAutoRemove(false);  // the safety copy is all that is left
  return false;
}

}  // namespace ImageMetadataWriter

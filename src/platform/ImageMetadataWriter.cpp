#include "platform/ImageMetadataWriter.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "platform/Blocking.h"
#include "platform/ImageSource.h"
#include "platform/ImageSourcePrivate.h"
#include "platform/WriteBack.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

namespace {

// The errno of the last refusal by the file system on this thread, for the
// callers that ask for it beside the text (0: the failure was not one).
thread_local int t_metadataErrno = 0;

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

// The system's text for errno (a full disk reads "No space left on device").
QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

void setSystemError(QString* error, int err) {
  t_metadataErrno = err;
  setError(error, systemError(err));
}
// A failed call of `f`: Qt's text, whose words may be translated, and the
// errno it came from, which is not.
void setFileError(QString* error, const QFileDevice& f) {
  const int err = errno;
  t_metadataErrno = err;
  setError(error, f.errorString());
}

// Hands the errno of the public call's failure to its caller.
struct MetadataErrnoOut {
  int* code;
  explicit MetadataErrnoOut(int* c) : code(c) { t_metadataErrno = 0; }
  ~MetadataErrnoOut() {
    if (code) *code = t_metadataErrno;
  }
};

// Flushes Qt's buffer and the kernel's; the error text is the system's.
bool flushToDisk(QFileDevice& f, QString* error) {
  if (!f.flush()) {
    setFileError(error, f);
    return false;
  }
  if (::fsync(f.handle()) != 0) {
    setSystemError(error, errno);
    return false;
  }
  return true;
}

// An IFD0 with more entries than this is not a picture's IFD0.
constexpr quint32 kMaxIfdEntries = 1000;

quint32 readNumber(const QByteArray& b, qint64 at, int width, bool le) {
  quint32 v = 0;
  for (int i = 0; i < width; ++i) {
    const quint32 byte = quint8(b[at + i]);
    v |= le ? byte << (8 * i) : byte << (8 * (width - 1 - i));
  }
  return v;
}

bool isJpeg(const QByteArray& b) { return b.size() >= 2 && quint8(b[0]) == 0xFF && quint8(b[1]) == 0xD8; }

// Walks a JPEG's marker segments from SOI. `exifTiff` receives the TIFF
// structure of the Exif APP1 segment (start, end); the result is the offset
// of the first start-of-scan, or -1 when the segments do not lead to one.
qint64 walkJpeg(const QByteArray& b, std::pair<qint64, qint64>* exifTiff) {
  qint64 pos = 2;
  const qint64 size = b.size();
  for (int guard = 0; guard < 1024 && pos + 4 <= size; ++guard) {
    if (quint8(b[pos]) != 0xFF) return -1;
    const quint8 marker = quint8(b[pos + 1]);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA) return pos;
    if (marker == 0xD9 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) return -1;
    const qint64 len = (quint8(b[pos + 2]) << 8) | quint8(b[pos + 3]);
    if (len < 2 || pos + 2 + len > size) return -1;
    if (exifTiff && exifTiff->first == 0 && marker == 0xE1 && len >= 8 && b.mid(pos + 4, 6) == QByteArray("Exif\0\0", 6))
      *exifTiff = {pos + 10, pos + 2 + len};
    pos += 2 + len;
  }
  return -1;
}

using ImageMetadataWriter::OrientationField;

OrientationField scanOrientation(const QByteArray& b) {
  if (!isJpeg(b)) return ImageMetadataWriter::findOrientationField(b);
  std::pair<qint64, qint64> tiff{0, 0};
  walkJpeg(b, &tiff);
  if (tiff.first == 0) {
    OrientationField none;
    none.status = OrientationField::Status::missing;
    return none;
  }
  return ImageMetadataWriter::findOrientationField(b, tiff.first, tiff.second);
}

// Held to the pixel budget like every decode: the file's own header says
// what it would take.
QImage decodeBytes(const QByteArray& bytes, const char* format, const QString& path, QString* why) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoTransform(false);
  if (!imagesource::streamWithinBudget(path, reader.size(), false, why)) return {};
  return reader.read();
}

int orientationIn(const QByteArray& bytes) {
  try {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
    if (!image.get()) return 0;
    image->readMetadata();
    auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    return it != image->exifData().end() && it->count() > 0 ? int(it->toLong()) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A whole-file rewrite may replace the original only when the picture is
// untouched (JPEG: the bytes from the first start-of-scan on; other formats:
// the decoded pixels) and the new file decodes and states `orientation`.
bool verifyRewrite(const QString& path, const QByteArray& original, const QByteArray& rewritten, bool jpeg,
                   int orientation, QString* error) {
  if (jpeg) {
    const qint64 a = walkJpeg(original, nullptr), b = walkJpeg(rewritten, nullptr);
    if (a < 0) {
      setError(error, QStringLiteral("the JPEG's segments do not lead to its image data"));
      return false;
    }
    if (b < 0 || QByteArrayView(original).sliced(a) != QByteArrayView(rewritten).sliced(b)) {
      setError(error, QStringLiteral("the rewritten file would not keep the image data"));
      return false;
    }
  }
  const char* format = jpeg ? "jpeg" : "tiff";
  QString why;
  const QImage after = decodeBytes(rewritten, format, path, &why);
  if (after.isNull()) {
    setError(error, why.isEmpty() ? QStringLiteral("the rewritten file would not decode") : why);
    return false;
  }
  if (!jpeg && after != decodeBytes(original, format, path, nullptr)) {
    setError(error, QStringLiteral("the rewritten file would change the pixels"));
    return false;
  }
  if (orientationIn(rewritten) != orientation) {
    setError(error, QStringLiteral("the rewritten file does not state the new orientation"));
    return false;
  }
  return true;
}

}  // namespace

namespace ImageMetadataWriter {

bool OrientationField::isDamage() const {
  return status == Status::ifdOutside || status == Status::entryCount || status == Status::malformed;
}

QString OrientationField::damageText() const {
  switch (status) {
    case Status::ifdOutside: return QStringLiteral("IFD0 lies outside the file");
    case Status::entryCount: return QStringLiteral("IFD0 has an impossible entry count (%1)").arg(entries);
    case Status::malformed: return QStringLiteral("malformed Orientation entry (type %1, count %2)").arg(type).arg(count);
    default: return {};
  }
}

bool isDamageError(const QString& error) {
  return error.startsWith(QLatin1String("IFD0 ")) || error.startsWith(QLatin1String("malformed Orientation entry")) ||
         error == QLatin1String("the metadata reader cannot parse IFD0") ||
         error == QLatin1String("the JPEG's segments do not lead to its image data");
}

OrientationField findOrientationField(const QByteArray& b, qint64 base, qint64 end) {
  using Status = OrientationField::Status;
  OrientationField f;
  if (end < 0) end = b.size();
  const qint64 readable = std::min<qint64>(end, b.size());
  if (base < 0 || base + 8 > readable) return f;
  if (b.mid(base, 2) == "II") {
    f.littleEndian = true;
  } else if (b.mid(base, 2) == "MM") {
    f.littleEndian = false;
  } else {
    f.status = Status::byteOrder;
    return f;
  }
  const bool le = f.littleEndian;
  f.magic = readNumber(b, base + 2, 2, le);
  if (f.magic != 42) {
    f.status = Status::magic;
    return f;
  }
  f.ifd0 = readNumber(b, base + 4, 4, le);
  const qint64 ifd0 = base + f.ifd0;
  if (f.ifd0 == 0 || ifd0 + 2 > readable) {
    f.status = Status::ifdOutside;
    return f;
  }
  f.entries = readNumber(b, ifd0, 2, le);
  if (f.entries > kMaxIfdEntries || ifd0 + 2 + qint64(f.entries) * 12 > end) {
    f.status = Status::entryCount;
    return f;
  }
  f.status = Status::missing;
  for (quint32 i = 0; i < f.entries; ++i) {
    const qint64 e = ifd0 + 2 + qint64(i) * 12;
    if (e + 12 > readable) break;  // beyond the prefix read: not looked at
    if (readNumber(b, e, 2, le) != 274) continue;
    f.type = quint16(readNumber(b, e + 2, 2, le));
    f.count = readNumber(b, e + 4, 4, le);
    f.valueOffset = e + 8;
    if (f.count != 1 || (f.type != 3 && f.type != 4)) {
      f.status = Status::malformed;
      return f;
    }
    f.value = readNumber(b, f.valueOffset, f.type == 3 ? 2 : 4, le);
    f.status = Status::found;
    return f;
  }
  return f;
}

namespace {
// The value in the entry's byte order and width.
QByteArray fieldBytes(const OrientationField& field, int orientation) {
  const int width = field.type == 3 ? 2 : 4;
  QByteArray bytes(width, '\0');
  for (int i = 0; i < width; ++i) {
    const int shift = field.littleEndian ? 8 * i : 8 * (width - 1 - i);
    bytes[i] = char((quint32(orientation) >> shift) & 0xFF);
  }
  return bytes;
}
}  // namespace

bool writeOrientationField(QFileDevice& file, const OrientationField& field, int orientation, QString* error,
                           int* code) {
  const MetadataErrnoOut out(code);
  if (field.status != OrientationField::Status::found) {
    setError(error, QStringLiteral("no orientation value to change in place"));
    return false;
  }
  const QByteArray bytes = fieldBytes(field, orientation);
  if (!file.seek(field.valueOffset) || file.write(bytes) != bytes.size()) {
    setFileError(error, file);
    return false;
  }
  return flushToDisk(file, error);
}

bool writeOrientationField(WriteBack::File& file, const OrientationField& field, int orientation, QString* error,
                           int* code) {
  const MetadataErrnoOut out(code);
  if (field.status != OrientationField::Status::found) {
    setError(error, QStringLiteral("no orientation value to change in place"));
    return false;
  }
  int err = 0;
  if (file.patch(field.valueOffset, fieldBytes(field, orientation), error, &err)) return true;
  t_metadataErrno = err;
  return false;
}


bool writeOrientation(const QString& path, int orientation, QString* error, int* code) {
  Blocking::assertAllowed("ImageMetadataWriter::writeOrientation");
  const MetadataErrnoOut out(code);
  WriteBack::File file;
  if (!file.open(path, WriteBack::File::Access::readWrite)) {
    setSystemError(error, file.error());
    return false;
  }
  int err = 0;
  const bool ok = writeOrientation(file, orientation, error, &err);
  t_metadataErrno = err;
  return ok;
}

bool writeOrientation(WriteBack::File& file, int orientation, QString* error, int* code,
                      const BeforeWrite& beforeWrite) {
  Blocking::assertAllowed("ImageMetadataWriter::writeOrientation");
  const MetadataErrnoOut out(code);
  const QString path = file.path();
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

  // Read through the held descriptor: what is written below goes over this
  // file only, never over one another program saved at the name since.
  QByteArray original;
  if (!file.readAll(&original)) {
    setSystemError(error, file.error());
    return false;
  }
  const OrientationField scan = scanOrientation(original);
  if (scan.isDamage()) {
    setError(error, scan.damageText());
    return false;
  }
  try {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(original.constData()), long(original.size()));
    if (!image.get()) {
      setError(error, QStringLiteral("cannot read the image metadata"));
      return false;
    }
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    Exiv2::XmpData& xmp = image->xmpData();
    const bool xmpOrientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end();
    if (scan.status == OrientationField::Status::found) {
      // The value found by hand must be the one the metadata reader sees;
      // otherwise IFD0 is not what it seems and nothing is written.
      auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
      if (it == exif.end() || it->count() != 1) {
        setError(error, QStringLiteral("the metadata reader cannot parse IFD0"));
        return false;
      }
      if (!xmpOrientation) {
        if (beforeWrite) {
          QByteArray after = original;
          after.replace(scan.valueOffset, scan.type == 3 ? 2 : 4, fieldBytes(scan, orientation));
          beforeWrite(original, after);
        }
        int err = 0;
        const bool patched = writeOrientationField(file, scan, orientation, error, &err);
        t_metadataErrno = err;
        return patched;
      }
    }
    if (format == ImageSource::Format::raw) {
      // RAW files are never rewritten as a whole.
      setError(error, QStringLiteral("no orientation value to change in place"));
      return false;
    }

    exif["Exif.Image.Orientation"] = uint16_t(orientation);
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
    const QByteArray rewritten(reinterpret_cast<const char*>(buf.pData_), int(buf.size_));
    if (!verifyRewrite(path, original, rewritten, format == ImageSource::Format::jpeg, orientation, error)) return false;
    if (beforeWrite) beforeWrite(original, rewritten);
    int err = 0;
    const bool replaced = replaceContents(file, original, rewritten, error, &err);
    t_metadataErrno = err;
    return replaced;
  } catch (const std::exception& e) {
    setError(error, QString::fromLocal8Bit(e.what()));
    return false;
  }
}

bool replaceContents(WriteBack::File& file, const QByteArray& old, const QByteArray& data, QString* error, int* code) {
  Blocking::assertAllowed("ImageMetadataWriter::replaceContents");
  const MetadataErrnoOut out(code);
  // Nothing, not even the safety copy, while the file is no longer the one read.
  if (const int err = file.check()) {
    setSystemError(error, err);
    if (err == WriteBack::kChangedElsewhere) setError(error, QStringLiteral("“%1” %2").arg(file.path(), WriteBack::changedText()));
    return false;
  }
  const QFileInfo info(file.path());
  QTemporaryFile backup(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".qel-backup-XXXXXX"));
  QString backupError;
  if (!backup.open() || backup.write(old) != old.size() || !flushToDisk(backup, &backupError)) {
    if (backupError.isEmpty()) setFileError(&backupError, backup);
    setError(error, QStringLiteral("cannot keep a safety copy: ") + backupError);
    return false;
  }
  int err = 0;
  if (file.rewrite(data, error, &err)) return true;
  t_metadataErrno = err;
  if (err == WriteBack::kChangedElsewhere) return false;  // nothing was written
  // Cut short: the old content goes back through the same descriptor.
  const int fd = file.descriptor();
  qint64 done = 0;
  while (done < old.size()) {
    const ssize_t n = ::pwrite(fd, old.constData() + done, size_t(old.size() - done), off_t(done));
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += n;
  }
  if (done != old.size() || ::ftruncate(fd, off_t(old.size())) != 0 || ::fsync(fd) != 0)
    backup.setAutoRemove(false);  // the safety copy is all that is left
  return false;
}

}  // namespace ImageMetadataWriter

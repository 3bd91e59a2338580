// The orientation writer on JPEG and TIFF files: whatever the input, a refused
// write leaves the file byte for byte, and an accepted one keeps the image data.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "FuzzSupport.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/ImageSource.h"

namespace {
// Everything from the first start-of-scan on, found by walking the segments.
QByteArray scanOf(const QByteArray& b) {
  qsizetype pos = 2;
  while (pos + 4 <= b.size() && quint8(b[pos]) == 0xFF) {
    const quint8 marker = quint8(b[pos + 1]);
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xDA) return b.mid(pos);
    pos += 2 + ((quint8(b[pos + 2]) << 8) | quint8(b[pos + 3]));
  }
  return {};
}
// Only the orientation value's bytes changed.
bool patchedInPlace(const QByteArray& before, const QByteArray& after) {
  if (before.size() != after.size()) return false;
  qsizetype first = -1, last = -1;
  for (qsizetype i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      if (first < 0) first = i;
      last = i;
    }
  return first < 0 || last - first < 4;
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  QImage img(16, 8, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  QList<QByteArray> out;
  for (const char* format : {"jpeg", "tiff"}) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(img);
    // With an orientation value, so the in-place path is seeded too.
    const QString path = fuzz::writeTemp(buffer.data(), QString::fromLatin1(format));
    out << char(format[0] == 'j' ? 0 : 1) + buffer.data();
    if (ImageMetadataWriter::writeOrientation(path, 6)) out << char(format[0] == 'j' ? 0 : 1) + fuzz::readFile(path);
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  ImageSource::setPixelBudget(4 * 1000 * 1000);
  if (size < 1) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const QString path = fuzz::writeTemp(bytes, QString::fromLatin1(data[0] % 2 ? "tif" : "jpg"));
  const bool jpeg = data[0] % 2 == 0;
  const bool ok = ImageMetadataWriter::writeOrientation(path, 1 + data[0] % 8);
  const QByteArray after = fuzz::readFile(path);
  if (!ok)
    fuzz::check(after == bytes, "a refused orientation write changed the file");
  else if (!patchedInPlace(bytes, after) && jpeg)
    fuzz::check(!scanOf(bytes).isEmpty() && scanOf(after) == scanOf(bytes), "a rewritten JPEG lost its image data");
  return 0;
}

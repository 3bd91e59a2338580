#include <QFile>
#include <algorithm>
#include <cstdlib>

#include "platform/Blocking.h"

#include "platform/ImageSourcePrivate.h"

// The camera's large preview of a JPEG: cameras write an MP index into an
// APP2 segment ("MPF\0", then a TIFF-like header and the MP Index IFD whose
// MPEntry records give each picture's size and offset) and append the
// preview's JPEG after the main picture. Every number in it comes from the
// file and is checked before it is used: a damaged or hostile index gives no
// preview, never a read outside the file.

namespace imagesource {

namespace {

// MP Index IFD tags and the picture types of a "large thumbnail".
constexpr quint16 kNumberOfImages = 0xB001;
constexpr quint16 kMPEntry = 0xB002;
constexpr quint32 kLargeThumbnailVga = 0x010001;
constexpr quint32 kLargeThumbnailFullHd = 0x010002;
constexpr int kEntryBytes = 16;
// The segments before the picture's data that are looked at, and the largest
// preview read: cameras write a handful of segments and previews under 2 MB.
constexpr int kMaxSegments = 64;
constexpr qint64 kMaxPreviewBytes = 32LL * 1024 * 1024;

class Reader {
 public:
  Reader(const QByteArray& data, bool bigEndian) : m_data(data), m_big(bigEndian) {}
  bool has(qint64 at, qint64 n) const { return at >= 0 && n >= 0 && at <= m_data.size() - n; }
  quint16 u16(qint64 at) const {
    const auto b = [&](int i) { return quint16(quint8(m_data[at + i])); };
    return m_big ? quint16(b(0) << 8 | b(1)) : quint16(b(1) << 8 | b(0));
  }
  quint32 u32(qint64 at) const {
    const auto b = [&](int i) { return quint32(quint8(m_data[at + i])); };
    return m_big ? b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3) : b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
  }

 private:
  const QByteArray& m_data;
  bool m_big;
};

// The large previews an MP header (`tiff`: the segment after "MPF\0", which
// starts at `tiffStart` in a file of `fileSize` bytes) points to; their data
// must lie after the segment (`segmentEnd`) and inside the file.
QList<FileRange> largePreviews(const QByteArray& tiff, qint64 tiffStart, qint64 segmentEnd, qint64 fileSize) {
  bool big = false;
  if (tiff.startsWith(QByteArray("MM\0*", 4)))
    big = true;
  else if (!tiff.startsWith(QByteArray("II*\0", 4)))
    return {};
  const Reader r(tiff, big);
  if (!r.has(4, 4)) return {};
  const qint64 ifd = r.u32(4);
  if (ifd < 8 || !r.has(ifd, 2)) return {};
  const int tags = r.u16(ifd);
  if (!r.has(ifd + 2, qint64(tags) * 12)) return {};
  qint64 images = -1, entriesAt = -1, entriesBytes = -1;
  for (int i = 0; i < tags; ++i) {
    const qint64 at = ifd + 2 + qint64(i) * 12;
    const quint16 tag = r.u16(at);
    if (tag == kNumberOfImages && r.u32(at + 4) == 1) images = r.u32(at + 8);
    if (tag == kMPEntry) {
      entriesBytes = r.u32(at + 4);
      entriesAt = r.u32(at + 8);
    }
  }
  // The count, the entries' length and the segment must agree.
  if (images < 2 || entriesBytes != images * kEntryBytes || !r.has(entriesAt, entriesBytes)) return {};
  QList<FileRange> out;
  for (qint64 i = 1; i < images; ++i) {
    const qint64 at = entriesAt + i * kEntryBytes;
    const quint32 attribute = r.u32(at);
    const qint64 size = r.u32(at + 4);
    const qint64 start = tiffStart + qint64(r.u32(at + 8));
    const quint32 type = attribute & 0xFFFFFF;
    const bool jpeg = ((attribute >> 24) & 0x7) == 0;
    if (!jpeg || (type != kLargeThumbnailVga && type != kLargeThumbnailFullHd)) continue;
    if (size < 4 || size > kMaxPreviewBytes || start < segmentEnd || start > fileSize - size) continue;
    out.append({start, size});
  }
  return out;
}

}  // namespace

QList<FileRange> mpfLargePreviews(QIODevice& file) {
  const qint64 fileSize = file.size();
  if (!file.seek(0) || file.read(2) != QByteArray("\xFF\xD8", 2)) return {};
  qint64 pos = 2;
  for (int n = 0; n < kMaxSegments; ++n) {
    if (!file.seek(pos)) return {};
    const QByteArray head = file.read(4);
    if (head.size() < 4 || quint8(head[0]) != 0xFF) return {};
    const quint8 marker = quint8(head[1]);
    // The index comes before the picture's data; markers without a length end the look.
    if (marker == 0xDA || marker == 0xD9 || marker == 0x01 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7))
      return {};
    const qint64 length = (quint8(head[2]) << 8) | quint8(head[3]);
    if (length < 2) return {};
    const qint64 segmentEnd = pos + 2 + length;
    if (segmentEnd > fileSize) return {};
    if (marker == 0xE2 && length >= 2 + 4 + 8) {
      const QByteArray payload = file.read(length - 2);
      if (payload.size() == length - 2 && payload.startsWith(QByteArray("MPF\0", 4)))
        return largePreviews(payload.mid(4), pos + 4 + 4, segmentEnd, fileSize);
    }
    pos = segmentEnd;
  }
  return {};
}

// Within a camera's rounding (previews are cut to whole 8- or 16-pixel
// blocks: 1616x1080 beside 6000x4000), not another crop or a turned copy.
bool sameShape(QSize a, QSize b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  const qint64 x = qint64(a.width()) * b.height(), y = qint64(a.height()) * b.width();
  return std::llabs(x - y) * 100 <= std::max(x, y);
}

}  // namespace imagesource

QImage ImageSource::cameraPreview(int maxPixelSize) {
  Blocking::assertAllowed("ImageSource::cameraPreview");
  d->error.clear();
  if (d->format != Format::jpeg || maxPixelSize <= 0 || !isValid()) return {};
  const Properties& p = properties();
  const QSize mainSize(p.pixelWidth, p.pixelHeight);
  if (mainSize.isEmpty() || !imagesource::withinBudget(d->path, mainSize, pixelBudget(), &d->error)) return {};
  QFile file(d->path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const imagesource::FileRange& range : imagesource::mpfLargePreviews(file)) {
    if (d->cancel && d->cancel->load()) return {};
    if (!file.seek(range.start)) continue;
    imagesource::Embedded e;
    e.data = file.read(range.size);
    // Whole: from its start marker to its end marker (which entropy-coded
    // data cannot hold), so a cut preview never shows grey rows.
    if (e.data.size() != range.size || !e.data.startsWith("\xFF\xD8\xFF") ||
        !e.data.right(64).contains("\xFF\xD9"))
      continue;
    e.size = imagesource::encodedSize(e.data);
    if (!imagesource::sameShape(e.size, mainSize)) continue;
    const QImage img = imagesource::decodeEmbedded(e, mainSize, maxPixelSize, maxPixelSize, d->path);
    if (!img.isNull()) return img;
  }
  return {};
}

/*
 * Splices an MP index into a JPEG and appends a preview after it, noting in the returned `File`
 * where the index's fields landed. The positions are absolute offsets into `bytes`, so `put16` and
 * `put32` can overwrite a field afterwards in the byte order the index was built with.
 */
#include "MpfFixture.h"

namespace MpfFixture {

namespace {

// Where the APP2 segment goes: after SOI and the APPn segments that follow it.
qint64 afterLeadingAppSegments(const QByteArray& jpeg) {
  // A segment's length counts its own two bytes but not the marker, hence the extra 2: a length of
  // 16 moves on 18.
  qint64 pos = 2;
  while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xFF && quint8(jpeg[pos + 1]) >= 0xE0 &&
         quint8(jpeg[pos + 1]) <= 0xEF)
    pos += 2 + ((quint8(jpeg[pos + 2]) << 8) | quint8(jpeg[pos + 3]));
  return pos;
}

// Overwrites in place, so `at + bytes` must lie within `b`. 0x0102 in two bytes becomes 01 02 when
// big, 02 01 when not.
void write(QByteArray& b, qint64 at, quint32 value, int bytes, bool big) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
    b[at + i] = char((value >> shift) & 0xFF);
  }
}

}  // namespace

void put16(File& file, qint64 at, quint16 value) { write(file.bytes, at, value, 2, file.bigEndian); }
void put32(File& file, qint64 at, quint32 value) { write(file.bytes, at, value, 4, file.bigEndian); }

File withPreview(const QByteArray& mainJpeg, const QByteArray& previewJpeg, bool bigEndian, quint32 previewType) {
  // The MP header: byte order, the IFD at 8 with three tags (version,
  // number of images, MP entries), no next IFD, then the two entries.
  constexpr int kIfd = 8, kTags = 3, kEntries = kIfd + 2 + kTags * 12 + 4, kHeader = kEntries + 2 * 16;
  // The entries start at 50 and the header is 82 bytes; the zero fill supplies the next-IFD offset
  // and the main picture's own offset.
  QByteArray h(kHeader, '\0');
  const auto u16 = [&](qint64 at, quint32 v) { write(h, at, v, 2, bigEndian); };
  const auto u32 = [&](qint64 at, quint32 v) { write(h, at, v, 4, bigEndian); };
  h.replace(0, 4, bigEndian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4));
  u32(4, kIfd);
  u16(kIfd, kTags);
  const qint64 tag0 = kIfd + 2;
  u16(tag0, 0xB000), u16(tag0 + 2, 7), u32(tag0 + 4, 4), h.replace(tag0 + 8, 4, "0100");
  u16(tag0 + 12, 0xB001), u16(tag0 + 14, 4), u32(tag0 + 16, 1), u32(tag0 + 20, 2);
  u16(tag0 + 24, 0xB002), u16(tag0 + 26, 7), u32(tag0 + 28, 32), u32(tag0 + 32, kEntries);

  const qint64 insertAt = afterLeadingAppSegments(mainJpeg);
  const qint64 segment = 2 + 2 + 4 + kHeader;  // marker, length, "MPF\0", header
  const qint64 tiffStart = insertAt + 8;
  const qint64 mainSize = mainJpeg.size() + segment;
  u32(kEntries, 0x20030000);  // representative, baseline primary picture
  u32(kEntries + 4, quint32(mainSize));
  u32(kEntries + 16, previewType);
  u32(kEntries + 20, quint32(previewJpeg.size()));
  // Counted from the MP header, not the file: 1000 main bytes with the segment at 20 give mainSize
  // 1090, tiffStart 28 and offset 1062.
  u32(kEntries + 24, quint32(mainSize - tiffStart));

  QByteArray app2("\xFF\xE2", 2);
  app2.append(char((segment - 2) >> 8)).append(char((segment - 2) & 0xFF)).append(QByteArray("MPF\0", 4)).append(h);
  File f;
  f.bytes = mainJpeg.left(insertAt) + app2 + mainJpeg.mid(insertAt) + previewJpeg;
  f.bigEndian = bigEndian;
  f.segmentLength = insertAt + 2;
  f.tiffStart = tiffStart;
  f.tagCount = tiffStart + kIfd;
  f.imageCount = tiffStart + tag0 + 12 + 8;
  f.entryBytes = tiffStart + tag0 + 24 + 4;
  f.entriesOffset = tiffStart + tag0 + 24 + 8;
  f.previewEntry = tiffStart + kEntries + 16;
  f.previewStart = mainSize;
  return f;
}

}  // namespace MpfFixture

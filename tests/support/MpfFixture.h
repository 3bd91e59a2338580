#pragma once
#include <QByteArray>
#include <QtGlobal>

// JPEG files that carry a camera's large preview the way cameras store it:
// an MP index in an APP2 segment after the leading APPn segments, and the
// preview's JPEG appended after the main picture. The positions of the
// index's fields let tests damage one of them.
namespace MpfFixture {

struct File {
  QByteArray bytes;
  bool bigEndian = false;
  qint64 segmentLength = 0;  // the APP2 segment's length field (big-endian, as every JPEG length)
  qint64 tiffStart = 0;      // the MP header, where the index's offsets count from
  qint64 tagCount = 0;       // the MP Index IFD's 16-bit entry count
  qint64 imageCount = 0;     // NumberOfImages' value
  qint64 entryBytes = 0;     // MPEntry's count: the entries' length in bytes
  qint64 entriesOffset = 0;  // MPEntry's value: where the entries lie, from the MP header
  // The preview's 16-byte record: its attribute (type) here, its size at +4,
  // its offset (from the MP header) at +8.
  qint64 previewEntry = 0;
  qint64 previewStart = 0;   // where its JPEG lies in the file
};

// Large thumbnail (class 1), the type cameras give the preview.
constexpr quint32 kLargeThumbnail = 0x00010001;

File withPreview(const QByteArray& mainJpeg, const QByteArray& previewJpeg, bool bigEndian = false,
                 quint32 previewType = kLargeThumbnail);

// Overwrites a field of `file` in its byte order.
void put16(File& file, qint64 at, quint16 value);
void put32(File& file, qint64 at, quint32 value);

}  // namespace MpfFixture

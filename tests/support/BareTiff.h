#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace TestSupport {

// A small uncompressed 8-bit grey TIFF with no orientation entry, as some
// scanners and tools write one (Qt's writer always adds the entry): a turn
// has to add it, so the whole structure is written again. `seed` tells
// pictures apart.
inline bool writeBareTiff(const QString& path, int seed, int width = 48, int height = 32) {
  QByteArray b("II*\0", 4);
  const auto u16 = [&](quint32 v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
  const auto u32 = [&](quint32 v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
  };
  const quint32 entries = 9;
  const quint32 data = 8 + 2 + entries * 12 + 4;
  const quint32 bytes = quint32(width * height);
  u32(8);
  u16(entries);
  const auto entry = [&](quint32 tag, quint32 type, quint32 value) {
    u16(tag), u16(type), u32(1);
    if (type == 3) u16(value), u16(0);
    else u32(value);
  };
  entry(256, 3, quint32(width));   // ImageWidth
  entry(257, 3, quint32(height));  // ImageLength
  entry(258, 3, 8);                // BitsPerSample
  entry(259, 3, 1);                // Compression: none
  entry(262, 3, 1);                // PhotometricInterpretation: black is zero
  entry(273, 4, data);             // StripOffsets
  entry(277, 3, 1);                // SamplesPerPixel
  entry(278, 3, quint32(height));  // RowsPerStrip
  entry(279, 4, bytes);            // StripByteCounts
  u32(0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.append(char((x * 5 + y * 3 + seed * 37) & 0xFF));
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

}  // namespace TestSupport

#pragma once
#include <QByteArray>
#include <QList>
#include <QRgb>
#include <functional>

namespace TestSupport {

// A PNG written byte by byte, so the bit depth and colour type are the ones
// named here and not what an encoder prefers. `sampleAt(x, y)` gives the
// palette index (colour type 3) or grey (0), or grey << 8 | alpha (4).
inline QByteArray handMadePng(int width, int height, int colorType, int bitDepth, const QList<QRgb>& palette,
                              const std::function<int(int x, int y)>& sampleAt) {
  const auto be32 = [](quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return b;
  };
  const auto crc = [](const QByteArray& bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
      c ^= quint8(ch);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto chunk = [&](const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    return be32(quint32(data.size())) + body + be32(crc(body));
  };
  QByteArray ihdr = be32(quint32(width)) + be32(quint32(height));
  ihdr += char(bitDepth);
  ihdr += char(colorType);
  ihdr += QByteArray(3, '\0');
  QByteArray raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    if (colorType == 4) {  // grey and alpha, 8 bits each
      for (int x = 0; x < width; ++x) {
        raw += char(sampleAt(x, y) >> 8);
        raw += char(sampleAt(x, y) & 0xFF);
      }
      continue;
    }
    QByteArray row((width * bitDepth + 7) / 8, '\0');
    for (int x = 0; x < width; ++x) {
      const int bit = x * bitDepth;
      row[bit / 8] = char(quint8(row[bit / 8]) | (sampleAt(x, y) << (8 - bitDepth - bit % 8)));
    }
    raw += row;
  }
  QByteArray plte;
  for (QRgb c : palette) {
    plte += char(qRed(c));
    plte += char(qGreen(c));
    plte += char(qBlue(c));
  }
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  png += chunk("IHDR", ihdr);
  if (!plte.isEmpty()) png += chunk("PLTE", plte);
  png += chunk("IDAT", qCompress(raw).mid(4));  // the zlib stream without Qt's length
  png += chunk("IEND", {});
  return png;
}

}  // namespace TestSupport

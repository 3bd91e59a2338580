/*
 * Finds the largest picture size declared by the decoder settings stored in a HEIF file, without
 * decoding anything. heifCodedSize() walks the top-level boxes to 'meta', descends through 'iprp'
 * to 'ipco', and gives each 'hvcC' or 'av1C' payload to hevcConfigSize() or av1ConfigSize(). These
 * cut out the sequence headers, whose fields are read bit by bit with Bits. Damage found on the
 * way gives nullopt, whereas intact data without a sequence header gives 0 x 0, so callers can
 * tell the two apart.
 */
#include <QIODevice>
#include <algorithm>

#include "platform/ImageSourcePrivate.h"

// The picture size a HEIF file's coded streams declare to their decoder. An
// item's 'ispe' box is the container's word; libde265 and dav1d allocate what
// the stream's own header says, so that is what the budget weighs.

namespace imagesource {

namespace {

// Boxes of the file's metadata read at most: cameras and phones write a few
// kilobytes of them.
constexpr qint64 kMaxMetaBytes = 16LL * 1024 * 1024;
// Caps the entries in one list of boxes, as a file can hold vast numbers of 8-byte boxes.
constexpr int kMaxBoxes = 4096;

// Reads bits from the most significant end. Running past the end sets a lasting failure flag and
// yields zeros, so a parser can read a whole header and test ok() once before using the values.
class Bits {
 public:
  explicit Bits(QByteArray data) : m_data(std::move(data)) {}
  bool ok() const { return m_ok; }
  quint64 take(int n) {
    quint64 v = 0;
    for (int i = 0; i < n; ++i) {
      if (m_at >= qint64(m_data.size()) * 8) {
        m_ok = false;
        return 0;
      }
      v = (v << 1) | ((quint8(m_data[qsizetype(m_at / 8)]) >> (7 - m_at % 8)) & 1);
      ++m_at;
    }
    return v;
  }
  void skip(int n) { take(n); }
  // Exp-Golomb (HEVC's ue(v)); AV1's uvlc() is the same code.
  quint64 golomb() {
    int zeros = 0;
    while (take(1) == 0) {
      // With at most 32 leading zeros the result fits in 64 bits; more counts as damage, which
      // also bounds the loop.
      if (!m_ok || ++zeros > 32) {
        m_ok = false;
        return 0;
      }
    }
    // The bits 00101 have two leading zeros, so the value is 4 - 1 + 1 = 4, the last 1 being the
    // two bits 01.
    return (quint64(1) << zeros) - 1 + take(zeros);
  }

 private:
  QByteArray m_data;
  qint64 m_at = 0;
  bool m_ok = true;
};

// A NAL unit's payload without its emulation-prevention bytes (00 00 03).
QByteArray rbsp(const QByteArray& nal) {
  QByteArray out;
  out.reserve(nal.size());
  int zeros = 0;
  for (char c : nal) {
    // The encoder inserts this 3 after two zero bytes so that no start code appears in the data:
    // 00 00 03 01 stands for 00 00 01. Left in, it would shift each later field by 8 bits.
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out.append(c);
  }
  return out;
}

std::optional<QSize> sizeOf(quint64 width, quint64 height) {
  constexpr quint64 kMost = 1u << 30;  // beyond any budget, and no overflow below
  // Two sides of 2^30 give an area of 2^60, which still fits the 64-bit product in larger().
  return QSize(int(std::min(width, kMost)), int(std::min(height, kMost)));
}

// pic_width/height_in_luma_samples of a sequence parameter set (NAL type 33).
std::optional<QSize> hevcSpsSize(const QByteArray& nal) {
  Bits b(rbsp(nal));
  b.skip(16);  // NAL unit header
  b.skip(4);   // sps_video_parameter_set_id
  // The number of temporal sub-layers minus one, which is also how many have their own flags
  // below.
  const int subLayers = int(b.take(3));
  b.skip(1);
  b.skip(96);  // general profile, tier and level
  bool profile[8] = {}, level[8] = {};
  for (int i = 0; i < subLayers; ++i) {
    profile[i] = b.take(1);
    level[i] = b.take(1);
  }
  // When there are sub-layers, the flags are padded to eight pairs: with 2 sub-layers, 6 pairs of
  // 2 bits are skipped. With none there is no padding at all.
  if (subLayers > 0)
    for (int i = subLayers; i < 8; ++i) b.skip(2);
  for (int i = 0; i < subLayers; ++i) {
    // The profile and level fields are present only where the flags read above say so, so the two
    // loops cannot be merged.
    if (profile[i]) b.skip(88);
    if (level[i]) b.skip(8);
  }
  b.golomb();  // sps_seq_parameter_set_id
  // Only format 3 (4:4:4) is followed by the extra flag; reading it for others would misplace
  // width and height.
  if (b.golomb() == 3) b.skip(1);  // chroma_format_idc, separate_colour_plane_flag
  const quint64 width = b.golomb();
  const quint64 height = b.golomb();
  if (!b.ok()) return std::nullopt;
  return sizeOf(width, height);
}

// max_frame_width/height of an AV1 sequence header OBU's payload.
std::optional<QSize> av1SequenceSize(const QByteArray& payload) {
  Bits b(payload);
  b.skip(3);  // seq_profile
  b.skip(1);  // still_picture
  // The reduced still picture header has just a level here; the full form carries timing and
  // operating points, which must be stepped over exactly to reach the size.
  if (b.take(1)) {
    b.skip(5);  // seq_level_idx
  } else {
    bool decoderModel = false;
    int delayBits = 0;
    if (b.take(1)) {  // timing_info_present_flag
      b.skip(64);
      if (b.take(1)) b.golomb();  // num_ticks_per_picture_minus_1
      decoderModel = b.take(1);
      if (decoderModel) {
        // Kept because each operating point may hold two delays of this length plus one flag.
        delayBits = int(b.take(5)) + 1;
        b.skip(32 + 5 + 5);
      }
    }
    const bool displayDelay = b.take(1);
    const int points = int(b.take(5)) + 1;
    for (int i = 0; i < points && b.ok(); ++i) {
      b.skip(12);
      // The tier bit is present only for level indexes above 7.
      if (b.take(5) > 7) b.skip(1);  // seq_tier
      if (decoderModel && b.take(1)) b.skip(2 * delayBits + 1);
      if (displayDelay && b.take(1)) b.skip(4);
    }
  }
  // The header first gives the length of the two fields, then each side minus one: a length code
  // of 11 means 12 bits, and a stored 4031 means 4032 pixels.
  const int widthBits = int(b.take(4)) + 1, heightBits = int(b.take(4)) + 1;
  const quint64 width = b.take(widthBits) + 1, height = b.take(heightBits) + 1;
  if (!b.ok()) return std::nullopt;
  return sizeOf(width, height);
}

// Compares areas in 64 bits, since decoding cost follows the pixel count, not the longer side.
QSize larger(QSize a, QSize b) { return qint64(a.width()) * a.height() >= qint64(b.width()) * b.height() ? a : b; }

// Children of a box's payload: (type, payload) in order; nothing when one
// runs past the end.
std::optional<QList<std::pair<QByteArray, QByteArray>>> children(const QByteArray& data) {
  QList<std::pair<QByteArray, QByteArray>> out;
  qint64 at = 0;
  while (at < data.size()) {
    if (at + 8 > data.size() || out.size() >= kMaxBoxes) return std::nullopt;
    auto u32 = [&](qint64 p) {
      return quint64(quint8(data[p])) << 24 | quint64(quint8(data[p + 1])) << 16 | quint64(quint8(data[p + 2])) << 8 |
             quint64(quint8(data[p + 3]));
    };
    quint64 size = u32(at);
    qint64 header = 8;
    // A 32-bit size of 1 means that a 64-bit size follows the type, and 0 means that the box
    // reaches to the end of its parent.
    if (size == 1) {
      if (at + 16 > data.size()) return std::nullopt;
      size = u32(at + 8) << 32 | u32(at + 12);
      header = 16;
    } else if (size == 0) {
      size = quint64(data.size() - at);
    }
    // A size below the header's own length would stop `at` from advancing properly; one beyond the
    // remaining data would read outside the parent.
    if (size < quint64(header) || size > quint64(data.size() - at)) return std::nullopt;
    out.append({data.mid(at + 4, 4), data.mid(at + header, qsizetype(size) - header)});
    at += qint64(size);
  }
  return out;
}

}  // namespace

// The record has 22 fixed bytes, then the number of arrays; each array has a type byte, a 16-bit
// count and units with 16-bit lengths. Each length is checked before it is used.
std::optional<QSize> hevcConfigSize(const QByteArray& c) {
  if (c.size() < 23) return std::nullopt;
  const int arrays = quint8(c[22]);
  qint64 at = 23;
  QSize most(0, 0);
  for (int a = 0; a < arrays; ++a) {
    if (at + 3 > c.size()) return std::nullopt;
    // The upper two bits are flags: 0xA1 masks to 33, the type of a sequence parameter set.
    const int type = quint8(c[at]) & 0x3F;
    const int count = quint8(c[at + 1]) << 8 | quint8(c[at + 2]);
    at += 3;
    for (int n = 0; n < count; ++n) {
      if (at + 2 > c.size()) return std::nullopt;
      const qint64 length = quint8(c[at]) << 8 | quint8(c[at + 1]);
      at += 2;
      if (at + length > c.size()) return std::nullopt;
      if (type == 33) {
        const auto size = hevcSpsSize(c.mid(at, length));
        if (!size) return std::nullopt;
        most = larger(most, *size);
      }
      at += length;
    }
  }
  return most;
}

std::optional<QSize> av1ConfigSize(const QByteArray& c) {
  if (c.size() < 4) return std::nullopt;
  qint64 at = 4;  // marker, version, profile and level, the rest of the codec's settings
  QSize most(0, 0);
  while (at < c.size()) {
    const quint8 header = quint8(c[at++]);
    // A header byte of 0x0A gives type 1, a sequence header, with the size bit set and no
    // extension.
    const int type = (header >> 3) & 0xF;
    if (header & 0x04) ++at;  // extension
    if (!(header & 0x02)) return std::nullopt;  // configOBUs carry their sizes
    quint64 length = 0;
    for (int i = 0;; ++i) {
      if (at >= c.size() || i == 8) return std::nullopt;
      const quint8 byte = quint8(c[at++]);
      // Seven bits per byte, lowest first, with the top bit marking that more follow: 0x8A 0x01
      // gives 10 + 128 = 138. Eight bytes are the most accepted, so the shift stays within 64
      // bits.
      length |= quint64(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) break;
    }
    if (length > quint64(c.size() - at)) return std::nullopt;
    if (type == 1) {
      const auto size = av1SequenceSize(c.mid(at, qsizetype(length)));
      if (!size) return std::nullopt;
      most = larger(most, *size);
    }
    at += qint64(length);
  }
  return most;
}

// Reads only box headers until 'meta' is found, so large picture data is stepped over by seeking.
// The file must allow seeking; its position is left changed.
std::optional<QSize> heifCodedSize(QIODevice& file) {
  if (!file.seek(0)) return std::nullopt;
  QByteArray meta;
  for (int n = 0; n < kMaxBoxes && meta.isNull(); ++n) {
    const qint64 at = file.pos();
    const QByteArray head = file.read(16);
    if (head.size() < 8) return std::nullopt;
    auto u32 = [&](int p) {
      return quint64(quint8(head[p])) << 24 | quint64(quint8(head[p + 1])) << 16 | quint64(quint8(head[p + 2])) << 8 |
             quint64(quint8(head[p + 3]));
    };
    quint64 size = u32(0);
    qint64 header = 8;
    if (size == 1) {
      if (head.size() < 16) return std::nullopt;
      size = u32(8) << 32 | u32(12);
      header = 16;
    } else if (size == 0) {
      size = quint64(file.size() - at);
    }
    if (size < quint64(header) || size > quint64(file.size() - at)) return std::nullopt;
    if (head.mid(4, 4) == "meta") {
      // The limit is tested before the read, so a declared size cannot cause a huge allocation.
      if (size - quint64(header) > quint64(kMaxMetaBytes) || !file.seek(at + header)) return std::nullopt;
      meta = file.read(qint64(size) - header);
      if (meta.size() != qint64(size) - header) return std::nullopt;
    } else if (!file.seek(at + qint64(size))) {
      return std::nullopt;
    }
  }
  if (meta.size() < 4) return std::nullopt;
  // meta is a full box: version and flags come first.
  const auto inMeta = children(meta.mid(4));
  if (!inMeta) return std::nullopt;
  QSize most(0, 0);
  for (const auto& [type, payload] : *inMeta) {
    if (type != "iprp") continue;
    const auto inIprp = children(payload);
    if (!inIprp) return std::nullopt;
    for (const auto& [t, properties] : *inIprp) {
      if (t != "ipco") continue;
      const auto inIpco = children(properties);
      if (!inIpco) return std::nullopt;
      for (const auto& [kind, config] : *inIpco) {
        std::optional<QSize> size;
        if (kind == "hvcC")
          size = hevcConfigSize(config);
        else if (kind == "av1C")
          size = av1ConfigSize(config);
        else
          continue;
        if (!size) return std::nullopt;
        // All settings in the container count, including those of thumbnails and tiles, as it is
        // not worked out here which item uses which.
        most = larger(most, *size);
      }
    }
  }
  return most;
}

}  // namespace imagesource

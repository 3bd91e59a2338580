// Reading of property lists (settings, bookmarks, bundle Info.plist). Files
// from outside (a synced folder, a card) can be damaged or hostile, so this
// reader takes every string and key with its length, refuses NUL characters,
// bounds nesting, counts and shared sub-trees, and reports any malformed node
// as damage instead of guessing. Writing stays with libplist (UserDefaults.cpp).
#include <QDateTime>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/ReferenceDate.h"
#include "platform/UserDefaults.h"

namespace {

constexpr int kMaxDepth = 256;
// Nodes produced in total: a binary plist may refer to one container many
// times, which would otherwise multiply into an enormous tree.
constexpr qint64 kMaxNodes = 1'000'000;

// How a reader treats a value whose markup is whole but whose content cannot
// be read: as damage (strict), or by leaving out the top-level entry that
// holds it and naming its key (settings: one bad value must not cost the rest).
class ValueFaults {
 public:
  explicit ValueFaults(QStringList* dropped) : dropped_(dropped) {}
  // What a value parser returns for such a value.
  bool unreadable() {
    if (!dropped_) return false;
    pending_ = true;
    return true;
  }
  // Around each entry of the root dictionary: true when it must be left out.
  void beginEntry() { pending_ = false; }
  bool dropEntry(const QString& key) {
    if (!pending_) return false;
    pending_ = false;
    if (!dropped_->contains(key)) dropped_->append(key);
    return true;
  }
  // A value that cannot be read outside any root entry spoils the whole.
  bool spoilt() const { return pending_; }

 private:
  QStringList* dropped_;
  bool pending_ = false;
};

// Dates are kept as whole seconds from 2001 in 32 bits when saved: anything
// outside that range cannot be a value this application wrote.
bool inDateRange(double secondsSinceReference) {
  return std::isfinite(secondsSinceReference) && secondsSinceReference >= -2147483648.0 &&
         secondsSinceReference < 2147483648.0;
}

QDateTime fromReferenceSeconds(double seconds) {
  if (!inDateRange(seconds)) return {};
  const double ms = std::floor(seconds * 1000.0 + 0.5);
  return QDateTime::fromMSecsSinceEpoch(qint64(ms) + ReferenceDate::kOffsetSeconds * 1000, Qt::UTC);
}

// ---------------------------------------------------------------- binary

class BinaryReader {
 public:
  BinaryReader(const QByteArray& bytes, ValueFaults* faults)
      : b_(reinterpret_cast<const quint8*>(bytes.constData())), n_(bytes.size()), faults_(faults) {}

  bool read(QVariant* out) {
    if (n_ < 8 + 32 || std::memcmp(b_, "bplist00", 8) != 0) return false;
    const quint8* t = b_ + n_ - 32;
    offsetSize_ = t[6];
    refSize_ = t[7];
    numObjects_ = be(t + 8, 8);
    const quint64 top = be(t + 16, 8);
    offsetTable_ = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    const quint64 tableEnd = quint64(n_) - 32;
    if (numObjects_ == 0 || top >= numObjects_ || offsetTable_ < 8 || offsetTable_ > tableEnd) return false;
    if (numObjects_ > (tableEnd - offsetTable_) / offsetSize_) return false;
    return object(top, 0, out) && !faults_->spoilt();
  }

 private:
  static quint64 be(const quint8* p, int width) {
    quint64 v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
  }
  // `len` bytes at `at` lie before the offset table.
  bool inside(quint64 at, quint64 len) const { return at <= offsetTable_ && len <= offsetTable_ - at; }

  bool offsetOf(quint64 ref, quint64* at) const {
    if (ref >= numObjects_) return false;
    *at = be(b_ + offsetTable_ + ref * offsetSize_, offsetSize_);
    return *at >= 8 && *at < offsetTable_;
  }

  // The length that follows a marker's low nibble 0xF: an integer object.
  bool count(quint64* at, quint8 nibble, quint64* out) const {
    if (nibble != 0xF) {
      *out = nibble;
      return true;
    }
    if (!inside(*at, 1)) return false;
    const quint8 m = b_[*at];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
    const int width = 1 << (m & 0x0F);
    if (!inside(*at + 1, quint64(width))) return false;
    *out = be(b_ + *at + 1, width);
    *at += 1 + quint64(width);
    return true;
  }

  // Every value of a tree read without amplification costs at least one
  // reference byte, so a tree larger than the file shares sub-trees on purpose.
  bool object(quint64 ref, int depth, QVariant* out) {
    if (depth > kMaxDepth || ++nodes_ > kMaxNodes || nodes_ > n_ + 1) return false;
    quint64 at = 0;
    if (!offsetOf(ref, &at)) return false;
    const quint8 marker = b_[at++];
    const quint8 hi = marker >> 4, lo = marker & 0x0F;
    switch (hi) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) {
          *out = QVariant(marker == 0x09);
          return true;
        }
        return false;  // null and fill bytes are not values
      case 0x1: {
        if (lo > 4) return false;
        const quint64 width = quint64(1) << lo;
        if (!inside(at, width)) return false;
        // 16-byte integers: the low 8 bytes carry the value.
        const quint64 v = width == 16 ? be(b_ + at + 8, 8) : be(b_ + at, int(width));
        *out = QVariant(qlonglong(qint64(v)));
        return true;
      }
      case 0x2:
      case 0x3: {
        if ((hi == 0x2 && lo != 2 && lo != 3) || (hi == 0x3 && marker != 0x33)) return false;
        const int width = lo == 2 ? 4 : 8;
        if (!inside(at, quint64(width))) return false;
        double d;
        if (width == 4) {
          const quint32 bits = quint32(be(b_ + at, 4));
          float f;
          std::memcpy(&f, &bits, 4);
          d = f;
        } else {
          const quint64 bits = be(b_ + at, 8);
          std::memcpy(&d, &bits, 8);
        }
        if (hi == 0x2) {
          *out = QVariant(d);
          return true;
        }
        const QDateTime dt = fromReferenceSeconds(d);
        if (!dt.isValid()) return faults_->unreadable();
        *out = QVariant(dt);
        return true;
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        quint64 len = 0;
        if (!count(&at, lo, &len)) return false;
        const quint64 bytes = hi == 0x6 ? len * 2 : len;
        if (len > quint64(n_) || !inside(at, bytes)) return false;
        const char* p = reinterpret_cast<const char*>(b_ + at);
        if (hi == 0x4) {
          *out = QVariant(QByteArray(p, qsizetype(len)));
          return true;
        }
        QString s;
        if (hi == 0x5) {
          s = QString::fromUtf8(p, qsizetype(len));
        } else {
          s.resize(qsizetype(len));
          for (quint64 i = 0; i < len; ++i) s[qsizetype(i)] = QChar(char16_t(be(b_ + at + 2 * i, 2)));
        }
        // A key with one spoils its dictionary (it is no string below).
        if (s.contains(QChar(0))) return faults_->unreadable();
        *out = QVariant(s);
        return true;
      }
      case 0xA:
      case 0xD: {
        quint64 len = 0;
        if (!count(&at, lo, &len)) return false;
        const quint64 refs = hi == 0xD ? 2 * len : len;
        if (len > quint64(n_) || !inside(at, refs * refSize_)) return false;
        auto refAt = [&](quint64 i) { return be(b_ + at + i * refSize_, refSize_); };
        if (hi == 0xA) {
          QVariantList list;
          list.reserve(qsizetype(len));
          for (quint64 i = 0; i < len; ++i) {
            QVariant v;
            if (!object(refAt(i), depth + 1, &v)) return false;
            list.append(v);
          }
          *out = list;
          return true;
        }
        QVariantMap map;
        for (quint64 i = 0; i < len; ++i) {
          QVariant key, value;
          if (!object(refAt(i), depth + 1, &key) || key.typeId() != QMetaType::QString) return false;
          if (depth == 0) faults_->beginEntry();
          if (!object(refAt(len + i), depth + 1, &value)) return false;
          if (depth == 0 && faults_->dropEntry(key.toString())) continue;
          map.insert(key.toString(), value);
        }
        *out = map;
        return true;
      }
      default:
        return false;  // UIDs, sets and unknown markers: not used by any of our files
    }
  }

  const quint8* b_;
  qint64 n_;
  int offsetSize_ = 0, refSize_ = 0;
  quint64 numObjects_ = 0, offsetTable_ = 0;
  qint64 nodes_ = 0;
  ValueFaults* faults_;
};

// ---------------------------------------------------------------- XML

// The XML form, read by hand: a property list uses a small part of XML, and
// a general parser would refuse control characters that the writer puts in
// strings verbatim (a folder name from a card may hold one) and fold "\r\n".
class XmlReader {
 public:
  XmlReader(const QByteArray& bytes, ValueFaults* faults)
      : p_(bytes.constData()), end_(bytes.constData() + bytes.size()), faults_(faults) {}

  bool read(QVariant* out) {
    if (!skipMisc()) return false;
    Tag tag;
    if (!openTag(&tag)) return false;
    if (tag.name == "plist") {
      if (tag.empty) return false;
      if (!skipMisc() || !openTag(&tag) || !value(tag, 0, out) || !skipMisc() || !closeTag("plist")) return false;
    } else if (!value(tag, 0, out)) {
      return false;
    }
    return skipMisc() && p_ == end_ && !faults_->spoilt();
  }

 private:
  struct Tag {
    QByteArray name;
    bool empty = false;  // <name/>
  };

  bool startsWith(const char* s) const {
    const size_t n = std::strlen(s);
    return size_t(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
  }
  bool skipPast(const char* s) {
    const size_t n = std::strlen(s);
    for (; size_t(end_ - p_) >= n; ++p_)
      if (std::memcmp(p_, s, n) == 0) {
        p_ += n;
        return true;
      }
    return false;
  }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }

  // Whitespace, comments, the XML declaration and the DOCTYPE line.
  bool skipMisc() {
    for (;;) {
      skipSpace();
      if (startsWith("\xEF\xBB\xBF")) {
        p_ += 3;
      } else if (startsWith("<?")) {
        if (!skipPast("?>")) return false;
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (startsWith("<!DOCTYPE")) {
        for (; p_ < end_ && *p_ != '>'; ++p_)
          if (*p_ == '[') return false;  // no internal subset: no entities of the file's own
        if (p_ == end_) return false;
        ++p_;
      } else {
        return true;
      }
    }
  }

  bool openTag(Tag* tag) {
    if (p_ == end_ || *p_ != '<' || startsWith("</")) return false;
    ++p_;
    const char* start = p_;
    while (p_ < end_ && (std::isalnum(uchar(*p_)) || *p_ == '_' || *p_ == '-')) ++p_;
    tag->name = QByteArray(start, p_ - start);
    if (tag->name.isEmpty()) return false;
    // Attributes (plist version="1.0"): skipped, quotes respected.
    char quote = 0;
    for (; p_ < end_; ++p_) {
      if (quote) {
        if (*p_ == quote) quote = 0;
      } else if (*p_ == '"' || *p_ == '\'') {
        quote = *p_;
      } else if (*p_ == '>' || *p_ == '<') {
        break;
      }
    }
    if (p_ == end_ || *p_ != '>') return false;
    tag->empty = p_[-1] == '/';
    ++p_;
    return true;
  }

  bool closeTag(const QByteArray& name) {
    if (!startsWith("</")) return false;
    p_ += 2;
    if (size_t(end_ - p_) < size_t(name.size()) || std::memcmp(p_, name.constData(), size_t(name.size())) != 0)
      return false;
    p_ += name.size();
    skipSpace();
    if (p_ == end_ || *p_ != '>') return false;
    ++p_;
    return true;
  }

  // Character data up to the closing tag, entities and CDATA resolved. False
  // when the markup is broken; `*readable` false when the markup is whole but
  // the text holds what no value may (a NUL, an unknown entity).
  bool text(const Tag& tag, QString* out, bool* readable) {
    out->clear();
    *readable = true;
    if (tag.empty) return true;
    QByteArray raw;
    for (;;) {
      if (p_ == end_) return false;
      if (startsWith("<![CDATA[")) {
        p_ += 9;
        const char* start = p_;
        if (!skipPast("]]>")) return false;
        raw.append(start, p_ - 3 - start);
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (*p_ == '<') {
        break;
      } else if (*p_ == '&') {
        const char* semi = static_cast<const char*>(std::memchr(p_, ';', size_t(std::min<qsizetype>(end_ - p_, 12))));
        if (!semi) {
          *readable = false;
          ++p_;
          continue;
        }
        const QByteArray name(p_ + 1, semi - p_ - 1);
        p_ = semi + 1;
        if (name == "lt") raw += '<';
        else if (name == "gt") raw += '>';
        else if (name == "amp") raw += '&';
        else if (name == "quot") raw += '"';
        else if (name == "apos") raw += '\'';
        else if (name.startsWith('#')) {
          bool ok = false;
          const uint cp = name.startsWith("#x") ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
          if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *readable = false;
            continue;
          }
          const char32_t c = char32_t(cp);
          raw += QString::fromUcs4(&c, 1).toUtf8();
        } else {
          *readable = false;
        }
      } else {
        if (*p_ == '\0') *readable = false;
        raw += *p_++;
      }
    }
    if (raw.contains('\0')) *readable = false;
    *out = unescaped(QString::fromUtf8(raw));
    return closeTag(tag.name);
  }

  // The writer's escapes of what XML cannot carry (UserDefaults::kXmlEscape
  // and six hex digits) turned back; anything else stays as it is.
  static QString unescaped(const QString& text) {
    const char32_t escape = UserDefaults::kXmlEscape;
    const QString mark = QString::fromUcs4(&escape, 1);
    if (!text.contains(mark)) return text;
    QString out;
    qsizetype at = 0;
    for (qsizetype found; (found = text.indexOf(mark, at)) >= 0;) {
      out += QStringView(text).mid(at, found - at);
      at = found + mark.size();
      bool ok = false;
      const QStringView digits = QStringView(text).mid(at, 6);
      const uint cp = digits.size() == 6 ? digits.toUInt(&ok, 16) : 0;
      const bool hex = std::all_of(digits.begin(), digits.end(),
                                   [](QChar c) { return c.unicode() < 0x80 && std::isxdigit(c.unicode()); });
      if (hex && ok && cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        const char32_t c = char32_t(cp);
        out += QString::fromUcs4(&c, 1);
        at += 6;
      } else {
        out += mark;
      }
    }
    return out.append(QStringView(text).mid(at));
  }

  bool value(const Tag& tag, int depth, QVariant* out) {
    if (depth > kMaxDepth || ++nodes_ > kMaxNodes) return false;
    const QByteArray& n = tag.name;
    QString t;
    bool readable = true;
    if (n == "true" || n == "false") {
      if (!text(tag, &t, &readable)) return false;
      if (!readable || !t.trimmed().isEmpty()) return faults_->unreadable();
      *out = QVariant(n == "true");
      return true;
    }
    if (n == "string") {
      if (!text(tag, &t, &readable)) return false;
      if (!readable) return faults_->unreadable();
      *out = QVariant(t);
      return true;
    }
    if (n == "integer") {
      if (!text(tag, &t, &readable)) return false;
      if (!readable) return faults_->unreadable();
      bool ok = false;
      qlonglong v = t.trimmed().toLongLong(&ok);
      // Unsigned 64-bit values are what libplist writes for the negative ones.
      if (!ok) v = qlonglong(t.trimmed().toULongLong(&ok));
      if (!ok) return faults_->unreadable();
      *out = QVariant(v);
      return true;
    }
    if (n == "real") {
      if (!text(tag, &t, &readable)) return false;
      if (!readable) return faults_->unreadable();
      const QString s = t.trimmed().toLower();
      bool ok = true;
      double d;
      if (s == QLatin1String("nan"))
        d = std::nan("");
      else if (s == QLatin1String("+infinity") || s == QLatin1String("infinity") || s == QLatin1String("inf"))
        d = HUGE_VAL;
      else if (s == QLatin1String("-infinity") || s == QLatin1String("-inf"))
        d = -HUGE_VAL;
      else
        d = s.toDouble(&ok);
      if (!ok) return faults_->unreadable();
      *out = QVariant(d);
      return true;
    }
    if (n == "date") {
      if (!text(tag, &t, &readable)) return false;
      const QDateTime dt = QDateTime::fromString(t.trimmed(), Qt::ISODateWithMs);
      if (!readable || !dt.isValid() || !inDateRange(dt.toMSecsSinceEpoch() / 1000.0 - ReferenceDate::kOffsetSeconds))
        return faults_->unreadable();
      *out = QVariant(dt.toUTC());
      return true;
    }
    if (n == "data") {
      if (!text(tag, &t, &readable)) return false;
      QByteArray b64 = t.toLatin1();
      b64.removeIf([](char c) { return isSpace(c); });
      auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
      if (!readable || !decoded) return faults_->unreadable();
      *out = QVariant(decoded.decoded);
      return true;
    }
    if (n == "array" || n == "dict") {
      QVariantList list;
      QVariantMap map;
      if (!tag.empty) {
        for (;;) {
          if (!skipMisc()) return false;
          if (startsWith("</")) break;
          Tag child;
          if (!openTag(&child)) return false;
          if (n == "array") {
            QVariant v;
            if (!value(child, depth + 1, &v)) return false;
            list.append(v);
            continue;
          }
          QString key;
          bool keyReadable = true;
          if (child.name != "key" || !text(child, &key, &keyReadable) || !keyReadable || !skipMisc()) return false;
          Tag item;
          QVariant v;
          if (depth == 0) faults_->beginEntry();
          if (!openTag(&item) || !value(item, depth + 1, &v)) return false;
          if (depth == 0 && faults_->dropEntry(key)) continue;
          map.insert(key, v);
        }
        if (!closeTag(n)) return false;
      }
      *out = n == "array" ? QVariant(list) : QVariant(map);
      return true;
    }
    return false;
  }

  const char* p_;
  const char* end_;
  qint64 nodes_ = 0;
  ValueFaults* faults_;
};

}  // namespace

QVariant UserDefaults::fromPlistData(const QByteArray& bytes, bool* ok, QStringList* unreadableKeys) {
  QVariant root;
  bool good = false;
  QStringList dropped;
  ValueFaults faults(unreadableKeys ? &dropped : nullptr);
  if (bytes.startsWith("bplist")) {
    good = BinaryReader(bytes, &faults).read(&root);
  } else if (!bytes.isEmpty()) {
    good = XmlReader(bytes, &faults).read(&root);
  }
  // Only a root dictionary has entries to leave out.
  if (good && !dropped.isEmpty() && root.typeId() != QMetaType::QVariantMap) good = false;
  if (!good) root = QVariant();
  if (unreadableKeys) *unreadableKeys = good ? dropped : QStringList();
  if (ok) *ok = good;
  return root;
}

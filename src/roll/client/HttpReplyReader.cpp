#include "roll/client/HttpReplyReader.h"

#include <QList>
#include <algorithm>
#include <cctype>
#include <optional>

#include "account/api/AccountHttp.h"

namespace {

// The longest reply head, and the longest line of chunk framing (a size with
// its extensions, a trailer), taken before the reply counts as malformed.
constexpr qsizetype kMaxReplyHead = 64 * 1024;
constexpr qsizetype kMaxFramingLine = 8 * 1024;

QString malformedReply() { return QStringLiteral("Malformed reply"); }

// A chunk size: hex digits only, as many as a qint64 holds.
std::optional<qint64> chunkSizeOf(const QByteArray& line) {
  const qsizetype extension = line.indexOf(';');
  const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
  if (digits.isEmpty() || digits.size() > 16) return std::nullopt;
  if (!std::all_of(digits.cbegin(), digits.cend(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  bool ok = false;
  const qint64 size = digits.toLongLong(&ok, 16);
  if (!ok || size < 0) return std::nullopt;
  return size;
}

}  // namespace

HttpReplyReader::HttpReplyReader(qint64 cap, bool bodiless) : m_cap(cap), m_bodiless(bodiless) {}

HttpReplyReader::State HttpReplyReader::feed(const QByteArray& bytes) {
  if (m_state != State::reading) return m_state;
  m_buffer += bytes;
  parse();
  return m_state;
}

HttpReplyReader::State HttpReplyReader::closed() {
  if (m_state != State::reading || !m_headDone) return m_state;
  if (!m_chunked && m_length < 0) {
    m_body = m_buffer;
    m_keepAlive = false;
    finish();
  } else if (m_chunked && m_stage == ChunkStage::trailers) {
    finish();  // the last chunk came; only the closing line is missing
  }
  return m_state;
}

bool HttpReplyReader::reusable() const {
  return m_state == State::done && m_keepAlive && !m_chunked && m_buffer.size() == m_length;
}

void HttpReplyReader::fail(const QString& why) {
  m_state = State::failed;
  m_error = why;
}

void HttpReplyReader::finish() { m_state = State::done; }

// True once the final head is read; false while it is incomplete or failed.
bool HttpReplyReader::parseHead() {
  while (!m_headDone) {
    // However the bytes were split into reads, the same head is too long.
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end > kMaxReplyHead || (end < 0 && m_buffer.size() > kMaxReplyHead + 3)) {
      fail(QStringLiteral("Reply header too large"));
      return false;
    }
    if (end < 0) return false;
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool ok = false;
    m_status = status.value(1).toInt(&ok);
    if (!status.value(0).startsWith("HTTP/1.") || !ok) {
      fail(malformedReply());
      return false;
    }
    if (m_status >= 100 && m_status < 200) continue;  // 100 Continue and the like
    m_headDone = true;
    // No body, whatever the head says (RFC 9112 §6.3).
    const bool bodiless = m_status == 204 || m_status == 304 || m_bodiless;
    m_keepAlive = status.value(0) == "HTTP/1.1";
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      const QByteArray name = line.left(colon).trimmed().toLower();
      const QByteArray value = line.mid(colon + 1).trimmed().toLower();
      if (name == "content-length") {
        m_length = value.toLongLong(&ok);
        if (!ok || m_length < 0) {
          fail(malformedReply());
          return false;
        }
      } else if (name == "transfer-encoding" && value.contains("chunked")) {
        m_chunked = true;
      } else if (name == "connection") {
        m_keepAlive = value.contains("keep-alive") || (m_keepAlive && !value.contains("close"));
      }
    }
    if (bodiless) {
      m_chunked = false;
      m_length = 0;
    }
    if (!m_chunked && m_length < 0) m_keepAlive = false;  // ends when the server closes
    // A length beyond the cap is refused before its bytes come.
    if (!m_chunked && m_length > m_cap) {
      fail(AccountHttp::tooLargeText(m_cap));
      return false;
    }
  }
  return true;
}

void HttpReplyReader::parse() {
  if (!parseHead()) return;
  if (m_chunked) return parseChunks();
  if (m_length >= 0) {
    if (m_buffer.size() >= m_length) {
      m_body = m_buffer.left(m_length);
      finish();
    }
    return;
  }
  if (m_buffer.size() > m_cap) fail(AccountHttp::tooLargeText(m_cap));
}

// Takes each chunk's bytes into the body as they arrive, so the buffer never
// holds more than one read and a line of framing.
void HttpReplyReader::parseChunks() {
  for (;;) {
    switch (m_stage) {
      case ChunkStage::size: {
        const qsizetype eol = m_buffer.indexOf("\r\n");
        if (eol > kMaxFramingLine || (eol < 0 && m_buffer.size() > kMaxFramingLine + 1)) return fail(malformedReply());
        if (eol < 0) return;
        const auto size = chunkSizeOf(m_buffer.left(eol));
        if (!size) return fail(malformedReply());
        m_buffer.remove(0, eol + 2);
        if (*size == 0) {
          m_stage = ChunkStage::trailers;
          break;
        }
        // A size beyond what the cap leaves ends the call before its bytes come.
        if (*size > m_cap - m_body.size()) return fail(AccountHttp::tooLargeText(m_cap));
        m_chunkLeft = *size;
        m_stage = ChunkStage::data;
        break;
      }
      case ChunkStage::data: {
        const qint64 take = std::min<qint64>(m_chunkLeft, m_buffer.size());
        m_body += m_buffer.left(take);
        m_buffer.remove(0, take);
        m_chunkLeft -= take;
        if (m_chunkLeft > 0) return;
        m_stage = ChunkStage::dataEnd;
        break;
      }
      case ChunkStage::dataEnd:
        if (m_buffer.size() < 2) return;
        if (!m_buffer.startsWith("\r\n")) return fail(malformedReply());
        m_buffer.remove(0, 2);
        m_stage = ChunkStage::size;
        break;
      case ChunkStage::trailers: {
        const qsizetype eol = m_buffer.indexOf("\r\n");
        if (eol > kMaxFramingLine || (eol < 0 && m_buffer.size() > kMaxFramingLine + 1)) return fail(malformedReply());
        if (eol < 0) return;
        m_buffer.remove(0, eol + 2);
        if (eol == 0) return finish();  // the empty line that ends the reply
        break;
      }
    }
  }
}

// The object upload client's reading of a reply (HttpReplyReader): the
// status line and head, interim replies, and the body by length, by chunks or
// to the close. The first byte chooses a HEAD request and the cap; the rest
// is the server's bytes. However they are split into reads, the reply reads
// the same, and its body never passes the cap.
#include "FuzzSupport.h"
#include "roll/client/HttpReplyReader.h"

namespace {

struct Outcome {
  HttpReplyReader::State state;
  int status;
  QByteArray body;
  QString error;
  bool operator==(const Outcome&) const = default;
};

// Reads `bytes` in pieces whose sizes come from `cuts` (cycled), then
// closes the connection when the reply still waits for more.
Outcome readInPieces(const QByteArray& bytes, const QByteArray& cuts, qint64 cap, bool head) {
  HttpReplyReader reader(cap, head);
  qsizetype at = 0, n = 0;
  while (at < bytes.size() && reader.state() == HttpReplyReader::State::reading) {
    const qsizetype piece = cuts.isEmpty() ? bytes.size() : 1 + quint8(cuts[n++ % cuts.size()]) % 97;
    reader.feed(bytes.mid(at, piece));
    at += piece;
  }
  reader.closed();
  fuzz::check(reader.body().size() <= cap, "the body passed the cap");
  if (reader.state() == HttpReplyReader::State::done) fuzz::check(reader.status() >= 200 || reader.status() < 100, "an interim reply ended the call");
  return {reader.state(), reader.status(), reader.body(), reader.error()};
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  const QList<QByteArray> replies = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"e\"\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n",
      "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nto the close",
      "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Type: application/xml\r\n\r\n<Error><Code>AccessDenied</Code></Error>",
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\nFFFFFFFFFFF\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
      "HTTP/2 200\r\n\r\n",
  };
  QList<QByteArray> out;
  // First byte: bit 0 a HEAD request, bit 1 a small cap.
  for (const QByteArray& r : replies) out << char(0) + r;
  out << char(1) + replies[0] << char(2) + replies[1] << char(2) + replies[5];
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool head = data[0] & 1;
  const qint64 cap = data[0] & 2 ? 16 : 1 << 20;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const Outcome whole = readInPieces(bytes, {}, cap, head);
  // Cut points taken from the input itself, and one byte at a time.
  fuzz::check(readInPieces(bytes, bytes.right(7), cap, head) == whole, "the reply reads otherwise in other pieces");
  if (bytes.size() <= 4096)
    fuzz::check(readInPieces(bytes, QByteArray(1, char(0)), cap, head) == whole, "the reply reads otherwise byte by byte");
  if (whole.state == HttpReplyReader::State::failed) fuzz::check(!whole.error.isEmpty(), "a failure says nothing");
  return 0;
}

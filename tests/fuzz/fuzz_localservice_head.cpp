// A request's head as the local service reads it before the HTTP library
// does (RequestHead): where the head ends however its bytes arrive, which
// lines are refused, and the framing of its body.
#include <string_view>

#include "FuzzSupport.h"
#include "localservice/core/RequestHead.h"

namespace rh = localservice::requesthead;

QList<QByteArray> fuzz::seeds() {
  return {
      "GET /api/brimtessa/rolls HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer abc\r\n\r\n",
      "PUT /brimtessa/R1/a.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n0123456789",
      "POST /api/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
      "GET / HTTP/1.1\nHost: 127.0.0.1\n\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\n\r\n",
      "GET / HTTP/1.1\r\nX-Note: a\r\n folded\r\n\r\n",
      QByteArray("GET / HTTP/1.1\r\nX-Note: a\0b\r\n\r\n", 32),
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t length = rh::lengthOf(bytes);
  if (length == std::string_view::npos) {
    // No head ends within any shorter part either.
    fuzz::check(rh::lengthOf(bytes.substr(0, size / 2)) == std::string_view::npos, "a part holds a head the whole does not");
    return 0;
  }
  fuzz::check(length <= size, "the head is longer than the bytes");
  const std::string_view head = bytes.substr(0, length);
  fuzz::check(head.ends_with("\n\n") || head.ends_with("\n\r\n"), "the head does not end with a blank line");
  // However the bytes arrive, the head ends at the same place: no shorter
  // part holds a head, and more bytes after it change nothing.
  fuzz::check(rh::lengthOf(head.substr(0, length - 1)) == std::string_view::npos, "the head ends earlier");
  for (const std::size_t cut : {length, (length + size) / 2})
    fuzz::check(rh::lengthOf(bytes.substr(0, cut)) == length, "the head's end moves with what follows it");

  const std::string lines = rh::fieldProblem(head);
  if (lines.empty()) {
    // Accepted lines are what the library reads the same way: CRLF only,
    // no NUL, no CR but before a LF, no folds.
    fuzz::check(head.find('\0') == std::string_view::npos, "a NUL passes");
    for (std::size_t at = head.find('\r'); at != std::string_view::npos; at = head.find('\r', at + 1))
      fuzz::check(at + 1 < head.size() && head[at + 1] == '\n', "a bare CR passes");
    for (std::size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
      fuzz::check(at > 0 && head[at - 1] == '\r', "a bare LF passes");
      fuzz::check(at + 1 >= head.size() || (head[at + 1] != ' ' && head[at + 1] != '\t'), "a folded line passes");
    }
  }
  if (!rh::framingProblem(head).empty()) return 0;
  const rh::Framing framing = rh::framingOf(head);
  // A sound framing has at most one of the two ways to say where the body ends.
  fuzz::check(!(framing.chunked && framing.length != 0), "a length beside a transfer coding passes");
  fuzz::check(rh::framingOf(head).length == framing.length && rh::framingOf(head).chunked == framing.chunked,
              "the framing is read two ways");
  return 0;
}

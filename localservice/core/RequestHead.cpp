#include "localservice/core/RequestHead.h"

#include <algorithm>
#include <cctype>

namespace localservice::requesthead {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::size_t lengthOf(std::string_view bytes) {
  const std::size_t at = bytes.find("\n\r\n");
  return at == std::string_view::npos ? at : at + 3;
}

std::string framingProblem(std::string_view head) {
  int lengths = 0;
  bool chunkedToo = false;
  // The request line is no header.
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t end = head.find('\n', at + 1);
    const std::string_view line = head.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view bare = trimmed(name);
    const bool length = iequals(bare, "Content-Length");
    if (!length && !iequals(bare, "Transfer-Encoding")) continue;
    // "Content-Length : 5" is no header to the library, but may be one to a reader in front of it.
    if (bare.size() != name.size()) return "framing header with whitespace before its colon";
    if (!length) {
      chunkedToo = true;
      continue;
    }
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "Content-Length is not a plain number";
    ++lengths;
  }
  if (lengths > 1) return "more than one Content-Length";
  if (lengths && chunkedToo) return "Content-Length beside Transfer-Encoding";
  return {};
}

}  // namespace localservice::requesthead

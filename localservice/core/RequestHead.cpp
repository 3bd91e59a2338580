#include "localservice/core/RequestHead.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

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

// Calls `field(name as sent, value)` for every header line (the request line is none).
void eachField(std::string_view head, const std::function<void(std::string_view, std::string_view)>& field) {
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t end = head.find('\n', at + 1);
    const std::string_view line = head.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) field(line.substr(0, colon), line.substr(colon + 1));
  }
}
}  // namespace

std::size_t lengthOf(std::string_view bytes) {
  // A blank line ended by a bare LF ends the head too, so that such a head
  // is refused at once (fieldProblem) rather than waited on.
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

std::string fieldProblem(std::string_view head) {
  // Lines the library would read otherwise than a reader in front of it:
  // a bare LF (it skips such a line), a line folded onto the one before
  // (it reads it as a header of its own) and a NUL (it ends the value there).
  for (std::size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
    if (at == 0 || head[at - 1] != '\r') return "a line ends with a bare LF";
    if (at + 1 < head.size() && (head[at + 1] == ' ' || head[at + 1] == '\t')) return "a folded header line";
  }
  // A CR not ending a line: the library keeps it inside the value it hands on.
  for (std::size_t at = head.find('\r'); at != std::string_view::npos; at = head.find('\r', at + 1))
    if (at + 1 == head.size() || head[at + 1] != '\n') return "a bare CR";
  if (head.find('\0') != std::string_view::npos) return "a NUL in the head";
  std::string why;
  eachField(head, [&](std::string_view name, std::string_view) {
    if (why.empty() && !name.empty() && (name.back() == ' ' || name.back() == '\t'))
      why = "whitespace before a header's colon";
  });
  return why;
}

std::string framingProblem(std::string_view head) {
  int lengths = 0;
  bool chunkedToo = false;
  std::string why;
  eachField(head, [&](std::string_view name, std::string_view rawValue) {
    const std::string_view bare = trimmed(name);
    const bool length = iequals(bare, "Content-Length");
    if (!why.empty() || (!length && !iequals(bare, "Transfer-Encoding"))) return;
    // "Content-Length : 5" is no header to the library, but may be one to a reader in front of it.
    if (bare.size() != name.size()) {
      why = "framing header with whitespace before its colon";
      return;
    }
    if (!length) {
      chunkedToo = true;
      return;
    }
    const std::string_view value = trimmed(rawValue);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      why = "Content-Length is not a plain number";
    ++lengths;
  });
  if (!why.empty()) return why;
  if (lengths > 1) return "more than one Content-Length";
  if (lengths && chunkedToo) return "Content-Length beside Transfer-Encoding";
  return {};
}

std::string fieldValue(std::string_view head, std::string_view name) {
  std::string value;
  bool found = false;
  eachField(head, [&](std::string_view field, std::string_view raw) {
    if (found || !iequals(field, name)) return;
    found = true;
    value = trimmed(raw);
  });
  return value;
}

Framing framingOf(std::string_view head) {
  Framing framing;
  eachField(head, [&](std::string_view name, std::string_view rawValue) {
    const std::string_view value = trimmed(rawValue);
    if (iequals(name, "Transfer-Encoding")) {
      framing.chunked = true;
    } else if (iequals(name, "Content-Length")) {
      // Digits only (framingProblem said so); one past any size is more than any bound.
      if (std::from_chars(value.data(), value.data() + value.size(), framing.length).ec != std::errc())
        framing.length = std::string_view::npos;
    } else if (iequals(name, "Expect")) {
      framing.expectsContinue = framing.expectsContinue || iequals(value, "100-continue");
    }
  });
  return framing;
}

}  // namespace localservice::requesthead

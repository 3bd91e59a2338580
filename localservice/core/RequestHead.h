#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// A request's head as the client sent it, looked at before the HTTP library
// parses it. The library takes the first of several Content-Length headers,
// reads "+N" as N (and percent-decodes header values), so the length the
// limits checked need not be the one the body is read by: any framing a
// reader could take two ways is refused (RFC 9112 §6.3).
namespace localservice::requesthead {

// The head's length up to and with its blank line ("\r\n" or a bare "\n"),
// or npos when `bytes` hold no whole head.
std::size_t lengthOf(std::string_view bytes);

// Why the head's lines are refused, empty when none is: a line not ended by
// CRLF, a CR that ends no line, an obs-fold line (one starting with a space
// or tab), a NUL, or whitespace between a field's name and its colon
// (RFC 9112 §2.2, §5.1, §5.2, §5.5), which the library would read otherwise.
std::string fieldProblem(std::string_view head);

// Why the head's framing is refused, empty when it is sound: a Content-Length
// that is not plain digits, more than one Content-Length, or one beside a
// Transfer-Encoding.
std::string framingProblem(std::string_view head);

// The value of the head's first `name` header (case does not matter),
// without the white space around it; empty when there is none.
std::string fieldValue(std::string_view head, std::string_view name);

// How the body of a head whose framing is sound comes.
struct Framing {
  std::size_t length = 0;  // the declared Content-Length, 0 without one
  bool chunked = false;    // a Transfer-Encoding: no length known
  bool expectsContinue = false;  // "Expect: 100-continue": the client waits before sending it
};
Framing framingOf(std::string_view head);

}  // namespace localservice::requesthead

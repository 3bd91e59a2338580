#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace localservice {

// What a GET's Range asks of an object of `size` bytes (RFC 9110): one part,
// nothing that exists, or, for anything else (no Range, another unit, a
// header that does not parse, several ranges, an empty object), the whole.
struct ObjectRange {
  enum Kind { whole, part, unsatisfiable } kind = whole;
  std::size_t first = 0, last = 0;  // of a part, both within the object
};
ObjectRange objectRangeOf(std::string_view header, std::size_t size);

// Whether If-Range still names the object (RFC 9110 §13.1.5): its ETag
// compared strongly (a weak tag never matches), or a date equal to its
// modification time, which names one version only (ObjectFiles::commit gives
// each its own second). Anything else does not.
bool ifRangeHolds(std::string_view value, const std::string& etag, std::time_t modified);

}  // namespace localservice

#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Dates in HTTP fields (RFC 9110 §5.6.7): written as IMF-fixdate,
// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the process's locale; read in
// that form and the two obsolete ones (RFC 850 and asctime), as a recipient
// must.
namespace localservice::httpdate {

std::string format(std::time_t secondsSinceEpoch);
std::optional<std::time_t> parse(std::string_view text);

}  // namespace localservice::httpdate

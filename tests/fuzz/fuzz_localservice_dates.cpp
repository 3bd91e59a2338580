// Dates in HTTP fields as the local service reads and writes them
// (HttpDate): IMF-fixdate, RFC 850 and asctime. A date read is written
// back as the IMF-fixdate that reads as the same second, and every second
// the service writes reads back as itself.
#include <cstring>
#include <string_view>

#include "FuzzSupport.h"
#include "localservice/core/HttpDate.h"

namespace hd = localservice::httpdate;

QList<QByteArray> fuzz::seeds() {
  return {
      "Sun, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT",
      "Sun Nov  6 08:49:37 1994",
      "Thu Nov 16 08:49:37 2023",
      "Thu, 01 Jan 1970 00:00:00 GMT",
      "Fri, 31 Dec 9999 23:59:59 GMT",
      "Mon, 29 Feb 2016 12:00:00 GMT",
      "Tue, 29 Feb 2015 12:00:00 GMT",
      "Mon, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 23:59:60 GMT",
      "Wednesday, 31-Dec-25 23:59:59 GMT",
      "Sun, 06 Nov 1994 08:49:37 +0000",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto seconds = hd::parse(text)) {
    const std::string written = hd::format(*seconds);
    fuzz::check(written.size() == 29 && written.ends_with(" GMT"), "a date is written in another form");
    fuzz::check(hd::parse(written) == seconds, "a date written does not read back");
    // An IMF-fixdate read is written back as it came, but for a leap second.
    if (text.size() == 29 && text[3] == ',' && text.find(":60 ") == std::string_view::npos)
      fuzz::check(written == text, "an IMF-fixdate reads as another second");
  }
  // Any second from 1970 to 9999 is written as a date that reads as itself.
  if (size >= 8) {
    long long raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    const std::time_t seconds = std::time_t((raw < 0 ? -(raw + 1) : raw) % 253402300800LL);
    fuzz::check(hd::parse(hd::format(seconds)) == seconds, "a second written does not read back");
  }
  return 0;
}

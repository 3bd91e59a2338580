/*
 * Turns a time into HTTP date text and back. parse() tries three layouts in turn, each with a
 * fresh Reader over the whole text, and a layout counts only if each field matched and nothing is
 * left over. Its fields then go to made(), which checks them against the calendar, so a text that
 * fits a layout but names an impossible date is refused without trying the next one.
 */
#include "localservice/core/HttpDate.h"

#include <array>
#include <cstdio>

namespace localservice::httpdate {

namespace {
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a fixed-width field off the front of `text`.
struct Reader {
  std::string_view text;
  // Once false it stays false, and later reads then leave `text` alone, so a caller can chain
  // reads and look at `ok` once at the end.
  bool ok = true;

  void literal(std::string_view expected) {
    ok = ok && text.starts_with(expected);
    if (ok) text.remove_prefix(expected.size());
  }
  // Takes exactly `digits` ASCII digits, with no sign or blank: "37" gives 3, then 3 * 10 + 7 =
  // 37. If one is missing it returns 0 and consumes nothing.
  int number(std::size_t digits) {
    int n = 0;
    for (std::size_t i = 0; ok && i < digits; ++i) {
      ok = i < text.size() && text[i] >= '0' && text[i] <= '9';
      n = n * 10 + (ok ? text[i] - '0' : 0);
    }
    if (!ok) return 0;
    text.remove_prefix(digits);
    return n;
  }
  template <std::size_t N>
  int name(const std::array<const char*, N>& names) {
    // The index is already what std::tm counts with: Sun and Jan are both 0.
    for (std::size_t i = 0; ok && i < N; ++i)
      if (text.starts_with(names[i])) {
        text.remove_prefix(std::string_view(names[i]).size());
        return int(i);
      }
    ok = false;
    return 0;
  }
  // "HH:MM:SS"
  void time(std::tm& t) {
    t.tm_hour = number(2);
    literal(":");
    t.tm_min = number(2);
    literal(":");
    t.tm_sec = number(2);
  }
};

std::optional<std::time_t> made(std::tm t, int weekday) {
  // Checked first because timegm() would carry a minute of 75 into the next hour without
  // complaint.
  if (t.tm_mon < 0 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 60)
    return std::nullopt;
  // Kept because timegm() rewrites `t` in normal form: 31 April comes back as 1 May, and 1 differs
  // from 31.
  const int day = t.tm_mday;
  const std::time_t seconds = ::timegm(&t);
  // A day the month does not have, or a weekday that is not the date's, is no date.
  if (seconds == std::time_t(-1) || t.tm_mday != day || t.tm_wday != weekday) return std::nullopt;
  return seconds;
}
}  // namespace

std::string format(std::time_t seconds) {
  std::tm t{};
  ::gmtime_r(&seconds, &t);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[std::size_t(t.tm_wday)], t.tm_mday,
                kMonths[std::size_t(t.tm_mon)], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::optional<std::time_t> parse(std::string_view text) {
  std::tm t{};
  {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    Reader r{text};
    const int weekday = r.name(kDays);
    r.literal(", ");
    t.tm_mday = r.number(2);
    r.literal(" ");
    t.tm_mon = r.name(kMonths);
    r.literal(" ");
    t.tm_year = r.number(4) - 1900;
    r.literal(" ");
    r.time(t);
    r.literal(" GMT");
    if (r.ok && r.text.empty()) return made(t, weekday);
  }
  {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year within 50 years of now
    Reader r{text};
    const int weekday = r.name(kLongDays);
    r.literal(", ");
    t.tm_mday = r.number(2);
    r.literal("-");
    t.tm_mon = r.name(kMonths);
    r.literal("-");
    const int year = r.number(2);
    r.literal(" ");
    r.time(t);
    r.literal(" GMT");
    if (r.ok && r.text.empty()) {
      const std::time_t now = std::time(nullptr);
      std::tm today{};
      ::gmtime_r(&now, &today);
      // With 2025 as the current year, 94 becomes 2094, which is past 2075 and so drops to 1994,
      // while 30 stays 2030.
      const int century = (today.tm_year + 1900) / 100 * 100;
      int full = century + year;
      if (full > today.tm_year + 1900 + 50) full -= 100;
      t.tm_year = full - 1900;
      return made(t, weekday);
    }
  }
  {  // asctime: "Sun Nov  6 08:49:37 1994"
    Reader r{text};
    const int weekday = r.name(kDays);
    r.literal(" ");
    t.tm_mon = r.name(kMonths);
    r.literal(" ");
    // A day below 10 is padded with a second space, so one digit follows it instead of two.
    if (r.ok && r.text.starts_with(' ')) {
      r.literal(" ");
      t.tm_mday = r.number(1);
    } else {
      t.tm_mday = r.number(2);
    }
    r.literal(" ");
    r.time(t);
    r.literal(" ");
    t.tm_year = r.number(4) - 1900;
    if (r.ok && r.text.empty()) return made(t, weekday);
  }
  return std::nullopt;
}

}  // namespace localservice::httpdate

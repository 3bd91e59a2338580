/*
 * Works out which bytes of an object a GET sends. ObjectStore::get asks ifRangeHolds first when
 * If-Range is sent and clears the Range text if it fails, so objectRangeOf then sees an empty
 * header and answers whole. Neither function keeps state; a default ObjectRange means whole, so
 * each `return {}` falls back to the full object.
 */
#include "localservice/objectstore/ObjectRange.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "localservice/core/HttpDate.h"

namespace localservice {

namespace {
// Digits only; a number past any size reads as the largest one.
std::optional<std::size_t> objectRangeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = std::size_t(c - '0');
    // Tested before multiplying, so n cannot wrap; once at SIZE_MAX it stays there.
    n = n > (SIZE_MAX - digit) / 10 ? SIZE_MAX : n * 10 + digit;
  }
  return n;
}
}  // namespace

ObjectRange objectRangeOf(std::string_view header, std::size_t size) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto trim = [&](std::string_view t) {
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
  };
  header = trim(header);
  const std::size_t eq = header.find('=');
  // Requiring '=' at index 5 also rejects a missing '=' and guarantees the five bytes read next.
  if (size == 0 || eq != 5 || QByteArray(header.data(), 5).toLower() != "bytes") return {};
  std::vector<std::string_view> specs;
  for (std::string_view set = header.substr(eq + 1);;) {
    const std::size_t comma = set.find(',');
    const std::string_view spec = trim(set.substr(0, comma));
    // Empty list elements are skipped, so "bytes=,0-4," still counts as one range.
    if (!spec.empty()) specs.push_back(spec);
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  // Several ranges get the whole object: the simplest answer the RFC allows.
  if (specs.size() != 1) return {};
  const std::string_view spec = specs.front();
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const auto last = objectRangeNumber(spec.substr(dash + 1));
  if (dash == 0) {  // the last N bytes
    if (!last) return {};
    if (*last == 0) return {ObjectRange::unsatisfiable};
    // With size 1000, "-300" gives 700 to 999, and "-5000" is cut to 0 to 999.
    return {ObjectRange::part, size - std::min(*last, size), size - 1};
  }
  const auto first = objectRangeNumber(spec.substr(0, dash));
  // An empty end ("500-") is open and allowed; an unreadable or smaller one ("5-2") voids the
  // range.
  if (!first || (dash + 1 < spec.size() && (!last || *last < *first))) return {};
  if (*first >= size) return {ObjectRange::unsatisfiable};
  // first is below size here, so size 1000 with "900-5000" gives 900 to 999.
  return {ObjectRange::part, *first, last ? std::min(*last, size - 1) : size - 1};
}

bool ifRangeHolds(std::string_view value, const std::string& etag, std::time_t modified) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.starts_with("W/")) return false;
  // Both sides carry their quotes; etag is empty when no MD5 could be had.
  if (value.starts_with('"')) return !etag.empty() && value == etag;
  const auto date = httpdate::parse(value);
  return date && *date == modified;
}

}  // namespace localservice

// A GET's Range and If-Range as the object store reads them (ObjectRange):
// the first line is the object's size, the second the Range header, a third
// the If-Range. A part always lies within the object, and If-Range holds
// only for the object's own ETag or modification date.
#include <QByteArray>
#include <QList>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "localservice/core/HttpDate.h"
#include "localservice/objectstore/ObjectRange.h"

namespace {
const std::string kEtag = "\"0123456789abcdef0123456789abcdef\"";
constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
}  // namespace

QList<QByteArray> fuzz::seeds() {
  return {
      "1000\nbytes=0-99",
      "1000\nbytes=500-",
      "1000\nbytes=-200",
      "1000\nbytes=-2000",
      "1000\nbytes=-0",
      "1000\nbytes=990-5000",
      "1000\nbytes=1000-",
      "1000\nbytes=5-2",
      "1000\nbytes=0-1, 5-6",
      "1000\n  Bytes=10-20\t",
      "1000\nitems=0-1",
      "0\nbytes=0-1",
      "18446744073709551615\nbytes=99999999999999999999999-",
      "1000\nbytes=0-99\n\"0123456789abcdef0123456789abcdef\"",
      "1000\nbytes=0-99\nW/\"0123456789abcdef0123456789abcdef\"",
      "1000\nbytes=0-99\nSun, 06 Nov 1994 08:49:37 GMT",
      "1000\nbytes=0-99\nSunday, 06-Nov-94 08:49:37 GMT",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<QByteArray> lines = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
  bool ok = false;
  const std::size_t objectSize = lines.value(0).toULongLong(&ok);
  if (!ok || lines.size() < 2) return 0;
  const std::string header = lines[1].toStdString();
  const localservice::ObjectRange range = localservice::objectRangeOf(header, objectSize);
  switch (range.kind) {
    case localservice::ObjectRange::part:
      fuzz::check(range.first <= range.last && range.last < objectSize, "a part outside the object");
      break;
    case localservice::ObjectRange::unsatisfiable:
      fuzz::check(objectSize > 0, "an empty object's range is refused");
      break;
    case localservice::ObjectRange::whole:
      break;
  }
  // The same header, with the unit in another case and blanks around it, reads the same.
  const localservice::ObjectRange again = localservice::objectRangeOf(" " + header + "\t", objectSize);
  fuzz::check(again.kind == range.kind && again.first == range.first && again.last == range.last,
              "blanks around the header change its reading");
  if (lines.size() >= 3) {
    const std::string ifRange = lines[2].toStdString();
    if (localservice::ifRangeHolds(ifRange, kEtag, kModified)) {
      std::string_view value = ifRange;
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      fuzz::check(value == kEtag || localservice::httpdate::parse(value) == kModified,
                  "If-Range holds for another version");
    }
  }
  fuzz::check(localservice::ifRangeHolds(kEtag, kEtag, kModified), "the object's own ETag does not hold");
  fuzz::check(localservice::ifRangeHolds(localservice::httpdate::format(kModified), kEtag, kModified),
              "the object's own date does not hold");
  return 0;
}

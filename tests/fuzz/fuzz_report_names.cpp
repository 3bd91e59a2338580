// What the shoot report reads of outside data: the cameras' file-name
// counters (any script's digits, a counter that wrapped, grouped names) and
// the EXIF dates with their OffsetTime. One file a line: "name|date|offset".
#include "FuzzSupport.h"
#include "platform/ImageSource.h"
#include "report/AssistantReportData.h"

namespace {

// A name without a trailing counter passes unchecked. With one, as in "IMG_9990.CR3", the counter
// may not be negative and the prefix must be text the name begins with.
void checkCounter(const QString& name) {
  const auto counter = AssistantReport::trailingCounter(name);
  const QString prefix = AssistantReport::counterPrefix(name);
  if (counter) {
    fuzz::check(*counter >= 0, "a negative counter");
    fuzz::check(name.startsWith(prefix), "the counter's prefix is not the name's start");
  }
}

}  // namespace

// The first seed wraps its counter from 9999 to 0010, runs past midnight and leaves out one
// offset. The second has non-ASCII digits, a 20-digit number too large for 64 bits, an all-zero
// date and the offset +99:99. The third has month 13.
QList<QByteArray> fuzz::seeds() {
  return {
      "IMG_9990.CR3|2026:03:14 04:59:58|+08:00\nIMG_9999.CR3|2026:03:14 05:00:01|+08:00\n"
      "IMG_0010.CR3|2026:03:15 02:00:00|\n_G2_IMG_0011.JPG|2026:03:15 23:59:59|-03:30\n",
      "DSC٠١٢.JPG|2026:10:25 02:30:00|\nDSC99999999999999999999.ARW|0000:00:00 00:00:00|+99:99\n"
      "a.|2026:03:29 02:30:00|+14:00\n.hidden9||\n",
      "P1000001.RW2|2026:13:01 00:00:00|\n",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  QStringList names;
  QList<AssistantReport::FileFacts> facts;
  for (const QString& line : text.split('\n')) {
    const QStringList fields = line.split('|');
    // value() gives an empty string for a missing field, so a line without '|' still counts as a
    // file, with no date or offset.
    const QString name = fields.value(0);
    names << name;
    checkCounter(name);
    AssistantReport::FileFacts f;
    f.readable = true;
    f.exifDate = ImageSource::exifDate(fields.value(1), fields.value(2));
    // The same date text is read again without its offset. When it cannot be parsed, fileDate
    // keeps its default.
    if (const auto local = AssistantReport::parseExifDate(fields.value(1))) f.fileDate = *local;
    if (f.exifDate) fuzz::check(f.exifDate->isValid(), "an EXIF date read that is no time");
    // The name's length serves as the focal length, so the figure varies with the input yet stays
    // the same when that input is replayed.
    f.focalLength = name.size();
    f.pixelWidth = 3;
    f.pixelHeight = 2;
    facts << f;
    // Bounds the work at 256 files. It stands after both appends, so names and facts stay equally
    // long.
    if (names.size() >= 256) break;
  }
  const AssistantReportData r = AssistantReport::makeReport(QStringLiteral("/media/card/DCIM"), names, facts, {});
  // Every file was marked readable above, so each must be counted, even one with an empty name or
  // no date.
  fuzz::check(r.validShutters == names.size(), "files were lost");
  fuzz::check(r.estimatedShots >= 0 && r.durationMinutes >= 0 && r.scheduleDurationMinutes >= 0, "a negative figure");
  fuzz::check(r.lensAll.totalCount <= names.size(), "more lenses than files");
  return 0;
}

// Original order: date first, the camera's numbering breaking ties.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

#include "TestSupport.h"
#include "roll/client/OriginalOrder.h"

using Calc = RollOriginalOrderCalculator;

namespace {

// A small JPEG with an EXIF DateTimeOriginal ("YYYY:MM:DD HH:MM:SS") when
// given, written out byte by byte as a camera records it; then its mtime.
bool writeShot(const QString& path, const QByteArray& shot, const QDateTime& modified) {
  // The pixels are the same for every shot, so only the name, the EXIF date and the modification
  // time can influence the order.
  QImage img(32, 24, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  QBuffer jpeg;
  jpeg.open(QIODevice::WriteOnly);
  if (!img.save(&jpeg, "JPG")) return false;
  QByteArray bytes = jpeg.data();
  // An empty `shot` leaves the JPEG without this EXIF block, which is how a test gets a picture
  // with nothing but its modification time.
  if (!shot.isEmpty()) {
    // The length is given because the literal contains a zero byte, at which the array would
    // otherwise end. "II" announces little-endian values, so the helpers below put the low byte
    // first.
    QByteArray tiff("II*\0", 4);
    auto u16 = [&](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { u16(quint16(v & 0xffff)); u16(quint16(v >> 16)); };
    // EXIF text is stored with its closing zero, and the count includes it: 19 characters give 20
    // bytes.
    const QByteArray date = shot + QByteArray(1, '\0');
    // Header 8, entry count 2, one entry of 12 and the 4-byte link to a next directory put the
    // EXIF directory at offset 26.
    const quint32 exifIfd = 8 + 2 + 12 + 4;
    u32(8);
    u16(1);  // IFD0: the pointer to the EXIF IFD
    u16(0x8769);
    u16(4);
    u32(1);
    u32(exifIfd);
    u32(0);
    u16(1);
    // The tag for DateTimeOriginal; type 2 is text.
    u16(0x9003);
    u16(2);
    u32(quint32(date.size()));
    // Text longer than four bytes is stored elsewhere and referred to by offset: 26 + 2 + 12 + 4 =
    // 44, exactly where `date` is appended below. Another entry in either directory would shift
    // this.
    u32(exifIfd + 2 + 12 + 4);
    u32(0);
    tiff += date;
    // Offsets count from the start of `tiff`, so the six bytes of the Exif mark go in front only
    // now, without changing them.
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    // The segment length is big-endian, unlike the block inside, and includes its own two bytes: 6
    // + 64 + 2 = 72, written as 00 48.
    app1.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xff));
    bytes.insert(2, app1 + body);  // right after the start-of-image marker
  }
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  f.close();
  // The time is set after the content was written and closed, as a later write would move it
  // again. ReadWrite opens the file without truncating it; WriteOnly would empty it.
  return f.open(QIODevice::ReadWrite) && f.setFileTime(modified, QFileDevice::FileModificationTime);
}

}  // namespace

// There are two ways to end without a number. If the pattern does not fit, the whole name stays as
// the prefix; if it fits but the digits can't be converted, only the part before them does.
// Leading zeros are lost, so `DSC01234` gives 1234.
TEST(OriginalOrderNames, ParsedIntoPrefixAndNumberOnlyForCameraNames) {
  struct Case {
    QString name;
    Calc::ParsedName expected;
  } const cases[] = {
      {"IMG_1234", {"IMG_", 1234}},
      {"DSC01234", {"DSC", 1234}},
      {"DSC_10000", {"DSC_", 10000}},
      {"_0001", {"_", 1}},
      {"IMG_123", {"IMG_123", std::nullopt}},      // three digits
      {"IMG_1234-2", {"IMG_1234-2", std::nullopt}},
      {"2024_0001", {"2024_0001", std::nullopt}},  // prefix must be letters or "_"
      {"IMG_99999999999999999999", {"IMG_", std::nullopt}},  // does not fit 64 bits
      {QString::fromUtf8("IMG_١٢٣٤"), {"IMG_", std::nullopt}},  // other scripts' digits match, make no number
      {"", {"", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(Calc::parseFileName(c.name), c.expected) << c.name.toStdString();
}

TEST(OriginalOrderNames, ComparisonIsNumericAwareAndCaseInsensitive) {
  struct Case {
    const char* x;
    const char* y;
    int sign;
  } const cases[] = {
      {"DSC_9999.JPG", "DSC_10000.JPG", -1},   // numeric, not textual
      {"IMG_0005.JPG", "img_0004.jpg", 1},      // same prefix whatever the case
      {"IMG_0001.JPG", "IMG_0001.CR2", 0},      // extensions do not count
      {"A_0002.jpg", "B_0001.jpg", -1},         // prefix first
      {"photo2.jpg", "photo10.jpg", -1},        // no camera number: natural order
      {"Photo.jpg", "photo.jpg", 0},
      {"IMG_0001.jpg", "IMG_0001 copy.jpg", -1},
      {"DSC_99999999999999999999.jpg", "DSC_100000000000000000000.jpg", -1},  // too long for numbers, still ordered
  };
  for (const Case& c : cases) {
    const int r = Calc::compareFileNames(c.x, c.y);
    // Each pair is compared both ways round. Sorting needs the two answers to be opposite, or 0
    // twice, and a rule that looks at one side only would break that.
    const int back = Calc::compareFileNames(c.y, c.x);
    // Only the sign counts; the function may return any positive or negative number.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.x << " vs " << c.y;
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.y << " vs " << c.x;
  }
}

TEST(OriginalOrderDates, EarlierFirstTiesByNameMissingCreationTakesModification) {
  const qint64 t = 1'700'000'000'000;
  // Marks a date that is not known. In an entry the creation time comes before the modification
  // time, so `{past, t + 1000}` is ordered by t + 1000, while `{past, past}` stays earlier than
  // any real date here.
  const qint64 past = Calc::kDistantPast;
  struct Case {
    const char* what;
    QList<Calc::Entry> entries;
    QHash<QString, qint64> expected;
  } const cases[] = {
      {"dates decide, whatever the names",
       {{"C.jpg", t + 2000, t}, {"B.jpg", t + 1000, t}, {"A.jpg", t + 3000, t}},
       {{"C.jpg", 2}, {"B.jpg", 1}, {"A.jpg", 3}}},
      {"same date: camera numbers",
       {{"DSC_10000.JPG", t, t}, {"DSC_9999.JPG", t, t}},
       {{"DSC_9999.JPG", 1}, {"DSC_10000.JPG", 2}}},
      {"same date: case-insensitive prefix",
       {{"IMG_0005.JPG", t, t}, {"img_0004.jpg", t, t}},
       {{"img_0004.jpg", 1}, {"IMG_0005.JPG", 2}}},
      {"same name but the extension: listing order kept",
       {{"IMG_0001.JPG", t, t}, {"IMG_0001.CR2", t, t}},
       {{"IMG_0001.JPG", 1}, {"IMG_0001.CR2", 2}}},
      {"no creation date: the modification date stands in",
       {{"late.jpg", t + 5000, t}, {"mod.jpg", past, t + 1000}},
       {{"mod.jpg", 1}, {"late.jpg", 2}}},
      {"no dates at all: first",
       {{"A.jpg", t, t}, {"Z.jpg", past, past}},
       {{"Z.jpg", 1}, {"A.jpg", 2}}},
      {"nothing", {}, {}},
  };
  // Positions start at 1. For equal dates and equal names the entry listed first keeps the lower
  // one, so the sort has to be stable.
  for (const Case& c : cases) EXPECT_EQ(Calc::ordersOf(c.entries), c.expected) << c.what;
}

TEST(OriginalOrderFolder, OneOrderPerPictureFileOfTheFolder) {
  const QString dir = TestSupport::makeTempDir("order");
  // One byte each, so there is no EXIF date to read and the order rests on file times that may or
  // may not be equal.
  for (const char* name : {"DSC_10000.JPG", "DSC_9999.JPG", "IMG_0001.CR2", "._IMG_0002.JPG", "notes.txt", "clip.mov"}) {
    QFile f(dir + '/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  const QHash<QString, qint64> orders = Calc::originalOrders(dir);
  EXPECT_EQ(QSet<QString>(orders.keyBegin(), orders.keyEnd()),
            (QSet<QString>{"DSC_10000.JPG", "DSC_9999.JPG", "IMG_0001.CR2", "._IMG_0002.JPG"}));
  const QList<qint64> values = orders.values();
  // For that reason the test does not say which file gets which position, only that 1 to 4 are
  // each given once, with no gap or repeat.
  EXPECT_EQ(QSet<qint64>(values.begin(), values.end()), (QSet<qint64>{1, 2, 3, 4}));

  EXPECT_TRUE(Calc::originalOrders(dir + "/missing").isEmpty());
  const QString others = TestSupport::makeTempDir("others");
  QFile f(others + "/a.txt");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_TRUE(Calc::originalOrders(others).isEmpty());
}

TEST(OriginalOrderFolder, PicturesGoInTheOrderTheyWereShotNotCopied) {
  // Copied newest first (cp -p keeps the mtimes, the copies' birth times run
  // backwards); the camera's clock says the order, the mtime where it says nothing.
  const QString dir = TestSupport::makeTempDir("shot");
  // A day ago is well after the dates in the EXIF blocks. Sorting by modification time would put
  // `edit.jpg` first and then 4, 3, 2, 1.
  const QDateTime copied = QDateTime::currentDateTime().addDays(-1);
  struct Shot {
    const char* name;
    QByteArray exif;
    QDateTime modified;
  } const shots[] = {
      {"IMG_0004.JPG", "2024:05:01 10:00:09", copied.addSecs(1)},
      {"IMG_0003.JPG", "2024:05:01 10:00:05", copied.addSecs(2)},
      {"IMG_0002.JPG", "2024:05:01 10:00:05", copied.addSecs(3)},  // a burst: the number decides
      {"IMG_0001.JPG", "2024:05:01 10:00:01", copied.addSecs(4)},
      {"edit.jpg", {}, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 7))},  // no EXIF: its mtime
  };
  for (const Shot& s : shots) ASSERT_TRUE(writeShot(dir + '/' + s.name, s.exif, s.modified)) << s.name;
  // `edit.jpg` was modified at 10:00:07, between the burst at 10:00:05 and the last shot at
  // 10:00:09, and so takes position 4. That time is local, so the EXIF dates, which name no time
  // zone here, must be read as local time too for the two to compare.
  const QHash<QString, qint64> expected{
      {"IMG_0001.JPG", 1}, {"IMG_0002.JPG", 2}, {"IMG_0003.JPG", 3}, {"edit.jpg", 4}, {"IMG_0004.JPG", 5}};
  EXPECT_EQ(Calc::originalOrders(dir), expected);
}

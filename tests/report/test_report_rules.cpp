/*
 * Checks the rules that turn file names, capture facts and colour labels into report figures. Most
 * tests build these inputs in memory and hand them to makeReport as parallel lists, one entry per
 * file; smaller helpers for focal lengths, counters, dates and camera codes are also called
 * directly. Names drive the shot estimate, dates the two durations, and focal lengths with labels
 * the lens sets. Tables of cases pin the limits, with a trace naming the failing row.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "ReportFixtures.h"
#include "TestSupport.h"
#include "report/AssistantReportData.h"

using namespace AssistantReport;

namespace {

QDateTime at(int day, int h, int m) { return QDateTime(QDate(2025, 3, day), QTime(h, m)); }

// Dates, pixel size and orientation stay unset, so such a file adds to the lens figures alone. A
// length of 0 stands for an unusable one, which makes the camera name count.
FileFacts focal(double mm, std::optional<QString> camera = std::nullopt) {
  FileFacts f;
  f.readable = true;
  f.focalLength = mm;
  f.cameraName = camera;
  return f;
}

QStringList names(int n, const QString& pattern = QStringLiteral("IMG_%1.JPG")) {
  QStringList out;
  // Numbers are padded to four digits, so names(3) gives IMG_0001.JPG to IMG_0003.JPG and the
  // counter run equals the number of files.
  for (int i = 1; i <= n; ++i) out << pattern.arg(i, 4, 10, QLatin1Char('0'));
  return out;
}

// The facts are handed in ready-made, so this path only has to be present; passing no folder
// changes the results, as the lens test shows.
const QString kFolder = QStringLiteral("/shoot/JPG");

}  // namespace

TEST(AssistantReportRules, FocalSnappingAndBuckets) {
  // The limits behave as if the value were first rounded and then had to lie in 10 to 200: 9.5
  // becomes 10 and 200.4 becomes 200, but 200.5 is refused. The nearest standard length wins: 117
  // is 17 from 100 and 18 from 135, so it goes to 100. On a tie, as with 183 between 166 and 200,
  // the smaller is taken.
  const struct {
    double in;
    std::optional<qint64> out;
  } cases[] = {
      {30, 35}, {29, 24}, {60, 50}, {117, 100}, {118, 135}, {183, 166}, {165, 166}, {12, 10},  // tie: the smaller
      {15, 14}, {9.4, std::nullopt}, {9.5, 10}, {200.4, 200}, {200.5, std::nullopt}, {0, std::nullopt},
      {-35, std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(bucketFocal(c.in), c.out);
  }
  // Every standard length snaps to itself; the table lies in the stated buckets.
  for (qint64 mm : standardFocalLengths()) EXPECT_EQ(snapFocalLength(mm), mm);

  // Snapping comes before sorting into buckets: 30 becomes 35 and is counted as standard.
  const QList<FileFacts> facts{focal(24), focal(30), focal(40), focal(50), focal(70), focal(85), focal(100), focal(200)};
  QStringList list = names(int(facts.size()));
  // A list of empty label lists, as long as the file list, means that no file has a colour label.
  const auto r = makeReport(kFolder, list, facts, QList<QStringList>(facts.size()));
  EXPECT_EQ(r.lensAll.wide.entries, (QList<LensEntry>{{24, 1}}));
  EXPECT_EQ(r.lensAll.standard.entries, (QList<LensEntry>{{35, 1}, {40, 1}, {50, 1}}));
  EXPECT_EQ(r.lensAll.portrait.entries, (QList<LensEntry>{{70, 1}, {85, 1}}));
  EXPECT_EQ(r.lensAll.tele.entries, (QList<LensEntry>{{100, 1}, {200, 1}}));
  EXPECT_EQ(r.lensAll.coveredCount, 8);
}

TEST(AssistantReportRules, FileCounters) {
  // The extension is cut at the last dot, then the run of numeric characters at the end is removed
  // to give the prefix. That run may hold characters such as ½ or Ⅻ, which count as numeric but
  // cannot be parsed, so a name can have a shortened prefix and still no counter.
  const struct {
    const char* name;
    const char* prefix;
    std::optional<qint64> counter;
  } cases[] = {
      {"IMG_0001.JPG", "IMG_", 1},
      {"DSC09990.ARW", "DSC", 9990},
      {"a.JPG", "a", std::nullopt},
      {"0001.JPG", "", 1},
      {"IMG_0001", "IMG_", 1},
      {"IMG_0001.tar.JPG", "IMG_0001.tar", std::nullopt},
      {"IMG_12345678901234567890.JPG", "IMG_", std::nullopt},  // too long for 64 bits
      {"IMG_١٢٣.JPG", "IMG_", std::nullopt},                    // Arabic-Indic digits: numeric, not parsed
      {"IMG_½.JPG", "IMG_", std::nullopt},
      {"shot-2Ⅻ.JPG", "shot-", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counterPrefix(QString::fromUtf8(c.name)), QString::fromUtf8(c.prefix));
    EXPECT_EQ(trailingCounter(QString::fromUtf8(c.name)), c.counter);
  }

  // The estimate is last counter - first counter + 1, and a last counter below the first is taken
  // as a roll-over after 9999: 9990 to 9999 is 10 shots, 0000 to 0010 another 11, together 21. The
  // last file is the last name that begins with the first one's prefix. So IMG_X.JPG matches IMG_,
  // has no counter, and the file count 3 is used; an empty prefix matches any name.
  const struct {
    QStringList list;
    qint64 shots;
  } shots[] = {
      {{"IMG_9990.JPG", "IMG_0010.JPG"}, 21},
      {names(100), 100},
      {{"IMG_0001.JPG"}, 1},
      {{"a.JPG", "IMG_0100.JPG"}, 2},                           // no first counter: the file count
      {{"0001.JPG", "IMG_0002.JPG", "DSC_0009.JPG"}, 9},         // empty prefix: the list's last name
      {{"IMG_0001.JPG", "IMG_0002.JPG", "DSC_0005.JPG"}, 2},     // last file of the same prefix
      {{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_X.JPG"}, 3},        // the last match has no counter
      {{"IMG_9223372036854775800.JPG", "IMG_0.JPG"}, 0},         // wrap past the 64-bit limit is not negative
  };
  for (const auto& c : shots) {
    SCOPED_TRACE(c.list.join(QLatin1Char(' ')).toStdString());
    // Empty fact and label lists are accepted; the estimate needs the names alone.
    const auto r = makeReport(kFolder, c.list, {}, {});
    // For this row only the sign is checked; the 0 in the table is not an expected count.
    if (c.list.first() == QLatin1String("IMG_9223372036854775800.JPG"))
      EXPECT_GE(r.estimatedShots, 0);
    else
      EXPECT_EQ(r.estimatedShots, c.shots);
  }
}

TEST(AssistantReportRules, GroupedNamesKeepTheirCounters) {
  // Name grouping puts "_G<n>_" in front of every name; the counter run and
  // the duration still span the whole shoot, as for the names before.
  QStringList plain = names(150);
  QStringList grouped;
  QList<FileFacts> facts(150);
  for (int i = 0; i < 150; ++i) {
    // Integer division makes five groups of 30, from _G1_ to _G5_. If the tag were part of the
    // prefix, the run would end with the first group and give 30 shots.
    grouped << QStringLiteral("_G%1_").arg(i / 30 + 1) + plain[i];
    facts[i].exifDate = at(5, 10, 0).addSecs(qint64(i) * 97);
  }
  const auto before = makeReport(kFolder, plain, facts, QList<QStringList>(150));
  const auto after = makeReport(kFolder, grouped, facts, QList<QStringList>(150));
  EXPECT_EQ(after.estimatedShots, 150);
  // The last file is 149 * 97 = 14453 seconds after the first, which is 240 whole minutes.
  EXPECT_EQ(after.durationMinutes, 149 * 97 / 60);
  // The whole reports are compared, so grouping must not change any other figure either.
  EXPECT_EQ(after, before);

  // A tag needs digits between G and the second underscore and must open the name. In the last row
  // the first prefix is x_G1_IMG_, so the third file does not match and the run ends at 0003.
  const struct {
    QStringList list;
    qint64 shots;
  } cases[] = {
      {{"_G001_IMG_9990.JPG", "_G002_IMG_0010.JPG"}, 21},           // three-digit groups, counter wrap
      {{"_G1_IMG_0001.JPG", "_G2_DSC_0005.JPG", "_G3_IMG_0009.JPG"}, 9},
      {{"_G1_0001.JPG", "_G2_0007.JPG"}, 7},                        // nothing before the counter
      {{"_G_IMG_0001.JPG", "_G_IMG_0004.JPG"}, 4},                  // "_G_" is no group tag
      {{"x_G1_IMG_0001.JPG", "x_G1_IMG_0003.JPG", "_G1_IMG_0009.JPG"}, 3},  // a tag only at the start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(makeReport(kFolder, c.list, {}, {}).estimatedShots, c.shots);
  }
}

TEST(AssistantReportRules, DurationsAndShootingDays) {
  // Duration runs to the last file of the first file's prefix.
  QList<FileFacts> facts(3);
  facts[0].exifDate = at(5, 14, 0);
  facts[1].exifDate = at(5, 14, 45);
  facts[2].exifDate = at(5, 16, 0);
  auto r = makeReport(kFolder, {"IMG_0001.JPG", "IMG_0002.JPG", "DSC_0005.JPG"}, facts, QList<QStringList>(3));
  // The two durations differ in scope: this one stops at IMG_0002, 14:00 to 14:45, while the
  // schedule also takes in the DSC file at 16:00.
  EXPECT_EQ(r.durationMinutes, 45);
  EXPECT_EQ(r.scheduleDurationMinutes, 120);

  // A last file taken before the first: 0, never negative. A file date stands in for EXIF.
  facts[0].exifDate.reset();
  facts[0].fileDate = at(5, 15, 0);
  r = makeReport(kFolder, {"IMG_0001.JPG", "IMG_0002.JPG"}, facts.mid(0, 2), QList<QStringList>(2));
  // The first file is now at 15:00 and the last at 14:45, so the difference of -15 is raised to 0.
  // The schedule goes by earliest and latest date, not by list order, and still finds 15.
  EXPECT_EQ(r.durationMinutes, 0);
  EXPECT_EQ(r.scheduleDurationMinutes, 15);

  // A shooting day runs from 05:00 to 05:00, and the minutes of the separate days are added up. So
  // 01:30 belongs to the evening before, while 04:59 and 05:00 fall on two days with one capture
  // each and add 0.
  const struct {
    const char* what;
    QList<QDateTime> dates;
    qint64 minutes;
  } days[] = {
      {"nothing", {}, 0},
      {"one capture", {at(5, 10, 0)}, 0},
      {"23:00 to 01:30 is one night", {at(5, 23, 0), at(6, 1, 30)}, 150},
      {"04:59 and 05:00 are two days", {at(5, 4, 59), at(5, 5, 0)}, 0},
      {"30 minutes on two days", {at(5, 10, 0), at(5, 10, 30), at(7, 18, 0), at(7, 18, 30)}, 60},
      {"seconds are truncated", {at(5, 10, 0), at(5, 10, 0).addSecs(119)}, 1},
  };
  for (const auto& c : days) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shootingDayMinutes(c.dates), c.minutes);
  }
  facts = QList<FileFacts>(4);
  facts[0].exifDate = at(5, 10, 0);
  facts[1].exifDate = at(5, 10, 30);
  facts[2].exifDate = at(7, 18, 0);
  facts[3].exifDate = at(7, 18, 30);
  r = makeReport(kFolder, names(4), facts, QList<QStringList>(4));
  EXPECT_EQ(r.scheduleDurationMinutes, 60);
  // From the 5th at 10:00 to the 7th at 18:30 the plain span includes the idle time between,
  // unlike the 60 minutes above.
  EXPECT_EQ(r.durationMinutes, 2 * 24 * 60 + 8 * 60 + 30);
}

TEST(AssistantReportRules, RatesHaveOneDecimal) {
  // Files per minute are rounded to one decimal: 2 / 3 gives 0.7 and 3 / 70 gives 0.0. With zero
  // minutes the rate is 0 instead of a division by zero.
  const struct {
    int files;
    qint64 minutes;
    double shotDensity;
  } cases[] = {{3, 0, 0.0}, {25, 10, 2.5}, {2, 3, 0.7}, {3, 70, 0.0}, {4, 3, 1.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    QList<FileFacts> facts(c.files);
    // Dates on the two ends are enough, since the duration looks at the first and last file; the
    // files between have none.
    facts.first().exifDate = at(5, 12, 0);
    facts.last().exifDate = at(5, 12, 0).addSecs(c.minutes * 60);
    const auto r = makeReport(kFolder, names(c.files), facts, QList<QStringList>(c.files));
    EXPECT_EQ(r.durationMinutes, c.minutes);
    EXPECT_DOUBLE_EQ(r.shotDensity, c.shotDensity);
  }
  // Estimated shots per file: 5 / 3 -> 1.7, 21 / 2 -> 10.5.
  EXPECT_DOUBLE_EQ(makeReport(kFolder, {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0005.JPG"}, {}, {}).density, 1.7);
  // The density uses the estimate after the roll-over: 21 shots over 2 files.
  EXPECT_DOUBLE_EQ(makeReport(kFolder, {"IMG_9990.JPG", "IMG_0010.JPG"}, {}, {}).density, 10.5);
}

TEST(AssistantReportRules, LensSetsByColourLabel) {
  const int n = 100;
  QList<FileFacts> facts(n, focal(50));
  // This file carries both a green and a red label below, so one file can count in several sets.
  facts[0] = focal(0, QStringLiteral("Canon EOS R5"));
  facts[1] = FileFacts{};  // nothing readable: unknown without a camera
  QList<QStringList> tags(n);
  for (int i = 0; i < 4; ++i) tags[i] << QStringLiteral("绿色");
  tags[0] << QStringLiteral("红色");
  // The label has a trailing space and is not matched, which is why the red total stays at 1.
  tags[10] << QStringLiteral("红色 ");  // not the exact name
  auto r = makeReport(kFolder, names(n), facts, tags);
  EXPECT_FALSE(r.lensGreen.has_value()) << "4 of 100 is below 5 %";
  EXPECT_EQ(r.lensRed.totalCount, 1);
  EXPECT_EQ(r.lensRed.unknownByCamera, (QMap<QString, qint64>{{QStringLiteral("Canon EOS R5"), 1}}));
  // A red or blue set without files is an empty LensStats, whereas green is left unset when it is
  // too small.
  EXPECT_EQ(r.lensBlue, LensStats{});
  EXPECT_EQ(r.lensAll.totalCount, 100);
  EXPECT_EQ(r.lensAll.unknownCount, 2);
  EXPECT_EQ(r.lensAll.coveredCount, 98);
  // Two files are unknown, but the one without a camera name adds no entry to the map.
  EXPECT_EQ(r.lensAll.unknownByCamera.size(), 1);

  // The fifth green file reaches the limit exactly: 5 of 100 is 5 %, and the limit itself counts
  // as enough.
  tags[4] << QStringLiteral("绿色");
  r = makeReport(kFolder, names(n), facts, tags);
  ASSERT_TRUE(r.lensGreen.has_value()) << "5 of 100 is enough";
  EXPECT_EQ(r.lensGreen->totalCount, 5);
  // Of the five green files, the first two have no usable length, which leaves three at 50.
  EXPECT_EQ(r.lensGreen->standard.entries, (QList<LensEntry>{{50, 3}}));

  // Without a folder nothing is read: every file is unknown, no camera, no filter.
  r = makeReport(std::nullopt, names(3), QList<FileFacts>(3, focal(50, QStringLiteral("X"))), QList<QStringList>(3));
  // The facts passed in hold a length and a camera, yet both are ignored when there is no folder.
  // Labels are ignored as well, so the red set takes in all three files.
  EXPECT_EQ(r.lensAll.unknownCount, 3);
  EXPECT_TRUE(r.lensAll.unknownByCamera.isEmpty());
  EXPECT_EQ(r.lensRed.totalCount, 3);
  EXPECT_EQ(r.durationMinutes, 0);
  EXPECT_EQ(r.horizontalCount + r.verticalCount, 0);
}

TEST(AssistantReportRules, OrientationCounts) {
  // Orientation values 5, 6 and 8 swap the sides before they are compared: 6000 x 4000 with 6
  // counts as vertical. Value 3 swaps nothing, and a missing value is treated as unrotated. A
  // square counts as vertical, and a size with a zero side counts as neither.
  const struct {
    int w, h;
    std::optional<quint32> orientation;
    int horizontal, vertical;
  } cases[] = {
      {6000, 4000, 1u, 1, 0}, {6000, 4000, 6u, 0, 1}, {6000, 4000, 8u, 0, 1}, {4000, 6000, 5u, 1, 0},
      {4000, 4000, 1u, 0, 1}, {4000, 4000, 6u, 0, 1}, {6000, 4000, std::nullopt, 1, 0}, {6000, 4000, 3u, 1, 0},
      {6000, 0, 1u, 0, 0},    {0, 0, std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    FileFacts f;
    f.readable = true;
    f.pixelWidth = c.w;
    f.pixelHeight = c.h;
    f.orientation = c.orientation;
    const auto r = makeReport(kFolder, {"IMG_0001.JPG"}, {f}, {{}});
    EXPECT_EQ(r.horizontalCount, c.horizontal);
    EXPECT_EQ(r.verticalCount, c.vertical);
  }
}

TEST(AssistantReportRules, EmptyListGivesZeros) {
  const auto r = ReportFixtures::built(QStringLiteral("/nonexistent"), {});
  // An empty list must equal a default report in every compared field, so rates and shares cannot
  // divide by the file count here.
  EXPECT_EQ(r, AssistantReportData{});
  EXPECT_FALSE(r.lensGreen.has_value());
  EXPECT_EQ(ReportFixtures::built(std::nullopt, {}), AssistantReportData{});
}

TEST(AssistantReportRules, CameraCode) {
  // The code keeps the numeric characters of the name in order and drops the rest: ILCE-7M4 gives
  // 74. The single character Ⅳ is numeric as well and is kept. With nothing numeric the code is X,
  // also for an empty name.
  const struct {
    const char* name;
    const char* code;
  } cases[] = {{"Canon EOS R5", "5"}, {"ILCE-7M4", "74"}, {"Leica", "X"}, {"", "X"}, {"Canon Canon EOS 5D Mark Ⅳ", "5Ⅳ"}};
  for (const auto& c : cases) EXPECT_EQ(cameraCode(QString::fromUtf8(c.name)), QString::fromUtf8(c.code)) << c.name;
}

TEST(AssistantReportRules, ParseExifDate) {
  EXPECT_EQ(parseExifDate(QStringLiteral("2025:03:05 14:00:00")), QDateTime(QDate(2025, 3, 5), QTime(14, 0)));
  // The whole text must fit the pattern: dashes in the date, a missing time, month 13 and a
  // trailing Z are each refused, and the result is then empty rather than an invalid date.
  for (const char* bad : {"2025-03-05 14:00:00", "2025:03:05", "", "2025:13:05 14:00:00", "2025:03:05 14:00:00Z"})
    EXPECT_FALSE(parseExifDate(QString::fromUtf8(bad)).has_value()) << bad;
}

/*
 * Checks the functions that turn sizes, speeds, disk records and card statistics into the texts,
 * levels and order used by the storage views. They are called with plain values and their results
 * compared directly, so no page, monitor or event loop takes part. Larger sets of inputs are
 * tables run through one loop, where SCOPED_TRACE tells which case failed. The tables concentrate
 * on edges: zero or missing values, percentages at a threshold and just below it, and sizes at the
 * limit of the tolerance.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "cards/views/StorageTexts.h"

using namespace StorageTexts;

TEST(StorageTexts, CapacityBadgeNamesTheNearestPowerOfTwo) {
  // Sizes count in decimal units: 500107862016 bytes are about 500 GB and become 512 G. Six
  // terabytes lie midway between 4 and 8 and go up to 8 T. Zero and negative sizes give "--",
  // while a single byte already gives 1 M. Note that 999 MB stays 1024 M, but 960 GB changes unit
  // to 1 T.
  const QList<QPair<qint64, QString>> cases = {{0, "--"},
                                               {-5, "--"},
                                               {128000000, "128 M"},
                                               {999000000, "1024 M"},
                                               {31914983424, "32 G"},
                                               {63864569856, "64 G"},
                                               {500107862016, "512 G"},
                                               {960000000000, "1 T"},
                                               {4000787030016, "4 T"},
                                               {6000000000000, "8 T"},
                                               {1, "1 M"}};
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(capacityText(bytes), text);
  }
}

TEST(StorageTexts, IdentifierPartsOnlyForCombinationIdentities) {
  EXPECT_EQ(identifierParts("Generic_Reader_64GB_USB3.2GEN2_SDXC"),
            (QStringList{"Generic", "Reader", "64GB", "USB3.2GEN2", "SDXC"}));
  // A trailing separator yields an empty last part, which is kept, so the number of parts still
  // reflects the number of separators.
  EXPECT_EQ(identifierParts("Generic_Reader_"), (QStringList{"Generic", "Reader", ""}));
  EXPECT_EQ(identifierParts("123E4567-E89B-12D3-A456-426614174000"), std::nullopt);
  // A UUID-looking identity never gets parts, even with "_" in it.
  EXPECT_EQ(identifierParts("123E4567-E89B-12D3-A456-426614174000_x"), std::nullopt);
  // Without a separator there is no list at all, as opposed to a list with one item.
  EXPECT_EQ(identifierParts("NoSeparator"), std::nullopt);
}

TEST(StorageTexts, FillLevelThresholdsAndSpeedsInMegabytesPerSecond) {
  struct Case {
    qint64 total, available;
    QString text;
    FillLevel level;
  };
  // Both thresholds belong to the higher level. With 640 of 1000 free, 36.0% is used and the level
  // is medium; with 641 free it is 35.9% and low. 80.0% is already high. A total of zero must give
  // 0.0% and not a division by zero.
  const QList<Case> cases = {{1000, 640, "已用 36.0%", FillLevel::medium},
                             {1000, 641, "已用 35.9%", FillLevel::low},
                             {1000, 200, "已用 80.0%", FillLevel::high},
                             {0, 0, "已用 0.0%", FillLevel::low}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const double used = usedPercent(c.total, c.available);
    EXPECT_EQ(usedText(used), c.text);
    EXPECT_EQ(fillLevel(used), c.level);
  }
  EXPECT_EQ(speedText(500.0, 400.0).text, "读500MB/s 写400MB/s");
  EXPECT_FALSE(speedText(500.0, 400.0).writeOnly);
  EXPECT_EQ(speedText(500.0, std::nullopt).text, "读500MB/s");
  EXPECT_EQ(speedText(std::nullopt, 400.0).text, "写400MB/s");
  EXPECT_TRUE(speedText(std::nullopt, 400.0).writeOnly);
  EXPECT_TRUE(speedText(std::nullopt, std::nullopt).text.isEmpty());
  // The kind wins over the vendor when both are known. A vendor alone gets the "Drive - " prefix,
  // and with neither there is no detail at all.
  EXPECT_EQ(kindOrVendorText(QString("SDXC"), QString("Generic"))->text, "SDXC");
  EXPECT_EQ(kindOrVendorText(std::nullopt, QString("Generic"))->text, "Drive - Generic");
  EXPECT_EQ(kindOrVendorText(std::nullopt, std::nullopt), std::nullopt);
}

namespace {
// Fills in just what the header and sorting tests need. Left out, rememberedAt is an invalid date
// and ejectedAt means the disk has no eject on record.
RememberedDisk entry(const QString& id, qint64 capacity, const QDateTime& rememberedAt = {},
                     const std::optional<QDateTime>& ejectedAt = {}) {
  RememberedDisk d;
  d.id = id;
  d.totalCapacity = capacity;
  d.rememberedAt = rememberedAt;
  d.lastEjectedAt = ejectedAt;
  return d;
}
}  // namespace

TEST(StorageTexts, RememberedHeaderSumsCapacities) {
  auto disks = [](QList<qint64> sizes) {
    QList<RememberedDisk> list;
    for (qint64 s : sizes) list.append(entry("x", s));
    return list;
  };
  EXPECT_EQ(rememberedSectionHeader({}), "记住的磁盘 - 0 个 - 0GB");
  // The sum is 999.6 GB. It is below 1000, so the unit stays GB, and rounding then gives 1000GB; a
  // full 1000000000000 bytes reads 1.0TB.
  EXPECT_EQ(rememberedSectionHeader(disks({499800000000, 499800000000})), "记住的磁盘 - 2 个 - 1000GB");
  EXPECT_EQ(rememberedSectionHeader(disks({1000000000000})), "记住的磁盘 - 1 个 - 1.0TB");
  // A disk of unknown size, stored as 0, counts among the 3 but adds nothing to the 2.5TB.
  EXPECT_EQ(rememberedSectionHeader(disks({2000000000000, 500000000000, 0})), "记住的磁盘 - 3 个 - 2.5TB");
}

TEST(StorageTexts, CorrespondenceUsesOnePercentOfTheRememberedCapacity) {
  RememberedDisk r;
  r.id = "A";
  r.name = "CARD";
  r.totalCapacity = 64000000000;
  struct Case {
    qint64 mounted;
    std::optional<QString> mountedVendor, rememberedVendor;
    QString name;
    bool matches;
  };
  // One percent of 64000000000 is 640000000, and the difference must stay below it: 63360000001 is
  // 639999999 away and matches, 63360000000 is exactly 640000000 away and does not. Vendors are
  // compared when both are known, so one missing on the remembered side does no harm.
  const QList<Case> cases = {
      {63360000001, {}, {}, "CARD", true},
      {63360000000, {}, {}, "CARD", false},
      {64645000000, {}, {}, "CARD", false},
      {64000000000, QString("Generic"), {}, "CARD", true},
      {64000000000, QString("Generic"), QString("Generic"), "CARD", true},
      {64000000000, QString("Generic"), QString("Lexar"), "CARD", false},
      {64000000000, {}, {}, "OTHER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mounted);
    MountedDisk m;
    // The id differs from the remembered "A", so a match can rest only on name, capacity and
    // vendor.
    m.id = "B";
    m.name = c.name;
    m.totalCapacity = c.mounted;
    m.vendor = c.mountedVendor;
    RememberedDisk entry = r;
    entry.vendor = c.rememberedVendor;
    EXPECT_EQ(diskMatches(m, entry), c.matches);
  }
  RememberedDisk tiny = r;
  // One percent of 99 in whole numbers is 0, and no difference is smaller than 0, so even equal
  // capacities do not match. An equal id still makes it the same disk below.
  tiny.totalCapacity = 99;
  MountedDisk same;
  same.id = "B";
  same.name = "CARD";
  same.totalCapacity = 99;
  EXPECT_FALSE(diskMatches(same, tiny));
  same.id = "A";
  EXPECT_TRUE(isSameOrMatches(same, tiny));
}

TEST(StorageTexts, RememberedDisksSortByLastUseKeepingTies) {
  // Read once, so the two entries dated 30 days back carry exactly the same time and really tie.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The later eject counts, not the date of remembering, which puts this entry ahead of last
  // week's.
  const RememberedDisk lastYearEjectedYesterday = entry("a", 0, now.addDays(-365), now.addDays(-1));
  const RememberedDisk lastWeek = entry("b", 0, now.addDays(-7));
  const RememberedDisk tieFirst = entry("c", 0, now.addDays(-30));
  const RememberedDisk tieSecond = entry("d", 0, now.addDays(-30));
  QStringList order;
  // The tied entries go in as c before d with another between them, and must come out in that
  // order, which takes a stable sort.
  for (const auto& d : sortedByLastUse({tieFirst, lastWeek, tieSecond, lastYearEjectedYesterday})) order << d.id;
  EXPECT_EQ(order, (QStringList{"a", "b", "c", "d"}));
}

TEST(StorageTexts, CardTileLines) {
  struct Case {
    const char* name;
    DigitalCardStats stats;
    QString title;
    QStringList counts;
    std::optional<QString> video;
  };
  // Zero counts drop out together with their bullet. Without CR3 files the video count moves up
  // into the count line; "no cr3" shows it in the video row as well, while "ixus", which has no
  // raw format, does not. A missing or empty model falls back to the card type as title.
  const QList<Case> cases = {
      {"canon r", {"Canon R", 120, "CR3", 118, "MP4", 3, "Canon EOS R5"}, "Canon EOS R5", {"JPG 120", "•", "CR3 118"}, "MP4 3"},
      {"ixus", {"Canon IXUS", 40, std::nullopt, 0, "AVI", 2, std::nullopt}, "Canon IXUS", {"JPG 40", "•", "AVI 2"}, {}},
      {"no cr3", {"Canon R", 50, "CR3", 0, "MP4", 4, QString()}, "Canon R", {"JPG 50", "•", "MP4 4"}, "MP4 4"},
      {"raw only", {"Canon R", 0, "CR3", 7, "MP4", 0, {}}, "Canon R", {"CR3 7"}, {}},
      {"empty", {"Canon IXUS", 0, {}, 0, {}, 0, {}}, "Canon IXUS", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardTileTexts t = cardTileTexts(c.stats);
    EXPECT_EQ(t.title, c.title);
    // A missing model equals no string and an empty one differs from the title, so the fallback
    // titles expect false here.
    EXPECT_EQ(t.titleIsModel, c.title == c.stats.cameraMakeModel);
    EXPECT_EQ(t.countItems, c.counts);
    EXPECT_EQ(t.videoRow, c.video);
  }
}

TEST(StorageTexts, ImportDestinationFolders) {
  // The roll number is padded to two digits, so 3 becomes roll03.
  EXPECT_EQ(jpgFolderPath("/W/A_24_0601", 3), "/W/A_24_0601/roll03/JPG");
  // Byte counts are shown in decimal gigabytes with two places: 1200000000 reads 1.20 GB.
  EXPECT_EQ(importCountsText(12, 240, 1200000000, 8400000000), "12 / 240 个文件 · 1.20 GB / 8.40 GB");
}

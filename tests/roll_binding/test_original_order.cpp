// Original order: date first, the camera's numbering breaking ties.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "roll/client/OriginalOrder.h"

using Calc = RollOriginalOrderCalculator;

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
    const int back = Calc::compareFileNames(c.y, c.x);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.x << " vs " << c.y;
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.y << " vs " << c.x;
  }
}

TEST(OriginalOrderDates, EarlierFirstTiesByNameMissingCreationTakesModification) {
  const qint64 t = 1'700'000'000'000;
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
  for (const Case& c : cases) EXPECT_EQ(Calc::ordersOf(c.entries), c.expected) << c.what;
}

TEST(OriginalOrderFolder, OneOrderPerPictureFileOfTheFolder) {
  const QString dir = TestSupport::makeTempDir("order");
  for (const char* name : {"DSC_10000.JPG", "DSC_9999.JPG", "IMG_0001.CR2", "._IMG_0002.JPG", "notes.txt", "clip.mov"}) {
    QFile f(dir + '/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  const QHash<QString, qint64> orders = Calc::originalOrders(dir);
  EXPECT_EQ(QSet<QString>(orders.keyBegin(), orders.keyEnd()),
            (QSet<QString>{"DSC_10000.JPG", "DSC_9999.JPG", "IMG_0001.CR2", "._IMG_0002.JPG"}));
  const QList<qint64> values = orders.values();
  EXPECT_EQ(QSet<qint64>(values.begin(), values.end()), (QSet<qint64>{1, 2, 3, 4}));

  EXPECT_TRUE(Calc::originalOrders(dir + "/missing").isEmpty());
  const QString others = TestSupport::makeTempDir("others");
  QFile f(others + "/a.txt");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_TRUE(Calc::originalOrders(others).isEmpty());
}

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TonePrint.h"
#include "analysis/histogram/ToneType.h"

namespace {

// 100 grey bins (red = green = blue) with the given counts.
QVector<double> bins(std::initializer_list<std::pair<int, double>> counts, int n = 100) {
  QVector<double> l(n, 0.0);
  for (const auto& [bin, count] : counts) l[bin] = count;
  return l;
}

ToneType classifyGrey(const QVector<double>& l) { return classifyTone(l, l, l); }

QVector<double> ramp() {
  QVector<double> l(100);
  for (int i = 0; i < 100; ++i) l[i] = i;
  return l;
}

}  // namespace

TEST(ToneType, NamesDescriptionsAndParsing) {
  const QStringList names{QStringLiteral("低短调"), QStringLiteral("低中调"), QStringLiteral("低长调"),
                          QStringLiteral("中短调"), QStringLiteral("中中调"), QStringLiteral("中长调"),
                          QStringLiteral("高短调"), QStringLiteral("高中调"), QStringLiteral("高长调"),
                          QStringLiteral("全长调"), QStringLiteral("未匹配")};
  for (int i = 0; i < names.size(); ++i) {
    EXPECT_EQ(toneName(ToneType(i)), names[i]);
    EXPECT_EQ(toneFromName(names[i]), ToneType(i));
  }
  // Key words, " + ", range words.
  const QStringList keys{QStringLiteral("庄重 神秘 紧张 压抑 恐怖 沉着 厚重"), QStringLiteral("自然 真实 柔和"),
                         QStringLiteral("积极 高雅 轻盈 纯真 纯洁 天真 美好 阳光")};
  const QStringList ranges{QStringLiteral("朦胧"), QStringLiteral("柔和 唯美 舒适 细腻"), QStringLiteral("柔和")};
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(toneDescription(ToneType(k * 3 + r)), keys[k] + " + " + ranges[r]);
  EXPECT_EQ(toneDescription(ToneType::fullLong), QStringLiteral("对比 冲击 反差"));
  EXPECT_EQ(toneDescription(ToneType::unmatched), QStringLiteral("留白"));

  for (const QString& other : {QStringLiteral("fullLong"), QString(), QStringLiteral("全长调 "), QStringLiteral("高")})
    EXPECT_FALSE(toneFromName(other)) << other.toStdString();
}

TEST(ToneType, ClassifiesTypicalPictures) {
  struct Case {
    const char* what;
    QVector<double> l;
    ToneType expected;
  };
  const Case cases[] = {
      {"ramp", ramp(), ToneType::highLong},
      {"every pixel in bin 50", bins({{50, 1000}}), ToneType::midShort},
      {"equal peaks at 10 and 90", bins({{10, 500}, {90, 500}}), ToneType::fullLong},
      {"uniform", QVector<double>(100, 7.0), ToneType::lowLong},
      {"single bin", QVector<double>{3}, ToneType::lowShort},
      {"all zeros", QVector<double>(100, 0.0), ToneType::unmatched},
      {"no bins", QVector<double>{}, ToneType::unmatched},
      // Equal highest bins: the lower one is the key (20 low, not 50 mid).
      {"tie at 20 and 50", bins({{20, 300}, {50, 300}}), ToneType::lowShort},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyGrey(c.l), c.expected) << c.what;
}

// With 100 bins the bounds 0.33 and 0.67 (key), 0.45 and 0.65 (range) belong
// to the upper class.
TEST(ToneType, KeyAndRangeBounds) {
  struct KeyCase {
    int peak;
    ToneType expected;
  };
  for (const KeyCase& c : {KeyCase{32, ToneType::lowShort}, KeyCase{33, ToneType::midShort},
                           KeyCase{66, ToneType::midShort}, KeyCase{67, ToneType::highShort}})
    EXPECT_EQ(classifyGrey(bins({{c.peak, 10}})), c.expected) << "peak " << c.peak;

  // 6 % at lo, 80 % at the peak (key 0.40, mid), 14 % at hi: span = hi - lo.
  struct RangeCase {
    int span;
    ToneType expected;
  };
  for (const RangeCase& c : {RangeCase{44, ToneType::midShort}, RangeCase{45, ToneType::midMid},
                             RangeCase{64, ToneType::midMid}, RangeCase{65, ToneType::midLong}})
    EXPECT_EQ(classifyGrey(bins({{10, 6}, {40, 80}, {10 + c.span, 14}})), c.expected) << "span " << c.span;
}

TEST(ToneType, FullRangeNeedsTwoStrongPeaksInOppositeThirds) {
  struct Case {
    const char* what;
    QVector<double> l;
    ToneType expected;
  };
  const Case cases[] = {
      {"10 and 67 (67 is not above 0.67)", bins({{10, 500}, {67, 500}}), ToneType::lowMid},
      {"33 and 90 (33 is not below 0.33)", bins({{33, 500}, {90, 500}}), ToneType::midMid},
      {"second peak exactly half", bins({{10, 100}, {90, 50}}), ToneType::fullLong},
      {"second peak just under half", bins({{10, 100}, {90, 49.99}}), ToneType::lowLong},
      {"higher peak on the light side", bins({{90, 100}, {10, 50}}), ToneType::fullLong},
      // The third-highest bin is not the second peak.
      {"second peak near the first", bins({{10, 100}, {11, 99}, {90, 98}}), ToneType::lowLong},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyGrey(c.l), c.expected) << c.what;
}

TEST(ToneType, ChannelsAreAveragedOverTheCommonBins) {
  // The fourth red bin is beyond green and blue: ignored, so the peak stays dark.
  EXPECT_EQ(classifyTone({0, 0, 0, 1000}, {3, 0, 0}, {3, 0, 0}), ToneType::lowShort);
  // Luminance is the mean: a red-only bright bin against a grey dark one.
  const QVector<double> red = bins({{10, 100}, {90, 240}});
  const QVector<double> other = bins({{10, 100}});
  EXPECT_EQ(classifyTone(red, other, other), ToneType::fullLong);  // 80 vs 100: both strong
  EXPECT_EQ(classifyTone({}, {1}, {1}), ToneType::unmatched);
}

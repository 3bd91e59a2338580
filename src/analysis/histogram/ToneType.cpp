/*
 * Sorts a picture's brightness distribution into one of nine key and range classes, or into
 * fullLong or unmatched, and translates these values to and from their display texts.
 * classifyTone() averages the channels per bin, takes the key from the highest bin and the range
 * from the cumulative sum. The text functions read one table that is indexed by the enum value.
 */
#include "analysis/histogram/ToneType.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

struct ToneText {
  ToneType tone;
  const char16_t* name;
  const char16_t* description;
};

// In declaration order.
constexpr ToneText kTones[] = {
    {ToneType::lowShort, u"低短调", u"庄重 神秘 紧张 压抑 恐怖 沉着 厚重 + 朦胧"},
    {ToneType::lowMid, u"低中调", u"庄重 神秘 紧张 压抑 恐怖 沉着 厚重 + 柔和 唯美 舒适 细腻"},
    {ToneType::lowLong, u"低长调", u"庄重 神秘 紧张 压抑 恐怖 沉着 厚重 + 柔和"},
    {ToneType::midShort, u"中短调", u"自然 真实 柔和 + 朦胧"},
    {ToneType::midMid, u"中中调", u"自然 真实 柔和 + 柔和 唯美 舒适 细腻"},
    {ToneType::midLong, u"中长调", u"自然 真实 柔和 + 柔和"},
    {ToneType::highShort, u"高短调", u"积极 高雅 轻盈 纯真 纯洁 天真 美好 阳光 + 朦胧"},
    {ToneType::highMid, u"高中调", u"积极 高雅 轻盈 纯真 纯洁 天真 美好 阳光 + 柔和 唯美 舒适 细腻"},
    {ToneType::highLong, u"高长调", u"积极 高雅 轻盈 纯真 纯洁 天真 美好 阳光 + 柔和"},
    {ToneType::fullLong, u"全长调", u"对比 冲击 反差"},
    {ToneType::unmatched, u"未匹配", u"留白"},
};

// The enum value is the table index, so a new tone must be inserted at the same place in both.
// Values outside the table get the entry for unmatched.
const ToneText& textOf(ToneType tone) {
  const int i = int(tone);
  return kTones[i >= 0 && i < int(std::size(kTones)) ? i : int(ToneType::unmatched)];
}

}  // namespace

QString toneName(ToneType tone) { return QString::fromUtf16(textOf(tone).name); }

QString toneDescription(ToneType tone) { return QString::fromUtf16(textOf(tone).description); }

std::optional<ToneType> toneFromName(const QString& name) {
  for (const ToneText& t : kTones)
    if (name == QString::fromUtf16(t.name)) return t.tone;
  return std::nullopt;
}

ToneType classifyTone(const QVector<double>& red, const QVector<double>& green, const QVector<double>& blue) {
  const qsizetype n = std::min({red.size(), green.size(), blue.size()});
  if (n == 0) return ToneType::unmatched;
  QVector<double> lum(n);
  for (qsizetype i = 0; i < n; ++i) lum[i] = (red[i] + green[i] + blue[i]) / 3;

  qsizetype peak = 0;
  for (qsizetype i = 1; i < n; ++i)
    if (lum[i] > lum[peak]) peak = i;  // ties keep the lower bin
  double total = 0;
  for (double v : lum) total += v;
  // Written as a negation so that a NaN sum is turned away along with an empty picture.
  if (!(total > 0)) return ToneType::unmatched;
  const double key = double(peak) / double(n);

  qsizetype lo = -1, hi = n - 1;
  double running = 0;
  // lo is the bin where the running sum reaches 5 % and hi the one where it reaches 90 %. With a
  // total of 200 these are the first bins at 10 and at 180.
  for (qsizetype i = 0; i < n; ++i) {
    running += lum[i];
    if (lo < 0 && running >= 0.05 * total) lo = i;
    if (running >= 0.9 * total) {
      hi = i;
      break;
    }
  }
  if (lo < 0) lo = hi;  // not reached: 5 % of a positive sum comes no later than 90 %
  const double range = double(hi - lo) / double(n);

  // Two strong peaks in opposite thirds outrank key and range.
  if (n >= 2) {
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Stable, so equal bins stay in dark-to-light order and order[0] is the same bin as `peak`.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return lum[a] > lum[b]; });
    const qsizetype a = order[0], b = order[1];
    // With 100 bins, counts of 1000 in bin 10 and 600 in bin 90 pass: 600 is at least 500, and
    // 0.10 and 0.90 lie in opposite thirds.
    if (lum[b] >= 0.5 * lum[a]) {
      const double pa = double(a) / double(n), pb = double(b) / double(n);
      if ((pa < 0.33 && pb > 0.67) || (pa > 0.67 && pb < 0.33)) return ToneType::fullLong;
    }
  }

  const int keyClass = key < 0.33 ? 0 : key < 0.67 ? 1 : 2;
  const int rangeClass = range < 0.45 ? 0 : range < 0.65 ? 1 : 2;
  // Relies on the enum listing three ranges per key: a high key (2) with a mid range (1) gives 2 *
  // 3 + 1 = 7, highMid.
  return ToneType(keyClass * 3 + rangeClass);
}

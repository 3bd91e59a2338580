/*
 * Derives the rows of the focal chart from a report, without keeping any state. allItems()
 * collects the distinct focal lengths and camera names; the caller hands that list back to
 * ranked() and top3Sets(), which count every item per series and order it. Camera names go through
 * NFC wherever they are matched, hashed or sorted, so these operations agree on which names are
 * equal.
 */
#include "report/ReportChartItems.h"

#include <algorithm>
#include <set>

namespace ReportChartItems {

namespace {

// An accented letter stored as one code point and the same letter stored as base plus accent
// become equal here.
QString canonical(const QString& s) { return s.normalized(QString::NormalizationForm_C); }

const LensStats* seriesStats(const AssistantReportData& r, int series) {
  switch (series) {
    case 0: return &r.lensAll;
    // The pointer leads into the report and is valid only as long as that is. Null stands for an
    // absent green set, which countIn() counts as 0.
    case 1: return &r.lensRed;
    case 2: return r.lensGreen ? &*r.lensGreen : nullptr;
    default: return &r.lensBlue;
  }
}

qint64 countIn(const LensStats* stats, const ChartItem& item) {
  if (!stats) return 0;
  if (item.isFocal()) {
    qint64 sum = 0;
    for (const LensBucket* b : {&stats->wide, &stats->standard, &stats->portrait, &stats->tele}) {
      const auto it = std::find_if(b->entries.cbegin(), b->entries.cend(),
                                   [&](const LensEntry& e) { return e.focalMm == item.focalMm; });
      if (it != b->entries.cend()) sum += it->count;
    }
    return sum;
  }
  // Keys are looked up canonically, as the items compare.
  const QString wanted = canonical(item.camera);
  for (auto it = stats->unknownByCamera.cbegin(); it != stats->unknownByCamera.cend(); ++it)
    if (it.key() == item.camera || canonical(it.key()) == wanted) return it.value();
  return 0;
}

}  // namespace

bool ChartItem::operator==(const ChartItem& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::focal) return focalMm == other.focalMm;
  return camera == other.camera || canonical(camera) == canonical(other.camera);
}

size_t qHash(const ChartItem& item, size_t seed) {
  // Equal items must hash equally, so the camera is hashed in the form that operator== compares;
  // with the raw name a QSet could hold both spellings. The leading 0 or 1 keeps the two kinds
  // apart.
  return item.isFocal() ? ::qHashMulti(seed, 0, item.focalMm) : ::qHashMulti(seed, 1, canonical(item.camera));
}

bool cameraNameLess(const QString& a, const QString& b) { return canonical(a).toUcs4() < canonical(b).toUcs4(); }

QList<ChartItem> allItems(const AssistantReportData& r) {
  // The set removes duplicates and sorts ascending in one go.
  std::set<qint64> focals;
  for (const LensBucket* b : {&r.lensAll.wide, &r.lensAll.standard, &r.lensAll.portrait, &r.lensAll.tele})
    for (const LensEntry& e : b->entries) focals.insert(e.focalMm);
  QList<ChartItem> items;
  for (qint64 f : focals) items << ChartItem::focal(f);

  QStringList names;
  for (int s = 0; s < 4; ++s)
    if (const LensStats* stats = seriesStats(r, s))
      for (auto it = stats->unknownByCamera.cbegin(); it != stats->unknownByCamera.cend(); ++it) {
        const ChartItem candidate = ChartItem::cam(it.key());
        // The first spelling met is kept, starting with lensAll; a later one that differs only in
        // composition adds no second row.
        if (std::none_of(names.cbegin(), names.cend(), [&](const QString& n) { return ChartItem::cam(n) == candidate; }))
          names << it.key();
      }
  std::stable_sort(names.begin(), names.end(), cameraNameLess);
  for (const QString& n : names) items << ChartItem::cam(n);
  return items;
}

std::array<qint64, 4> seriesCounts(const AssistantReportData& r, const ChartItem& item) {
  std::array<qint64, 4> counts{};
  for (int s = 0; s < 4; ++s) counts[s] = countIn(seriesStats(r, s), item);
  return counts;
}

QList<ChartItem> ranked(const AssistantReportData& r, const QList<ChartItem>& items, Series series) {
  const int s = int(series);
  QList<std::pair<qint64, ChartItem>> keyed;
  // Counts are taken once per item up front, so the sort does not search the buckets again at each
  // comparison.
  for (const ChartItem& item : items) keyed.append({countIn(seriesStats(r, s), item), item});
  // With 35 and 50 at 5 files each and a camera at 7, the order is camera, 35, 50.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second.kind != b.second.kind) return a.second.isFocal();
    if (a.second.isFocal()) return a.second.focalMm < b.second.focalMm;
    return cameraNameLess(a.second.camera, b.second.camera);
  });
  QList<ChartItem> out;
  for (const auto& k : keyed) out << k.second;
  return out;
}

QSet<ChartItem> top3(const AssistantReportData& r, const QList<ChartItem>& items, Series series) {
  // Without this every green count would be 0 and the tie rules alone would still pick three
  // items.
  if (series == Series::green && !r.lensGreen) return {};
  const QList<ChartItem> order = ranked(r, items, series);
  QSet<ChartItem> set;
  // Rank alone decides: when fewer than three items have files, items with a count of 0 fill up
  // the set.
  for (qsizetype i = 0; i < std::min<qsizetype>(3, order.size()); ++i) set.insert(order[i]);
  return set;
}

Top3Sets top3Sets(const AssistantReportData& r, const QList<ChartItem>& items) {
  return Top3Sets{top3(r, items, Series::all), top3(r, items, Series::red), top3(r, items, Series::green),
                  top3(r, items, Series::blue)};
}

QString label(const ChartItem& item) {
  return item.isFocal() ? QString::number(item.focalMm) : QStringLiteral("CAM:") + AssistantReport::cameraCode(item.camera);
}

}  // namespace ReportChartItems

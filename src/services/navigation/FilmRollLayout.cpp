#include "services/navigation/FilmRollLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace FilmRollLayout {

std::optional<qint64> frameNumber(const QString& fileName) {
  QString stem = fileName;
  const int dot = int(stem.lastIndexOf(QLatin1Char('.')));
  if (dot > 0) stem.truncate(dot);
  // The run is taken by code points (numerals outside the basic plane
  // count), then only ASCII digits are accepted.
  int start = int(stem.size());
  while (start > 0) {
    const QChar c = stem.at(start - 1);
    if (c.isLowSurrogate() && start > 1 && stem.at(start - 2).isHighSurrogate()) {
      if (!QChar::isNumber(QChar::surrogateToUcs4(stem.at(start - 2), c))) break;
      start -= 2;
    } else {
      if (!c.isNumber()) break;
      --start;
    }
  }
  const QString run = stem.mid(start);
  if (run.isEmpty()) return std::nullopt;
  qint64 value = 0;
  for (const QChar c : run) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int digit = c.unicode() - '0';
    if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

QList<Slot> placeFiles(const QStringList& files, int capacity) {
  QList<Slot> out(capacity);
  std::optional<qint64> base;
  for (const QString& name : files) {
    if ((base = frameNumber(name))) break;
  }
  if (!base) {
    for (int i = 0; i < std::min<int>(int(files.size()), capacity); ++i) out[i] = {files[i], i};
    return out;
  }
  struct Overflow {
    qint64 offset;
    Slot slot;
  };
  QList<Overflow> overflow;
  for (int i = 0; i < files.size(); ++i) {
    const auto number = frameNumber(files[i]);
    if (!number) continue;
    // Both are at most max(qint64): the difference of two non-negative values cannot overflow.
    const qint64 offset = *number - *base;
    if (offset < 0) continue;
    if (offset < capacity) {
      if (!out[int(offset)].isFilled()) out[int(offset)] = {files[i], i};
      continue;
    }
    overflow.append({offset, {files[i], i}});
  }
  std::stable_sort(overflow.begin(), overflow.end(),
                   [](const Overflow& a, const Overflow& b) { return a.offset < b.offset; });
  // Close the first gaps, one per overflow entry.
  for (int k = 0; k < overflow.size(); ++k) {
    const auto gap = std::find_if(out.begin(), out.end(), [](const Slot& s) { return !s.isFilled(); });
    if (gap == out.end()) break;
    std::move(gap + 1, out.end(), gap);
    out.back() = Slot();
  }
  // The lowest overflow number takes the last empty slot, the next ones the
  // empty slots before it.
  int next = 0;
  for (int s = capacity - 1; s >= 0 && next < overflow.size(); --s) {
    if (!out[s].isFilled()) out[s] = overflow[next++].slot;
  }
  return out;
}

namespace {
// The side paddings of the rows area and the gap between two frames.
constexpr int kPadding = 48;
constexpr int kGap = 8;
}  // namespace

int leastWidth(int perRow) { return kPadding + perRow * kLeastFrame + (perRow - 1) * kGap; }

int framesPerRow(double width) {
  int perRow = kPerRow;
  while (perRow > kLeastPerRow && width < leastWidth(perRow)) --perRow;
  return perRow;
}

int rowCount(const QList<Slot>& roll, int perRow) {
  perRow = std::max(1, perRow);
  int last = -1;
  for (int i = 0; i < roll.size(); ++i)
    if (roll[i].isFilled()) last = i;
  if (last < 0) return 0;
  return std::min((last + perRow) / perRow, (int(roll.size()) + perRow - 1) / perRow);
}

int frameSize(double width, int perRow) {
  perRow = std::max(1, perRow);
  const int fits = int(std::floor((width - kPadding - (perRow - 1) * kGap) / perRow));
  if (perRow == kPerRow && fits >= kLargeFrame) return kLargeFrame;
  // A narrow window gets smaller frames, then fewer a row.
  return std::clamp(fits, kLeastFrame, kSmallFrame);
}

int slotOf(const QList<Slot>& roll, int fileIndex) {
  for (int i = 0; i < roll.size(); ++i)
    if (roll[i].fileIndex == fileIndex) return i;
  return -1;
}

int filledCount(const QList<Slot>& roll) {
  return int(std::count_if(roll.begin(), roll.end(), [](const Slot& s) { return s.isFilled(); }));
}

}  // namespace FilmRollLayout

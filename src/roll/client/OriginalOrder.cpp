#include "roll/client/OriginalOrder.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "platform/Blocking.h"
#include "platform/FolderListing.h"
#include "platform/ImageSource.h"
#include "roll/client/RollIndexImages.h"

namespace {

// "IMG_0001.JPG" -> "IMG_0001"; a leading dot alone starts a hidden name, not an extension.
QString stripExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.left(dot) : name;
}

bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

qint64 msecsOrDistantPast(const QDateTime& t) {
  return t.isValid() ? t.toMSecsSinceEpoch() : RollOriginalOrderCalculator::kDistantPast;
}

}  // namespace

int RollOriginalOrderCalculator::naturalCompare(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  int zerosTie = 0;  // equal values, different leading zeros: decided only when all else is equal
  while (i < a.size() && j < b.size()) {
    if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
      qsizetype si = i, sj = j;
      while (si < a.size() && a[si] == u'0') ++si;
      while (sj < b.size() && b[sj] == u'0') ++sj;
      qsizetype ei = si, ej = sj;
      while (ei < a.size() && isAsciiDigit(a[ei])) ++ei;
      while (ej < b.size() && isAsciiDigit(b[ej])) ++ej;
      // Longer run of significant digits is the larger number, however long.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (qsizetype k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      if (zerosTie == 0 && (si - i) != (sj - j)) zerosTie = (si - i) < (sj - j) ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const QChar ca = a[i].toCaseFolded();
    const QChar cb = b[j].toCaseFolded();
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return zerosTie;
}

RollOriginalOrderCalculator::ParsedName RollOriginalOrderCalculator::parseFileName(const QString& baseName) {
  // \d as the platform's pattern reads it (any script's digits); only ASCII ones make a number.
  static const QRegularExpression pattern(QStringLiteral("^([A-Za-z_]+)(\\d{4,})$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpressionMatch match = pattern.match(baseName);
  if (!pattern.isValid() || !match.hasMatch()) return {baseName, std::nullopt};
  const QString digits = match.captured(2);
  ParsedName parsed{match.captured(1), std::nullopt};
  if (!std::all_of(digits.begin(), digits.end(), isAsciiDigit)) return parsed;
  bool ok = false;
  const qint64 number = digits.toLongLong(&ok, 10);
  if (ok) parsed.number = number;
  return parsed;
}

int RollOriginalOrderCalculator::compareFileNames(const QString& x, const QString& y) {
  const QString sx = stripExtension(x);
  const QString sy = stripExtension(y);
  const ParsedName px = parseFileName(sx);
  const ParsedName py = parseFileName(sy);
  if (const int byPrefix = naturalCompare(px.prefix, py.prefix); byPrefix != 0) return byPrefix;
  if (px.number && py.number) return *px.number < *py.number ? -1 : (*px.number > *py.number ? 1 : 0);
  return naturalCompare(sx, sy);
}

QHash<QString, qint64> RollOriginalOrderCalculator::ordersOf(QList<Entry> entries) {
  for (Entry& e : entries)
    if (e.creationDate == kDistantPast) e.creationDate = e.modificationDate;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.creationDate != b.creationDate) return a.creationDate < b.creationDate;
    return compareFileNames(a.fileName, b.fileName) < 0;
  });
  QHash<QString, qint64> orders;
  for (qsizetype p = 0; p < entries.size(); ++p) orders.insert(entries[p].fileName, qint64(p) + 1);
  return orders;
}

QHash<QString, qint64> RollOriginalOrderCalculator::originalOrders(const QString& folderPath) {
  Blocking::assertAllowed("RollOriginalOrderCalculator::originalOrders");
  const FolderListing::Listing listing = FolderListing::list(folderPath, FolderListing::everything());
  if (!listing.ok()) return {};
  // Listing order is kept for ties, so no sorting here.
  const QString base = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
  QList<Entry> entries;
  for (const FolderListing::Entry& listed : listing.entries) {
    if (!RollIndexAction::isPictureName(listed.name)) continue;
    const QFileInfo info(base + listed.name);
    // When the picture was taken, not when the file was copied (a file's
    // birth time here is its copy's): the camera's clock, else the mtime,
    // which copies keep.
    const std::optional<QDateTime> shot = ImageSource::readProperties(info.filePath()).dateTimeOriginal;
    entries.append({info.fileName(), shot ? msecsOrDistantPast(*shot) : kDistantPast,
                    msecsOrDistantPast(info.lastModified())});
  }
  return ordersOf(std::move(entries));
}

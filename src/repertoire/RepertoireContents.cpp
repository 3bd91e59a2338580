/*
 * Counts and lists the favourite PNGs of a bundle by scanning, for a category, the folder named
 * "fav-" plus the category inside the bundle's real data folder. Counts and path lists go through
 * the same scan and the same name test, so a category's number and its files follow one rule. The
 * two readers block on the disk; their background forms copy the arguments into a closure and run
 * the same readers on the reads lane. Sorting and summing work only on values already loaded.
 */
#include "repertoire/RepertoireContents.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FolderListing.h"
#include "repertoire/BundlePaths.h"
#include "repertoire/RepertoireCategories.h"
#include "repertoire/RepertoireLanes.h"

namespace RepertoireContents {
namespace {

// The category's fav folder when it is a real folder of the bundle.
std::optional<QString> favFolder(const QString& bundlePath, const QString& category) {
  const auto data = BundlePaths::realDataFolder(bundlePath);
  // No data folder gives no path, which favPngEntries turns into an empty list, so the category
  // counts 0 instead of failing the whole load.
  if (!data) return std::nullopt;
  return BundlePaths::realSubfolder(*data, QStringLiteral("fav-") + category, false, nullptr);
}

// Regular files only: a "fav-…png" link is no favourite of this bundle. One
// whose name is not valid UTF-8 is counted in `undecodable`, not listed.
QFileInfoList favPngEntries(const std::optional<QString>& folder, int* undecodable = nullptr) {
  QFileInfoList out;
  if (!folder) return out;
  // Hidden entries are left out by the listing itself.
  const FolderListing::Listing listing = FolderListing::list(*folder, {unsigned(FolderListing::Kind::file), false, false});
  for (const FolderListing::Entry& entry : listing.entries) {
    // The name test comes first, so an undecodable name is counted only when it would otherwise
    // have been listed as a fav PNG.
    if (!isFavPng(entry.name)) continue;
    if (entry.nameDecodes()) out.append(QFileInfo(*folder + QLatin1Char('/') + entry.name));
    else if (undecodable) ++*undecodable;
  }
  return out;
}

}  // namespace

bool isFavPng(const QString& fileName) {
  // suffix() is the text after the last dot: "fav-a.b.PNG" passes, while "fav-png" has no suffix
  // and fails.
  return !fileName.startsWith(QLatin1Char('.')) && fileName.startsWith(QLatin1String("fav-")) &&
         QFileInfo(fileName).suffix().toLower() == QLatin1String("png");
}

Categories loadCategories(const QString& bundlePath) {
  Categories result;
  result.names = RepertoireCategories::categoryNames(bundlePath, &result.leftOutFolders);
  for (const QString& name : std::as_const(result.names)) {
    int undecodable = 0;
    result.counts.insert(name, int(favPngEntries(favFolder(bundlePath, name), &undecodable).size()));
    result.leftOutFiles += undecodable;
  }
  return result;
}

QStringList favPngFiles(const QString& bundlePath, const QStringList& names, const std::optional<QString>& category) {
  Blocking::assertAllowed("RepertoireContents::favPngFiles");
  QFileInfoList entries;
  if (category) {
    // The name comes from the caller, so it is tested before it becomes part of a path; an unsafe
    // one yields an empty list.
    if (RepertoireCategories::isSafeCategoryName(*category)) entries = favPngEntries(favFolder(bundlePath, *category));
  } else {
    for (const QString& name : names)
      if (RepertoireCategories::isSafeCategoryName(name)) entries.append(favPngEntries(favFolder(bundlePath, name)));
  }
  struct Dated {
    QString path;
    qint64 modified;
  };
  std::vector<Dated> dated;
  dated.reserve(size_t(entries.size()));
  for (const QFileInfo& entry : std::as_const(entries)) {
    const QDateTime m = entry.lastModified();
    // Dates are read once, before sorting, so the comparison stays consistent even if a file
    // changes meanwhile. An invalid date gets the smallest qint64, which descending order puts
    // last.
    dated.push_back({entry.absoluteFilePath(), m.isValid() ? m.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()});
  }
  // Stable, so files with the same time keep the order in which their categories and folders were
  // listed.
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.modified > b.modified; });
  QStringList out;
  out.reserve(qsizetype(dated.size()));
  for (const Dated& d : dated) out.append(d.path);
  return out;
}

QStringList sortedCategories(const QStringList& names, const QHash<QString, int>& counts) {
  QStringList sorted = names;
  // With A=0, B=3, C=3 and D=7 the order is D, B, C, A. A name missing from `counts` reads as 0.
  std::stable_sort(sorted.begin(), sorted.end(), [&counts](const QString& a, const QString& b) {
    const int na = counts.value(a), nb = counts.value(b);
    if ((na > 0) != (nb > 0)) return na > 0;
    if (na != nb) return na > nb;
    return a < b;
  });
  return sorted;
}

int totalCount(const QHash<QString, int>& counts) {
  int sum = 0;
  for (int n : counts) sum += n;
  return sum;
}

void loadCategoriesInBackground(const QString& bundlePath, const QObject* context,
                                std::function<void(const Categories&)> done) {
  Background::run(RepertoireLanes::reads(), context, [bundlePath] { return loadCategories(bundlePath); }, std::move(done));
}

void favPngFilesInBackground(const QString& bundlePath, const QStringList& names,
                             const std::optional<QString>& category, const QObject* context,
                             std::function<void(const QStringList&)> done) {
  Background::run(
      RepertoireLanes::reads(), context, [bundlePath, names, category] { return favPngFiles(bundlePath, names, category); },
      std::move(done));
}

}  // namespace RepertoireContents

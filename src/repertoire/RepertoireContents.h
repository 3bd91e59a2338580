#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What one repertoire bundle holds, as its item page shows it: the category
// names with the number of fav PNGs of each, and the fav PNGs themselves.
// All of it reads the disk: callers run it on a worker, or ask through the
// *InBackground calls, answered on the GUI thread while `context` lives.
namespace RepertoireContents {

// A file name in a fav folder that is a fav PNG: not hidden, "fav-" first,
// extension "png" in any case.
bool isFavPng(const QString& fileName);

struct Categories {
  QStringList names;            // ascending
  QHash<QString, int> counts;   // fav PNGs per category, one entry per name
  // Left out, their names not valid UTF-8 (no path reaches them): category
  // folders, and fav PNGs of the categories listed.
  int leftOutFolders = 0;
  int leftOutFiles = 0;
};

// The manifest's folder names plus the data folder's own category folders,
// each with the number of fav PNGs in its "fav-" folder (0 when unreadable).
Categories loadCategories(const QString& bundlePath);

// The fav PNGs of one category, or of every category in `names` when none is
// given, newest modification first (an unreadable date counts as oldest).
QStringList favPngFiles(const QString& bundlePath, const QStringList& names, const std::optional<QString>& category);

void loadCategoriesInBackground(const QString& bundlePath, const QObject* context,
                                std::function<void(const Categories&)> done);
void favPngFilesInBackground(const QString& bundlePath, const QStringList& names,
                             const std::optional<QString>& category, const QObject* context,
                             std::function<void(const QStringList&)> done);

// Tab order: categories with fav PNGs first, more before fewer, then by name.
QStringList sortedCategories(const QStringList& names, const QHash<QString, int>& counts);

int totalCount(const QHash<QString, int>& counts);

}  // namespace RepertoireContents

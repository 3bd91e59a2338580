#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// Where a chosen folder's access is anchored: the authorised folder, the path
// below it, and the chosen folder's full path.
struct FolderPathTriple {
  std::optional<QString> authorizedDirectory;
  std::optional<QString> pathRefOfImage;
  QString originalFolderPath;
};

class QThreadPool;

// A folder's images as the browse modes list them.
struct ImageFolderListing {
  // Image file names (regular files, links to them included), sorted by name.
  QStringList names;
  // Image files left out because their names are not valid UTF-8: a path
  // built from the decoded text would not reach them.
  int undecodable = 0;
};

// Turns a folder into the names the browse views show and keeps access to
// the folder across launches. Holds no state: create one where it is used.
class FileSystemService {
 public:
  // Lower-case extensions that count as images, in their listed order.
  static const QStringList& imageExtensions();
  // True when the lower-cased text after the last "." of `name` is listed.
  static bool hasImageExtension(const QString& name);
  // Ascending name order: canonically composed forms compared scalar by
  // scalar, case-sensitive, no numeric or locale rules.
  static bool nameLess(const QString& a, const QString& b);
  static void sortNames(QStringList& names);

  // The folder's images; empty whenever nothing can be shown. Blocking:
  // meant for a worker thread. The bookmark, when it resolves, names the
  // folder listed.
  ImageFolderListing listImageFiles(const QString& folderPath,
                                    const std::optional<QByteArray>& bookmarkData) const;
  // Only the names of the same.
  QStringList loadImageFiles(const QString& folderPath,
                             const std::optional<QByteArray>& bookmarkData) const {
    return listImageFiles(folderPath, bookmarkData).names;
  }

  // Names of the visible sub-folders, sorted by name; empty on failure.
  // Synchronous and thread-safe; meant for a worker thread. `undecodable`
  // gets how many folders were left out: their names are not valid UTF-8.
  QStringList listSubfolders(const QString& path, int* undecodable = nullptr) const;
  // The same on the listings' lane; `done` gets the names on the GUI
  // thread unless `context` is gone by then.
  void listSubfoldersAsync(const QString& path, const QObject* context,
                           std::function<void(const QStringList&)> done) const;
  // The workers that list folders for the screens (dropped at quit).
  static QThreadPool* listingLane();

  FolderPathTriple resolvePath(const QString& path) const;
  FolderPathTriple resolvePath(const QUrl& url) const { return resolvePath(url.toLocalFile()); }

  std::optional<QByteArray> createBookmark(const QString& path) const;
  std::optional<QByteArray> createBookmark(const QUrl& url) const {
    return createBookmark(url.toLocalFile());
  }

  // Adds the query item (name, value) after any items the URL already has.
  static QUrl appendingQueryItem(const QUrl& url, const QString& name,
                                 const std::optional<QString>& value);
};

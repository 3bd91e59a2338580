#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "platform/CancelToken.h"

#include "flow/FlowRecords.h"

class QThreadPool;

// Turns a folder into the flow's three lists. Listings skip hidden entries
// and follow the folder's own order (name order, so loads repeat exactly).
// Image sizes come from the files' headers, read side by side by the calling
// worker and helpers on the header lane; nothing is decoded and nobody waits
// for the helpers: whoever reads the last header carries the load on. The
// flow's session starts loads on `loadWorker()`.
namespace FlowFolderLoader {

struct Result {
  bool ok = false;
  QString error;  // why the load failed
  QList<PropertyCard> propertyCards;
  QList<TopicFolder> topicFolders;
  QList<ImageItem> imageItems;  // listing order
  // The folder's image files and folders left out: their names are not
  // valid UTF-8, so no path built from them reaches the entry.
  int leftOut = 0;
  int leftOutFolders = 0;
};

struct Entry {
  QString path;
  QString name;
  bool isDirectory = false;
};

// Shallow listing; nothing (and `error` set) when the folder cannot be read.
// Entries whose names do not decode are left out, as the browse modes leave
// them out; `leftOutImages` counts the image files among them, and
// `leftOutFolders` the folders. A folder there under a name that does not
// decode is told as that, not as missing.
std::optional<QList<Entry>> list(const QString& folder, QString* error = nullptr, int* leftOutImages = nullptr,
                                 int* leftOutFolders = nullptr);

// None: cancelled before every header was read.
using LoadDone = std::function<void(std::optional<Result> result)>;
// Lists the folder and its cards on the calling worker, then reads the
// images' headers through makeImageItems; `done` runs where the last header
// was read (at once on a failure). At quit `done` may never come.
void load(const QString& folder, CancelToken cancel, LoadDone done);
// Fails (nothing) when the folder or one of its entries cannot be read.
std::optional<TopicFolder> makeTopicFolder(const QString& folder, QString* error = nullptr);
QStringList imageFiles(const QString& folder);
bool folderContainsImages(const QString& folder);
std::optional<QString> firstCoverImage(const QString& folder);

// Items for files, with upright header sizes and tags, in the given order,
// read on the calling thread alone. For a few files, or a caller that has
// nothing else to run on.
QList<ImageItem> readImageItems(const QStringList& paths);

// None: cancelled before every item was read (files not started then are not read).
using ItemsDone = std::function<void(std::optional<QList<ImageItem>> items)>;
// The same items, read by the calling worker and up to four helpers on the
// header lane, each taking the next path in turn. Returns once no path is
// left to start; `done` runs on the thread that finished the last one. Not
// on the GUI thread.
void makeImageItems(const QStringList& paths, CancelToken cancel, ItemsDone done);

// The folder-load lane: one thread, loads in the order asked; work not yet
// started at quit is dropped. The flow's session and the favourites channel
// run their reads on it (their jobs lower the thread's priority first).
QThreadPool* loadWorker();

}  // namespace FlowFolderLoader

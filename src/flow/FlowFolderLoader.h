#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "flow/FlowRecords.h"

class QThreadPool;

// Turns a folder into the flow's three lists. Listings skip hidden entries
// and follow the folder's own order (name order, so loads repeat exactly).
// Image sizes come from the files' headers, read on a few worker threads
// while the caller waits; nothing is decoded. `load` blocks: the flow's
// session runs it on `loadWorker()`.
namespace FlowFolderLoader {

struct Result {
  bool ok = false;
  QString error;  // why the load failed
  QList<PropertyCard> propertyCards;
  QList<TopicFolder> topicFolders;
  QList<ImageItem> imageItems;  // listing order
};

struct Entry {
  QString path;
  QString name;
  bool isDirectory = false;
};

// Shallow listing; nothing (and `error` set) when the folder cannot be read.
std::optional<QList<Entry>> list(const QString& folder, QString* error = nullptr);

Result load(const QString& folder);
// Fails (nothing) when the folder or one of its entries cannot be read.
std::optional<TopicFolder> makeTopicFolder(const QString& folder, QString* error = nullptr);
QStringList imageFiles(const QString& folder);
bool folderContainsImages(const QString& folder);
std::optional<QString> firstCoverImage(const QString& folder);

// Items for files, with upright header sizes and tags, in the given order.
QList<ImageItem> makeImageItems(const QStringList& paths);

// The folder-load lane: one thread, loads in the order asked; work not yet
// started at quit is dropped. The flow's session and the favourites channel
// run their reads on it (their jobs lower the thread's priority first).
QThreadPool* loadWorker();

}  // namespace FlowFolderLoader

#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "flow/FlowRecords.h"
#include "platform/Background.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"

class QThreadPool;

// Turns a folder into the flow's three lists. Listings skip hidden entries
// and follow the folder's own order (name order, so loads repeat exactly).
// Image sizes come from the files' headers, read on a few worker threads
// while the caller waits; nothing is decoded. `load` blocks: the screens run
// it through `runInBackground`.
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

// The folder-load worker: one thread, loads in the order asked; work not yet
// started at quit is dropped.
QThreadPool* loadWorker();

// Runs `job` on the folder-load worker, below the GUI thread. A job not yet
// started at quit is dropped; the job hands its result back itself
// (Dispatch::mainAsync, guarded).
void runInBackground(std::function<void()> job);

// The same for work with an answer: `done` gets `work`'s result on the GUI
// thread, unless `context` is gone by then. Nothing starts once quitting has.
template <typename Work, typename Done>
void runInBackground(const QObject* context, Work work, Done done) {
  if (WorkerPools::isShuttingDown()) return;
  Background::run(
      loadWorker(), context,
      [work = std::move(work)]() mutable {
        WorkerPriority::lowerCurrentThread();
        return work();
      },
      std::move(done));
}

}  // namespace FlowFolderLoader

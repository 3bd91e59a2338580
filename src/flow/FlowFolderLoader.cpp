#include "flow/FlowFolderLoader.h"

#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
#include <vector>

#include "flow/FlowGrouping.h"
#include "flow/FlowTagManager.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FolderListing.h"
#include "platform/ImageSource.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "services/navigation/FolderLoad.h"

namespace FlowFolderLoader {

std::optional<QList<Entry>> list(const QString& folder, QString* error, int* leftOutImages, int* leftOutFolders) {
  Blocking::assertAllowed("FlowFolderLoader::list");
  const QFileInfo info(folder);
  if (!info.exists() || !info.isDir() || !info.isReadable() || !info.isExecutable()) {
    if (error)
      *error = !info.exists() ? FolderLoad::missingFolderText(info.absoluteFilePath())
               : !info.isDir() ? FolderLoad::unreadableFolderText(info.absoluteFilePath(), ENOTDIR)
                               : FolderLoad::unreadableFolderText(info.absoluteFilePath());
    return std::nullopt;
  }
  FolderListing::Listing listing = FolderListing::list(folder, FolderListing::visible());
  if (!listing.ok()) {
    if (error) *error = FolderLoad::unreadableFolderText(info.absoluteFilePath(), listing.error);
    return std::nullopt;
  }
  // Case-sensitive first, so names equal but for case keep one order on every load.
  FolderListing::sortByName(listing.entries, Qt::CaseSensitive);
  FolderListing::sortByName(listing.entries, Qt::CaseInsensitive);
  const QString base = info.absoluteFilePath();
  const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
  QList<Entry> entries;
  entries.reserve(listing.entries.size());
  int leftOut = 0;
  int leftOutDirs = 0;
  for (const FolderListing::Entry& e : std::as_const(listing.entries)) {
    const bool isFolder = e.target == FolderListing::Kind::folder;
    // A path built from a name that does not decode reaches no file: neither
    // shown, counted nor marked, only told. The extension is ASCII and survives.
    if (!e.nameDecodes()) {
      if (isFolder) ++leftOutDirs;
      else if (isFlowImageFile(e.name)) ++leftOut;
      continue;
    }
    entries.append({prefix + e.name, e.name, isFolder});
  }
  if (leftOutImages) *leftOutImages = leftOut;
  if (leftOutFolders) *leftOutFolders = leftOutDirs;
  return entries;
}

static QStringList imagePaths(const QList<Entry>& entries) {
  QStringList paths;
  for (const Entry& e : entries)
    if (!e.isDirectory && isFlowImageFile(e.name)) paths << e.path;
  return paths;
}

QStringList imageFiles(const QString& folder) {
  const auto entries = list(folder);
  return entries ? imagePaths(*entries) : QStringList();
}

bool folderContainsImages(const QString& folder) {
  const auto entries = list(folder);
  if (!entries) return false;
  for (const Entry& e : *entries)
    if (!e.isDirectory && isFlowImageFile(e.name)) return true;
  return false;
}

std::optional<QString> firstCoverImage(const QString& folder) {
  const QStringList ordered = FlowGrouping::coverOrder(imageFiles(folder));
  if (ordered.isEmpty()) return std::nullopt;
  return ordered.first();
}

std::optional<TopicFolder> makeTopicFolder(const QString& folder, QString* error) {
  // The card counts what the folder holds, names that do not decode too (as
  // the directory map does); the flow tells those it cannot show when opened.
  int leftOutImages = 0;
  int leftOutFolders = 0;
  const auto entries = list(folder, error, &leftOutImages, &leftOutFolders);
  if (!entries) return std::nullopt;
  TopicFolder card;
  card.url = QUrl::fromLocalFile(folder);
  QStringList subfolders;
  for (const Entry& e : *entries)
    if (e.isDirectory) subfolders << e.path;
  const QStringList images = imagePaths(*entries);
  card.subfolderCount = int(subfolders.size()) + leftOutFolders;
  card.imageCount = int(images.size()) + leftOutImages;

  auto setCovers = [&card](const QStringList& ordered) {
    if (ordered.size() >= 1) card.coverLeft = QUrl::fromLocalFile(ordered[0]);
    if (ordered.size() >= 2) card.coverRight = QUrl::fromLocalFile(ordered[1]);
  };
  if (!images.isEmpty()) {
    setCovers(FlowGrouping::coverOrder(images));
  } else {
    QStringList candidates;
    for (const QString& sub : subfolders)
      if (folderContainsImages(sub)) candidates << sub;
    if (candidates.size() >= 2) {
      std::stable_sort(candidates.begin(), candidates.end(), [](const QString& a, const QString& b) {
        return FlowGrouping::localizedStandardCompare(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
      });
      if (auto left = firstCoverImage(candidates[0])) card.coverLeft = QUrl::fromLocalFile(*left);
      if (auto right = firstCoverImage(candidates[1])) card.coverRight = QUrl::fromLocalFile(*right);
    } else if (candidates.size() == 1) {
      setCovers(FlowGrouping::coverOrder(imageFiles(candidates[0])));
    }
  }
  card.tagNames = FlowTagManager::tagNames(folder);
  return card;
}

// Header reads block on disk; a small pool of its own keeps them off the
// thumbnail workers and bounded.
static QThreadPool& headerPool() {
  // Nobody waits for a helper (the caller reads what none has started), so
  // queued helpers are dropped at quit.
  static QThreadPool* pool = WorkerPools::newPool("FlowHeaders", 4, WorkerPools::Queued::drop);
  return *pool;
}

// Folder loads, one at a time: a newer load supersedes the older one's
// result anyway, and the header reads inside each are already parallel.
QThreadPool* loadWorker() {
  static QThreadPool* pool = WorkerPools::newSerialPool("FlowFolderLoad", WorkerPools::Queued::drop);
  return pool;
}

static ImageItem makeImageItem(const QString& path) {
  ImageItem item;
  item.url = QUrl::fromLocalFile(path);
  const QSize upright = ImageSource::readProperties(path).orientedSize();
  if (upright.width() > 0 && upright.height() > 0) item.size = QSizeF(upright);
  item.tagNames = FlowTagManager::tagNames(path);
  return item;
}

QList<ImageItem> readImageItems(const QStringList& paths) {
  QList<ImageItem> items;
  items.reserve(paths.size());
  for (const QString& p : paths) items << makeImageItem(p);
  return items;
}

namespace {
// One list of paths read side by side; the batch outlives the call for
// helpers that start late (they find nothing left to do).
struct FlowHeaderBatch {
  QStringList paths;
  std::vector<ImageItem> items;
  std::atomic<qsizetype> next{0};
  std::atomic<qsizetype> left{0};  // items not yet handled
  CancelToken cancel;
  ItemsDone done;
};

void drainFlowHeaders(const std::shared_ptr<FlowHeaderBatch>& b) {
  for (qsizetype i; (i = b->next++) < b->paths.size();) {
    // at(), never operator[]: on a list shared with the caller, operator[]
    // would detach it, from several threads at once.
    if (!b->cancel.isCancelled()) b->items[size_t(i)] = makeImageItem(b->paths.at(i));
    if (--b->left > 0) continue;
    // The last item in: every other item was handled before its count went.
    if (b->cancel.isCancelled()) {
      b->done(std::nullopt);
    } else {
      b->done(QList<ImageItem>(std::make_move_iterator(b->items.begin()), std::make_move_iterator(b->items.end())));
    }
  }
}
}  // namespace

void makeImageItems(const QStringList& paths, CancelToken cancel, ItemsDone done) {
  if (paths.size() < 8) {
    if (cancel.isCancelled()) return done(std::nullopt);
    QList<ImageItem> items = readImageItems(paths);
    return cancel.isCancelled() ? done(std::nullopt) : done(std::move(items));
  }
  auto batch = std::make_shared<FlowHeaderBatch>();
  batch->paths = paths;
  batch->items.resize(size_t(paths.size()));
  batch->left = paths.size();
  batch->cancel = std::move(cancel);
  batch->done = std::move(done);
  const qsizetype helpers = std::min<qsizetype>(headerPool().maxThreadCount(), paths.size() - 1);
  for (qsizetype h = 0; h < helpers; ++h)
    Background::post(&headerPool(), [batch] {
      WorkerPriority::lowerCurrentThread();
      drainFlowHeaders(batch);
    });
  drainFlowHeaders(batch);
}

void load(const QString& folder, CancelToken cancel, LoadDone done) {
  Result result;
  const auto entries = list(folder, &result.error, &result.leftOut, &result.leftOutFolders);
  if (!entries) return done(std::move(result));

  QList<PropertyCard> keywordCards;
  QStringList cardFolders;
  for (const Entry& e : *entries) {
    if (!e.isDirectory) continue;
    if (!e.name.startsWith(QLatin1String(FlowGrouping::kKeywordPrefix))) {
      cardFolders << e.path;
      continue;
    }
    const auto inner = list(e.path, &result.error);
    if (!inner) return done(Result{false, result.error, {}, {}, {}, 0, 0});
    bool holdsContent = false;
    for (const Entry& i : *inner)
      if (i.isDirectory || isFlowImageFile(i.name)) holdsContent = true;
    if (holdsContent)
      cardFolders << e.path;
    else
      keywordCards << FlowGrouping::propertyCard(e.name);
  }
  result.propertyCards = FlowGrouping::uniqueCards(keywordCards);
  FlowGrouping::orderPropertyCards(result.propertyCards);

  for (const QString& path : cardFolders) {
    auto card = makeTopicFolder(path, &result.error);
    if (!card) return done(Result{false, result.error, {}, {}, {}, 0, 0});
    result.topicFolders << *card;
  }
  FlowGrouping::orderTopicFolders(result.topicFolders);

  makeImageItems(imagePaths(*entries), std::move(cancel),
                 [result = std::move(result), done = std::move(done)](std::optional<QList<ImageItem>> items) mutable {
                   if (!items) return done(std::nullopt);
                   result.imageItems = std::move(*items);
                   result.ok = true;
                   done(std::move(result));
                 });
}

}  // namespace FlowFolderLoader

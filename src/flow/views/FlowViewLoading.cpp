// Folder loading, paging, sorting and flow mode of the flow.
#include <QDir>
#include <QPointer>

#include "core/FeatureLogManager.h"
#include "favourites/FavourManager.h"
#include "flow/FlowFolderLoader.h"
#include "flow/FlowSortManager.h"
#include "flow/views/FlowView.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {
const QString kFlowLog = QStringLiteral("FLOW-VIEW");

// Does one record lookup for each item, so the cost grows with the list. loadDirectory calls it on
// the worker, enterFlowMode on its caller's thread. The path is cleaned first so that different
// spellings of one path ask for the same record.
int favouriteCount(const QList<ImageItem>& items) {
  int count = 0;
  for (const ImageItem& item : items) {
    const auto record = FavourManager::shared().fetchRecord(QDir::cleanPath(item.url.toLocalFile()));
    if (record && record->isFavour) ++count;
  }
  return count;
}
}  // namespace

// Signals only a real change. The sorting and mode methods below write visibleCount directly
// instead and emit contentChanged, since the whole list is new there.
void FlowView::setVisibleCount(int count) {
  if (count == visibleCount) return;
  visibleCount = count;
  emit visibleCountChanged();
}

// Reads the home path and its bookmark afresh from the settings and drops the current folder, so
// the flow stands at the root afterwards. An empty path empties the lists at once; otherwise a
// load is started and the method returns before its result is in.
void FlowView::loadHomeDirectory() {
  UserDefaults& defaults = UserDefaults::standard();
  homePath = defaults.string(QStringLiteral("QEL_HomeDirectoryPath"));
  if (homePath.isNull()) homePath = QString();
  const QString bookmarkKey = QStringLiteral("QEL_HomeDirectoryBookmark");
  homeBookmark = defaults.contains(bookmarkKey) ? std::optional<QByteArray>(defaults.data(bookmarkKey)) : std::nullopt;
  currentFolderURL.reset();
  if (homePath.isEmpty()) {
    topicFolders.clear();
    propertyCards.clear();
    // No folder to show: a load still running must not fill the lists later.
    m_shownGeneration = startLoadGeneration();
    emit contentChanged();
    return;
  }
  // The lists stay on screen until the load's result replaces them; that
  // result counts as following empty folder and keyword lists.
  const QUrl plain = QUrl::fromLocalFile(homePath);
  // A missing bookmark, one that does not resolve and one whose access cannot be started all fall
  // back to the plain stored path.
  const auto resolved = homeBookmark ? Bookmark::resolve(*homeBookmark) : std::nullopt;
  if (!resolved || !Bookmark::startAccessing(resolved->path)) {
    loadDirectory(plain);
  } else {
    hasStartedAccess = true;
    resolvedURL = QUrl::fromLocalFile(resolved->path);
    loadDirectory(*resolvedURL);
  }
  // Must follow loadDirectory, which is what advances m_loadGeneration. The result comes back
  // through the main queue, so this mark is set by the time the result is compared with it.
  m_homeLoadGeneration = m_loadGeneration;
}

// Retires the previous load in two ways: the flag stops a worker that has not begun reading, and
// the new number rejects a result that is already on its way. If load 4 is still reading when load
// 5 starts, 4 finishes but its result is dropped because 4 is not 5.
quint64 FlowView::startLoadGeneration() {
  if (m_loadCancel) m_loadCancel->store(true);
  m_loadCancel.reset();
  return ++m_loadGeneration;
}

// Reads the folder on a background thread and applies the result on the main thread. Only the
// newest request may change the lists, however the workers overlap.
void FlowView::loadDirectory(const QUrl& folder) {
  const QString path = folder.toLocalFile();
  FeatureLogManager::shared().log(kFlowLog, QStringLiteral("正在加载目录: ") + path, true);
  const quint64 generation = startLoadGeneration();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  m_loadCancel = cancelled;
  FavourManager::shared();  // made here, on the GUI thread, before the worker reads it
  // The worker carries a QPointer and its own copies of path and generation, and never touches the
  // view. Whether the view still exists is tested only in the main-thread step.
  FlowFolderLoader::runInBackground([self = QPointer<FlowView>(this), path, generation, cancelled] {
    if (cancelled->load()) return;  // a newer load was asked for before this one started
    auto result = std::make_shared<FlowFolderLoader::Result>(FlowFolderLoader::load(path));
    const int favourites = result->ok ? favouriteCount(result->imageItems) : 0;
    Dispatch::mainAsync([self, generation, result, favourites] {
      if (!self || self->m_loadGeneration != generation) return;
      self->m_shownGeneration = generation;
      // Emptying the lists here makes the comparison in applyLoadResult start from nothing: a home
      // with three folders counts as changed even if the same three were on screen, a home without
      // folders does not.
      if (self->m_homeLoadGeneration == generation) {
        self->topicFolders.clear();
        self->propertyCards.clear();
      }
      self->applyLoadResult(*result, favourites);
    });
  });
}

// Takes the lists out of `result` by move, so the caller must not use them afterwards. A failed
// load leaves all three lists empty and keeps the error text in loadError; a good one clears that
// text.
void FlowView::applyLoadResult(FlowFolderLoader::Result& result, int favourites) {
  if (!result.ok) {
    Log::line(QStringLiteral("EmptyHomeView - 读取目录失败: ") + result.error);
    loadError = result.error;
    topicFolders.clear();
    propertyCards.clear();
    imageItems.clear();
    visibleCount = 0;
    emit contentChanged();
    return;
  }
  loadError.clear();
  // Has to be compared before the move below overwrites the old list.
  const bool foldersChanged = result.topicFolders != topicFolders;
  propertyCards = std::move(result.propertyCards);
  topicFolders = std::move(result.topicFolders);
  imageItems = std::move(result.imageItems);
  FeatureLogManager::shared().log(kFlowLog,
                                  QStringLiteral("📊 加载完成: 总文件数=%1, 已检查=%1, 收藏文件数=%2")
                                      .arg(imageItems.size())
                                      .arg(favourites),
                                  true);
  // The restore's pending count must outlive the first page set below.
  m_inLoad = true;
  // The new items are in place but not yet sorted or paged. A listener that runs inside this call
  // sees m_inLoad set and puts the pending count off.
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowViewLoaded"));
  m_inLoad = false;
  // Sets visibleCount back to the first page, so a restored count can only be applied after it.
  applySorting();
  if (m_applyPendingCountAfterLoad) {
    m_applyPendingCountAfterLoad = false;
    applyPendingVisibleCount();
  }
  // The flow-mode stream is partly built from the subfolders' images, so it is rebuilt when that
  // list differs.
  if (foldersChanged) refreshFlowModeIfActive();
  emit contentChanged();
  if (shouldShowChannelHomeNavAfterLoad) {
    shouldShowChannelHomeNavAfterLoad = false;
    startChannelHomeNavCountdown(channelHomeNavChannelTitle);
  }
}

// Picks the most specific place known: the open folder, then the home resolved from its bookmark,
// then the plain home path.
void FlowView::reloadCurrentFolder() {
  if (currentFolderURL) return loadDirectory(*currentFolderURL);
  if (resolvedURL) return loadDirectory(*resolvedURL);
  loadDirectory(QUrl::fromLocalFile(homePath));
}

// Grows the list by one page step when the item at `url` lies near the end of the visible part.
// With 100 visible and a kNearEnd of 10, index 90 would load more and index 89 would not. An
// unknown url or a fully visible list changes nothing.
void FlowView::loadMoreIfNeeded(const QUrl& url) {
  const QList<ImageItem>& list = shownList();
  qsizetype index = -1;
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i].url == url) {
      index = i;
      break;
    }
  if (index < 0 || index < visibleCount - FlowPaging::kNearEnd || visibleCount >= list.size()) return;
  setVisibleCount(int(std::min<qsizetype>(visibleCount + FlowPaging::kPageStep, list.size())));
}

// Needs no near-end test. Once the whole list is visible the minimum equals the current count, and
// setVisibleCount ignores it.
void FlowView::loadMoreAfterWidthExpansion() {
  setVisibleCount(int(std::min<qsizetype>(visibleCount + FlowPaging::kWidthStep, shownList().size())));
}

// Sorts the list of the active mode in place and goes back to its first page; a list shorter than
// a page is shown whole.
void FlowView::applySorting() {
  if (isFlowMode) {
    applyFlowModeSorting();
    return;
  }
  if (!imageItems.isEmpty()) m_sortManager->sort(imageItems);
  visibleCount = int(std::min<qsizetype>(imageItems.size(), FlowPaging::kFirstPage));
  emit contentChanged();
}

void FlowView::applyFlowModeSorting() {
  if (!flowModeImageItems.isEmpty()) m_sortManager->sort(flowModeImageItems);
  visibleCount = int(std::min<qsizetype>(flowModeImageItems.size(), FlowPaging::kFirstPage));
  emit contentChanged();
}

// Builds one stream from the images of each subfolder, in folder order, followed by the folder's
// own images, then sorts it. The subfolders are read on the calling thread, so many large ones
// hold it up.
void FlowView::enterFlowMode() {
  QStringList paths;
  for (const TopicFolder& folder : std::as_const(topicFolders))
    paths << FlowFolderLoader::imageFiles(folder.url.toLocalFile());
  QList<ImageItem> stream = FlowFolderLoader::makeImageItems(paths);
  // Copied, not moved: exitFlowMode goes back to imageItems without loading again.
  stream << imageItems;
  FeatureLogManager::shared().log(
      kFlowLog,
      QStringLiteral("📊 流动模式加载完成: 总文件数=%1, 收藏文件数=%2").arg(stream.size()).arg(favouriteCount(stream)),
      true);
  flowModeImageItems = std::move(stream);
  isFlowMode = true;
  visibleCount = int(std::min<qsizetype>(flowModeImageItems.size(), FlowPaging::kFirstPage));
  applyFlowModeSorting();
}

void FlowView::exitFlowMode() {
  isFlowMode = false;
  flowModeImageItems.clear();
  visibleCount = int(std::min<qsizetype>(imageItems.size(), FlowPaging::kFirstPage));
  emit contentChanged();
}

void FlowView::refreshFlowModeIfActive() {
  if (isFlowMode) enterFlowMode();
}

// --- Pending values of a restore ---

void FlowView::handleFlowViewLoaded() {
  // A pending position is what marks a restore; without one an ordinary load ends here, and a
  // pending count alone is not applied.
  if (!pendingScrollPosition) return;
  const double p = *pendingScrollPosition;
  if (!pendingVisibleCount || *pendingVisibleCount < 1) {
    // With no usable count only the position is restored: 500 ms here and 400 ms in the next step,
    // so it ends after about 900 ms. The path with a count takes 800 and 500 ms.
    Dispatch::mainAfter(500, this, [this, p] { applyRestoredScrollPositionAfterLoad(p); });
    return;
  }
  // A folder load posts before it sets its first page; the count waits for it.
  if (m_inLoad)
    m_applyPendingCountAfterLoad = true;
  else
    applyPendingVisibleCount();
  Dispatch::mainAfter(800, this, [this, p] { applyRestoredScrollPosition(p); });
}

// Limits the stored count to what the list now holds: 300 remembered for a list of 120 shows 120.
// The pending value is left in place for finishScrollRestore to clear.
void FlowView::applyPendingVisibleCount() {
  if (!pendingVisibleCount) return;
  const QList<ImageItem>& list = shownList();
  setVisibleCount(int(std::min<qsizetype>(*pendingVisibleCount, list.size())));
  FeatureLogManager::shared().log(
      QStringLiteral("flow-repertoire-switch"),
      QStringLiteral("📖 数据加载完成，设置可见数量: %1/%2").arg(visibleCount).arg(list.size()), true);
  emit contentChanged();
}

void FlowView::applyRestoredScrollPosition(double position) {
  setScrollToPosition(position);
  FeatureLogManager::shared().log(QStringLiteral("flow-repertoire-switch"),
                                  QStringLiteral("📖 设置滚动位置: ") + decimalText(position), true);
  Dispatch::mainAfter(500, this, [this, position] { finishScrollRestore(position); });
}

void FlowView::applyRestoredScrollPositionAfterLoad(double position) {
  setScrollToPosition(position);
  FeatureLogManager::shared().log(QStringLiteral("flow-repertoire-switch"),
                                  QStringLiteral("📖 数据加载完成，设置滚动位置: ") + decimalText(position), true);
  Dispatch::mainAfter(400, this, [this, position] { finishScrollRestore(position); });
}

// Ends the restore. The position becomes the last known offset and both pending values are
// cleared, so later loads no longer trigger a scroll.
void FlowView::finishScrollRestore(double position) {
  lastScrollOffsetY = position;
  hasInitialScrollOffset = true;
  pendingScrollPosition.reset();
  pendingVisibleCount.reset();
  FeatureLogManager::shared().log(QStringLiteral("flow-repertoire-switch"),
                                  QStringLiteral("📖 滚动位置恢复完成，已更新 lastScrollOffsetY: ") +
                                      decimalText(position),
                                  true);
}

// Folder loading, paging, sorting, flow mode and a restore's pending values.
#include <QDir>
#include <cmath>
#include <memory>

#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "favourites/FavourManager.h"
#include "flow/FlowFolderLoader.h"
#include "flow/FlowRoots.h"
#include "flow/FlowSession.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPriority.h"
#include "services/navigation/FolderLoad.h"

namespace {
const QString kFlowLog = QStringLiteral("FLOW-VIEW");
const QString kLoadingSwitchLog = QStringLiteral("flow-repertoire-switch");

// Read on the worker, for the load's log line only.
int favouriteCount(const QList<ImageItem>& items) {
  int count = 0;
  for (const ImageItem& item : items) {
    const auto record = FavourManager::shared().fetchRecord(QDir::cleanPath(item.url.toLocalFile()));
    if (record && record->isFavour) ++count;
  }
  return count;
}

struct FlowLoadAnswer {
  std::shared_ptr<FlowFolderLoader::Result> result;  // none: a newer load came before this one started
  int favourites = 0;
};

// On the folder-load lane; `answer` runs where the last header was read.
// Nothing answers a load cancelled before it was read whole.
void loadFolder(const QString& path, const CancelToken& cancel, std::function<void(FlowLoadAnswer)> answer) {
  WorkerPriority::lowerCurrentThread();
  if (cancel.isCancelled()) return;  // a newer load came before this one started
  FlowFolderLoader::load(path, cancel, [answer = std::move(answer)](std::optional<FlowFolderLoader::Result> result) {
    if (!result) return;
    const int favourites = result->ok ? favouriteCount(result->imageItems) : 0;
    answer({std::make_shared<FlowFolderLoader::Result>(std::move(*result)), favourites});
  });
}

struct FlowStream {
  QList<ImageItem> items;
  int favourites = 0;
};

// The topic folders' pictures, folder by folder, then the folder's own.
void makeStream(const QStringList& folders, const QList<ImageItem>& own, std::function<void(FlowStream)> answer) {
  WorkerPriority::lowerCurrentThread();
  QStringList paths;
  for (const QString& folder : folders) paths << FlowFolderLoader::imageFiles(folder);
  FlowFolderLoader::makeImageItems(paths, {}, [own, answer = std::move(answer)](std::optional<QList<ImageItem>> items) {
    FlowStream stream;
    if (items) stream.items = std::move(*items);  // never cancelled, but an empty answer keeps the folder's own
    stream.items << own;
    stream.favourites = favouriteCount(stream.items);
    answer(std::move(stream));
  });
}
}  // namespace

void FlowSession::setVisibleCount(int count) {
  if (count == m_model.visibleCount) return;
  m_model.visibleCount = count;
  emit visibleCountChanged();
}

void FlowSession::loadHomeDirectory() {
  UserDefaults& defaults = UserDefaults::standard();
  m_model.homePath = defaults.string(QLatin1String(SettingsKeys::homeDirectoryPath));
  if (m_model.homePath->isNull()) m_model.homePath = QString();
  const QString bookmarkKey = QLatin1String(SettingsKeys::homeDirectoryBookmark);
  m_model.homeBookmark =
      defaults.contains(bookmarkKey) ? std::optional<QByteArray>(defaults.data(bookmarkKey)) : std::nullopt;
  if (const auto& bookmark = m_model.homeBookmark.get(); bookmark && !m_model.homePath->isEmpty()) {
    // A bookmark of another folder (a script changed one key): the flow shows
    // the HOME its title names, never another folder's pictures.
    const auto made = Bookmark::recordedPath(*bookmark);
    if (!made || !FolderPaths::same(*made, m_model.homePath)) {
      Log::line(QStringLiteral("FlowSession - ⚠️ HOME 书签指向另一个文件夹（%1），使用 HOME 路径: %2")
                    .arg(made.value_or(QStringLiteral("无法读取")), m_model.homePath.get()));
      m_model.homeBookmark = std::nullopt;
    }
  }
  m_model.currentFolderURL = std::nullopt;
  if (m_model.homePath->isEmpty()) {
    m_model.topicFolders = {};
    m_model.propertyCards = {};
    // No folder to show: a load still running must not fill the lists later.
    m_shownGeneration = startLoadGeneration();
    emit contentChanged();
    return;
  }
  // The lists stay on screen until the load's result replaces them; that
  // result counts as following empty folder and keyword lists.
  const QUrl plain = QUrl::fromLocalFile(m_model.homePath);
  const auto open = [this, plain](const std::optional<QString>& root) {
    if (!root) {
      loadDirectory(plain);
    } else {
      m_model.hasStartedAccess = true;
      m_model.resolvedURL = QUrl::fromLocalFile(*root);
      loadDirectory(*m_model.resolvedURL.get());
    }
    m_homeLoadGeneration = m_loadGeneration;
  };
  if (!m_model.homeBookmark->has_value()) return open(std::nullopt);
  findRoot({}, *m_model.homeBookmark.get(),
           [open](const std::optional<QString>& root, const std::optional<QByteArray>&) { open(root); });
}

void FlowSession::findRoot(const QString& path, const std::optional<QByteArray>& bookmark,
                           std::function<void(const std::optional<QString>&, const std::optional<QByteArray>&)> then) {
  const quint64 generation = startLoadGeneration();
  FlowRoots::findInBackground(path, bookmark, this,
                             [this, generation, then = std::move(then)](const FlowRoots::Found& found) {
                               if (generation != m_loadGeneration) {  // another load or choice came first
                                 if (found.accessing) Bookmark::stopAccessing(*found.root);
                                 return;
                               }
                               m_shownGeneration = generation;  // nothing new is shown unless `then` loads
                               then(found.accessing ? found.root : std::nullopt, found.fresh);
                             });
}

void FlowSession::findExisting(const QStringList& paths,
                               std::function<void(const std::optional<QString>&)> then) {
  const quint64 generation = startLoadGeneration();
  FlowRoots::firstExistingInBackground(paths, this,
                                       [this, generation, then = std::move(then)](const std::optional<QString>& found) {
                                         if (generation != m_loadGeneration) return;  // another load or choice came first
                                         m_shownGeneration = generation;
                                         then(found);
                                       });
}

quint64 FlowSession::startLoadGeneration() {
  if (m_loadCancel) m_loadCancel->cancel();
  m_loadCancel.reset();
  return ++m_loadGeneration;
}

void FlowSession::loadDirectory(const QUrl& folder) {
  const QString path = folder.toLocalFile();
  FeatureLogManager::shared().log(kFlowLog, QStringLiteral("正在加载目录: ") + path, true);
  const quint64 generation = startLoadGeneration();
  m_loadCancel = CancelToken();
  if (WorkerPools::isShuttingDown()) return;
  FavourManager::shared();  // made here, on the GUI thread, before the worker reads it
  const Background::Delivery deliver(this);
  const FlowSortManager::Order order = m_sortManager.order();
  Background::post(FlowFolderLoader::loadWorker(), [this, path, generation, deliver, order, cancel = *m_loadCancel] {
    loadFolder(path, cancel, [this, path, generation, deliver, order](FlowLoadAnswer load) {
      // Sorted here: the order may read every picture's labels or dates.
      if (load.result && load.result->ok) FlowSortManager::sort(load.result->imageItems, order);
      deliver([this, path, generation, order, load = std::move(load)] {
        if (!load.result || m_loadGeneration != generation) return;
        m_shownGeneration = generation;
        if (m_homeLoadGeneration == generation) {
          m_model.topicFolders = {};
          m_model.propertyCards = {};
        }
        applyLoadResult(path, *load.result, load.favourites, order);
      });
    });
  });
}

void FlowSession::applyLoadResult(const QString& path, FlowFolderLoader::Result& result, int favourites,
                                  FlowSortManager::Order sortedBy) {
  tellLeftOut(path, result.ok ? result.leftOut : 0, result.ok ? result.leftOutFolders : 0);
  emit listedAnew();
  if (!result.ok) {
    Log::line(QStringLiteral("EmptyHomeView - 读取目录失败: ") + result.error);
    m_model.loadError = result.error;
    m_model.topicFolders = {};
    m_model.propertyCards = {};
    m_model.imageItems = {};
    m_model.visibleCount = 0;
    emit contentChanged();
    return;
  }
  m_model.loadError = {};
  m_model.propertyCards = std::move(result.propertyCards);
  m_model.topicFolders = std::move(result.topicFolders);
  m_model.imageItems = std::move(result.imageItems);
  FeatureLogManager::shared().log(kFlowLog,
                                  QStringLiteral("📊 加载完成: 总文件数=%1, 已检查=%1, 收藏文件数=%2")
                                      .arg(m_model.imageItems->size())
                                      .arg(favourites),
                                  true);
  // The restore's pending count must outlive the first page set below.
  m_inLoad = true;
  NotificationCenter::defaultCenter().post(QStringLiteral("FlowViewLoaded"));
  m_inLoad = false;
  ++m_sortGeneration;  // a sort asked before this load is of the old list
  if (m_model.isFlowMode || sortedBy != m_sortManager.order()) {
    applySorting();
  } else {
    m_model.visibleCount = int(std::min<qsizetype>(m_model.imageItems->size(), FlowPaging::kFirstPage));
    emit contentChanged();
  }
  if (m_applyPendingCountAfterLoad) {
    m_applyPendingCountAfterLoad = false;
    applyPendingVisibleCount();
  }
  // The stream is made of what the folder cards list, read again: a picture
  // renamed or removed inside a card changes no card, and would otherwise
  // stay in the stream however often the folder is opened.
  refreshFlowModeIfActive();
  emit contentChanged();
  if (m_model.shouldShowChannelHomeNavAfterLoad) {
    m_model.shouldShowChannelHomeNavAfterLoad = false;
    startChannelHomeNavCountdown(m_model.channelHomeNavChannelTitle);
  }
}

void FlowSession::tellLeftOut(const QString& path, int count, int folders) {
  if (count > 0 || folders > 0) {
    Log::line(QStringLiteral("FLOW-VIEW - %1 张图像、%2 个文件夹的名称不是有效的 UTF-8，未列出").arg(count).arg(folders));
    if (!FolderPaths::same(m_leftOutToldPath, path) || m_leftOutToldCount != count || m_leftOutToldFolders != folders)
      emit leftOut(path, FolderLoad::leftOutTitle(count, folders), FolderLoad::leftOutNote(path, count, folders));
  }
  m_leftOutToldPath = path;
  m_leftOutToldCount = count;
  m_leftOutToldFolders = folders;
}

void FlowSession::reloadCurrentFolder() {
  if (m_model.currentFolderURL->has_value()) return loadDirectory(*m_model.currentFolderURL.get());
  if (m_model.resolvedURL->has_value()) return loadDirectory(*m_model.resolvedURL.get());
  loadDirectory(QUrl::fromLocalFile(m_model.homePath));
}

void FlowSession::favouriteRefused() {
  Log::line(QStringLiteral("FLOW-VIEW - 收藏未保存，重新加载当前文件夹"));
  reloadCurrentFolder();
}

void FlowSession::loadMoreIfNeeded(const QUrl& url) {
  const QList<ImageItem>& list = shownList();
  qsizetype index = -1;
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i].url == url) {
      index = i;
      break;
    }
  if (index < 0 || index < m_model.visibleCount - FlowPaging::kNearEnd || m_model.visibleCount >= list.size()) return;
  setVisibleCount(int(std::min<qsizetype>(m_model.visibleCount + FlowPaging::kPageStep, list.size())));
}

void FlowSession::loadMoreAfterWidthExpansion() {
  setVisibleCount(int(std::min<qsizetype>(m_model.visibleCount + FlowPaging::kWidthStep, shownList().size())));
}

void FlowSession::applySorting() {
  if (m_model.isFlowMode) return applyFlowModeSorting();
  sortShownList(false);
}

void FlowSession::applyFlowModeSorting() { sortShownList(true); }

void FlowSession::sortShownList(bool flowMode) {
  // Back to the first page at once; the new order follows from the worker.
  const QList<ImageItem> list = flowMode ? m_model.flowModeImageItems.get() : m_model.imageItems.get();
  m_model.visibleCount = int(std::min<qsizetype>(list.size(), FlowPaging::kFirstPage));
  emit contentChanged();
  const quint64 generation = ++m_sortGeneration;
  if (list.size() < 2 || WorkerPools::isShuttingDown()) return;
  const FlowSortManager::Order order = m_sortManager.order();
  Background::run(
      FlowFolderLoader::loadWorker(), this,
      [list, order] {
        WorkerPriority::lowerCurrentThread();
        QList<ImageItem> sorted = list;
        FlowSortManager::sort(sorted, order);
        return sorted;
      },
      [this, generation, flowMode](const QList<ImageItem>& sorted) {
        // A newer sort, load or flow stream came first.
        if (generation != m_sortGeneration || flowMode != m_model.isFlowMode.get()) return;
        auto& shown = flowMode ? m_model.flowModeImageItems : m_model.imageItems;
        shown.modify([&](QList<ImageItem>& l) { FlowSortManager::follow(l, sorted); });
        emit contentChanged();
      });
}

void FlowSession::enterFlowMode() {
  // The stream is shown when it is made, unless flow mode was left or another
  // folder shown meanwhile.
  QStringList folders;
  for (const TopicFolder& folder : m_model.topicFolders.get()) folders << folder.url.toLocalFile();
  const QList<ImageItem> own = m_model.imageItems.get();
  const quint64 generation = ++m_flowGeneration;
  const quint64 load = m_loadGeneration;
  if (WorkerPools::isShuttingDown()) return;
  FavourManager::shared();  // made here, on the GUI thread, before the worker reads it
  const Background::Delivery deliver(this);
  const FlowSortManager::Order order = m_sortManager.order();
  Background::post(FlowFolderLoader::loadWorker(), [this, folders, own, generation, load, deliver, order] {
    makeStream(folders, own, [this, generation, load, deliver, order](FlowStream made) {
      FlowSortManager::sort(made.items, order);
      deliver([this, generation, load, order, stream = std::move(made)]() mutable {
        if (m_flowGeneration != generation || m_loadGeneration != load) return;
        FeatureLogManager::shared().log(kFlowLog,
                                        QStringLiteral("📊 流动模式加载完成: 总文件数=%1, 收藏文件数=%2")
                                            .arg(stream.items.size())
                                            .arg(stream.favourites),
                                        true);
        m_model.flowModeImageItems = std::move(stream.items);
        m_model.isFlowMode = true;
        emit listedAnew();
        ++m_sortGeneration;  // a sort asked before the stream is of another list
        if (order != m_sortManager.order()) return applyFlowModeSorting();
        m_model.visibleCount = int(std::min<qsizetype>(m_model.flowModeImageItems->size(), FlowPaging::kFirstPage));
        emit contentChanged();
      });
    });
  });
}

void FlowSession::exitFlowMode() {
  ++m_flowGeneration;  // a stream still being made is not shown
  ++m_sortGeneration;
  m_model.isFlowMode = false;
  m_model.flowModeImageItems = {};
  m_model.visibleCount = int(std::min<qsizetype>(m_model.imageItems->size(), FlowPaging::kFirstPage));
  emit contentChanged();
}

void FlowSession::refreshFlowModeIfActive() {
  if (m_model.isFlowMode) enterFlowMode();
}

// --- Pending values of a restore ---

void FlowSession::handleFlowViewLoaded() {
  if (!m_model.pendingScrollPosition->has_value()) return;
  const double p = *m_model.pendingScrollPosition.get();
  if (!m_model.pendingVisibleCount->has_value() || *m_model.pendingVisibleCount.get() < 1) {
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

void FlowSession::applyPendingVisibleCount() {
  if (!m_model.pendingVisibleCount->has_value()) return;
  const QList<ImageItem>& list = shownList();
  setVisibleCount(int(std::min<qsizetype>(*m_model.pendingVisibleCount.get(), list.size())));
  FeatureLogManager::shared().log(
      kLoadingSwitchLog, QStringLiteral("📖 数据加载完成，设置可见数量: %1/%2").arg(m_model.visibleCount).arg(list.size()),
      true);
  emit contentChanged();
}

void FlowSession::applyRestoredScrollPosition(double position) {
  setScrollToPosition(position);
  FeatureLogManager::shared().log(kLoadingSwitchLog, QStringLiteral("📖 设置滚动位置: ") + decimalText(position), true);
  Dispatch::mainAfter(500, this, [this, position] { finishScrollRestore(position); });
}

void FlowSession::applyRestoredScrollPositionAfterLoad(double position) {
  setScrollToPosition(position);
  FeatureLogManager::shared().log(kLoadingSwitchLog, QStringLiteral("📖 数据加载完成，设置滚动位置: ") + decimalText(position),
                                  true);
  Dispatch::mainAfter(400, this, [this, position] { finishScrollRestore(position); });
}

void FlowSession::finishScrollRestore(double position) {
  m_model.lastScrollOffsetY = position;
  m_model.hasInitialScrollOffset = true;
  m_model.pendingScrollPosition = std::nullopt;
  m_model.pendingVisibleCount = std::nullopt;
  FeatureLogManager::shared().log(
      kLoadingSwitchLog, QStringLiteral("📖 滚动位置恢复完成，已更新 lastScrollOffsetY: ") + decimalText(position), true);
}

// Without the scroll area on screen (the favourites channel) the target is dropped.
void FlowSession::setScrollToPosition(double offset) {
  m_model.scrollToPosition = offset;
  if (m_model.isFavourChannelActive) {
    FeatureLogManager::shared().log(kLoadingSwitchLog, QStringLiteral("⚠️ ScrollToPositionHelper: scrollView 未找到"), true);
  } else {
    FeatureLogManager::shared().log(kLoadingSwitchLog,
                                    QStringLiteral("📖 ScrollToPositionHelper: 恢复滚动位置 - 原始值: ") +
                                        decimalText(offset) + QStringLiteral(", 目标值: ") +
                                        decimalText(std::abs(offset)),
                                    true);
    emit scrollToPositionRequested(offset);
  }
  Background::onMain(this, [this] { m_model.scrollToPosition = std::nullopt; });
}

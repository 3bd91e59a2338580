#pragma once
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "flow/FlowModel.h"
#include "flow/FlowRecords.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/ChannelItem.h"

class ChannelBar;
class FlowAutoScrollBridge;
class FlowColumnOverlay;
class FlowMapView;
class QKeyEvent;
class QStackedWidget;
class FlowScrollArea;
class FlowSortManager;
class FlowTopBar;
class FoldCardSelectionManager;
class QTimer;
struct Notification;
namespace FlowFolderLoader {
struct Result;
}

// The HOME tab's folder browser: the channel bar beside the flow column (top
// bar over one painted, virtualised scroll area of keyword labels, folder
// cards and masonry image columns). The main window makes a new one each
// time the tab is shown; its state (`FlowModel`) lives as long as the widget.
class FlowView : public QWidget {
  Q_OBJECT
 public:
  explicit FlowView(QWidget* parent = nullptr);
  ~FlowView() override;

  // The flow's state; the widgets of the screen observe it.
  FlowModel& model() { return m_model; }
  const FlowModel& model() const { return m_model; }

  FlowSortManager& sortManager() const { return *m_sortManager; }
  FoldCardSelectionManager& foldCardSelectionManager() const;
  const QList<ImageItem>& shownList() const { return m_model.shownList(); }

  // --- Loading, paging, sorting, flow mode ---
  void loadHomeDirectory();
  // Reads the folder on a worker; the lists change when the result is back
  // (a newer load drops an older one's result). Until then the flow keeps
  // showing what it showed.
  void loadDirectory(const QUrl& folder);
  bool isLoadingFolder() const { return m_loadGeneration != m_shownGeneration; }
  void reloadCurrentFolder();
  void loadMoreIfNeeded(const QUrl& url);
  void loadMoreAfterWidthExpansion();
  void applySorting();
  void applyFlowModeSorting();
  void enterFlowMode();
  void exitFlowMode();
  void refreshFlowModeIfActive();

  // --- Levels ---
  QUrl rootURL() const;
  QString locationTitle() const;
  std::optional<QString> upButtonTitle() const;
  void goUpOneLevel();
  void openFolderCard(const QUrl& url);
  void openFolderFromMap(const QString& path, bool keepMapMode);
  void returnToFlowMap();

  // --- Chrome on scroll ---
  void handleNativeScrollOffset(double y);
  void handleScrollOffsetChange(double offset);
  void collapseChromeStep();
  void expandChromeStep();
  void scrollToTopAndReveal();
  void revealTopBarFromHover();
  void showScrollProgressToastBriefly();
  void hideScrollProgressToast();
  void invalidateTimers();

  // --- Channels ---
  void selectChannel(const ChannelItem& channel);
  void loadChannelFolder(const QString& path, const QByteArray& bookmarkData);
  // A remembered sub-folder of a channel: the channel's own folder stays the
  // root (opened through its bookmark), the sub-folder is shown. `opened`
  // says whether the root was found (after a worker looked).
  void openChannelSubfolder(const ChannelItem& channel, const QString& path,
                            std::function<void(bool opened)> opened = {});
  void loadChannels();
  void saveChannels();
  void updateChannelIcon(const ChannelItem& channel, const QString& emoji);
  void startChannelHomeNavCountdown(const QString& channelTitle);
  void tickChannelHomeNavCountdown();
  void returnToChannelHome();
  void handleChannelBarSelection(const ChannelItem& channel);
  void openFavourChannel();
  void showEmojiSelection(const ChannelItem& channel, const QPointF& point);
  void selectEmoji(int index);
  void closeEmojiPanelFromBackground();
  void closeEmojiPanelFromButton();

  // --- Keys ---
  // The flow's key table; true when the key was handled.
  bool handleKey(QKeyEvent* event);
  void switchRepertoireTarget(int digit);
  void flashRepertoireNumberIndicator(qint64 position);
  void handleSpacePress();
  void setAutoScrollRunning(bool running);
  void stopAutoScrollOnUserInteraction();

  // --- Top bar and directory map ---
  QString flowModeBadge() const;
  void toggleFlowMapMode();
  std::optional<QString> mapRootPath() const;
  void selectMapDirectory(const QString& path);
  void openMapDirectory(const QString& path);
  void openCurrentFolderInFinder();

  // --- Fold-card layer clean-up ---
  void openFoldTools();
  void startLayerStructureClean();
  void updateCleanElapsed();
  void finishLayerStructureClean();

  // --- Screen ---
  void restoreOnAppear();
  void handleFlowViewLoaded();
  void syncHomeDefaults();
  void handleSidebarManuallyToggled(const Notification& notification);
  void focusFlow();
  // Scroll offset to move to (negative further down); the scroll area clears it.
  void setScrollToPosition(double offset);

  FlowScrollArea* scrollArea() const { return m_scrollArea; }
  FlowTopBar* topBar() const { return m_topBar; }
  ChannelBar* channelBar() const { return m_channelBar; }
  FlowColumnOverlay* overlay() const { return m_overlay; }
  FlowMapView* mapView() const { return m_mapView; }
  QWidget* favourView() const { return m_favourView; }
  // The favourites channel's page belongs to the favourites, which draw it
  // with the flow's cards: the shell hands the flow a maker for it.
  using PageMaker = std::function<QWidget*(QWidget* parent)>;
  static void setFavouritesPageMaker(PageMaker maker);
  FlowAutoScrollBridge* autoScroll() const { return m_autoScroll; }
  QWidget* foldToolsSheet() const { return m_foldToolsSheet; }
  bool isChannelHomeNavTimerActive() const;
  bool isRepertoireIndicatorTimerActive() const;
  bool isScrollStopTimerActive() const;
  // Seconds since 1970; tests replace it.
  void setClockForTesting(std::function<double()> clock) { m_clock = std::move(clock); }

 signals:
  // The lists, the paging or the modes changed: relayout.
  void contentChanged();
  // Only the number of built images grew or shrank.
  void visibleCountChanged();
  // An animated scroll to the top; a scroll to an offset (negative down).
  void scrollToTopRequested();
  void scrollToPositionRequested(double offset);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setVisibleCount(int count);
  void setTopBarHidden(bool hidden);
  void revealChrome();
  void postTopBarHidden(bool hidden);
  void postSidebarHidden(bool hidden);
  void applyPendingVisibleCount();
  void applyLoadResult(FlowFolderLoader::Result& result, int favourites);
  // Supersedes a running folder load: its result is dropped.
  quint64 startLoadGeneration();
  // Finds a channel's or HOME's folder (`FlowRoots::find`) on a worker; `then`
  // runs with it unless another load or choice came first. It counts as a
  // load until then.
  void findRoot(const QString& path, const std::optional<QByteArray>& bookmark,
                std::function<void(const std::optional<QString>& root, const std::optional<QByteArray>& fresh)> then);
  void applyRestoredScrollPosition(double position);
  void applyRestoredScrollPositionAfterLoad(double position);
  void memoryRestore();
  void switchRestore(const FlowRepertoireSwitchManager::State& record);
  void stopChannelAccess();
  void syncContentPage();
  void finishScrollRestore(double position);
  void resumePanelTimers();
  std::optional<QUuid> selectedChannelId() const;
  double now() const { return m_clock(); }

  // First member: made before the widgets that observe it.
  FlowModel m_model;
  FlowSortManager* m_sortManager;
  ChannelBar* m_channelBar = nullptr;
  FlowTopBar* m_topBar = nullptr;
  FlowScrollArea* m_scrollArea = nullptr;
  FlowColumnOverlay* m_overlay = nullptr;
  QWidget* m_column = nullptr;
  QStackedWidget* m_content = nullptr;
  FlowMapView* m_mapView = nullptr;
  QString m_mapViewRoot;
  QWidget* m_favourView = nullptr;
  FlowAutoScrollBridge* m_autoScroll = nullptr;
  QWidget* m_foldToolsSheet = nullptr;
  QTimer* m_channelHomeNavTimer;
  QTimer* m_repertoireIndicatorTimer;
  QTimer* m_cleanElapsedTimer;
  // The selection before the channel bar's last change of it.
  std::optional<ChannelItem> m_channelBeforeBarChange;
  QTimer* m_scrollStopDebounceTimer;
  QTimer* m_scrollToastHideTimer;
  std::function<double()> m_clock;
  bool m_restored = false;
  bool m_inLoad = false;
  bool m_applyPendingCountAfterLoad = false;
  quint64 m_loadGeneration = 0;   // the newest folder load asked for
  quint64 m_shownGeneration = 0;  // the one whose result is shown
  quint64 m_homeLoadGeneration = 0;  // a load of the home folder, which starts from empty lists
  quint64 m_flowGeneration = 0;      // the newest flow stream asked for (or flow mode left)
  std::shared_ptr<std::atomic<bool>> m_loadCancel;  // the newest load, until it starts
};

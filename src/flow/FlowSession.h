#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "flow/FlowModel.h"
#include "flow/FlowRecords.h"
#include "flow/FlowSortManager.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/ChannelItem.h"
#include "platform/CancelToken.h"

class QTimer;
struct Notification;
namespace FlowFolderLoader {
struct Result;
}

// The HOME tab's folder browser without its screen: it owns the flow's state
// (`FlowModel`) and every operation on it: folder loads and flow mode on the
// folder-load lane, paging and sorting, folder levels and the directory map's
// choices, channels and their folders, the restore when the flow is shown,
// the chrome's scroll rule, the repertoire slot keys and the layer clean-up.
// The screen (FlowView) paints the model and forwards input here.
class FlowSession : public QObject {
  Q_OBJECT
 public:
  explicit FlowSession(QObject* parent = nullptr);
  ~FlowSession() override;

  FlowModel& model() { return m_model; }
  const FlowModel& model() const { return m_model; }
  FlowSortManager& sortManager() { return m_sortManager; }
  const FlowSortManager& sortManager() const { return m_sortManager; }
  const QList<ImageItem>& shownList() const { return m_model.shownList(); }

  // --- Loading, paging, sorting, flow mode (FlowSessionLoading.cpp) ---
  void loadHomeDirectory();
  // Reads the folder on the folder-load lane; the lists change when the
  // result is back (a newer load drops an older one's result). Until then
  // the flow keeps showing what it showed.
  void loadDirectory(const QUrl& folder);
  bool isLoadingFolder() const { return m_loadGeneration != m_shownGeneration; }
  void reloadCurrentFolder();
  // The store refused a favourite made on a card: the file is not where the
  // card says (renamed, moved or gone with its folder, or a name that does not
  // decode) or the store failed. The flow reloads, to show what the disk holds.
  void favouriteRefused();
  void loadMoreIfNeeded(const QUrl& url);
  void loadMoreAfterWidthExpansion();
  // The shown list in the sort controls' order: the first page at once, the
  // order when the worker has read what it needs (labels, dates).
  void applySorting();
  void applyFlowModeSorting();
  // Every topic folder listed and every picture read, on the same lane.
  void enterFlowMode();
  void exitFlowMode();
  void refreshFlowModeIfActive();
  // A folder load's "FlowViewLoaded": the pending values of a restore.
  void handleFlowViewLoaded();
  // Applied once and cleared on the next turn; the sign is dropped.
  void setScrollToPosition(double offset);

  // --- Levels and the directory map (FlowSessionNavigation.cpp) ---
  QUrl rootURL() const;
  QString locationTitle() const;
  std::optional<QString> upButtonTitle() const;
  void goUpOneLevel();
  void openFolderCard(const QUrl& url);
  void openFolderFromMap(const QString& path, bool keepMapMode);
  void returnToFlowMap();
  QString flowModeBadge() const;
  // False while the favourites channel shows: the switch is not offered and
  // does nothing, so leaving the channel shows what was shown before it.
  bool offersFlowMapSwitch() const;
  void toggleFlowMapMode();
  // The folder the map shows: the current folder, else the root.
  std::optional<QString> mapRootPath() const;
  // The folder the flow shows (the map's root); none while the favourites
  // channel covers it.
  std::optional<QString> shownFolderPath() const;
  void selectMapDirectory(const QString& path);
  void openMapDirectory(const QString& path);
  // The channels read and the folder of the last visit (or of the last SPACE) opened.
  void restoreOnAppear();

  // --- Channels (FlowSessionChannels.cpp) ---
  void selectChannel(const ChannelItem& channel);
  // The channel bar's own change of the selection: the one left is remembered
  // for the choice that follows.
  void takeSelectionFromBar(const std::optional<ChannelItem>& channel);
  void loadChannelFolder(const QString& path, const QByteArray& bookmarkData);
  // A remembered sub-folder of a channel: the channel's own folder stays the
  // root (opened through its bookmark), the sub-folder is shown. One that
  // does not lie below that root shows the root when the channel was chosen
  // (`Outside::channelTop`); a restore shows the folder itself with HOME as
  // its root (`Outside::itself`: it was shown under HOME while the channel
  // was only selected). `opened` says whether the sub-folder is shown through
  // the channel (after a worker looked).
  enum class Outside { channelTop, itself };
  void openChannelSubfolder(const ChannelItem& channel, const QString& path, Outside outside,
                            std::function<void(bool opened)> opened = {});
  void loadChannels();
  void saveChannels();
  void updateChannelIcon(const ChannelItem& channel, const QString& emoji);
  void startChannelHomeNavCountdown(const QString& channelTitle);
  void tickChannelHomeNavCountdown();
  bool isChannelHomeNavTimerActive() const;
  void returnToChannelHome();
  void handleChannelBarSelection(const ChannelItem& channel);
  // Shows the favourites channel; chosen again while shown, leaves it.
  void openFavourChannel();
  void showEmojiSelection(const ChannelItem& channel, const QPointF& point);
  void selectEmoji(int index);
  void closeEmojiPanel();  // Escape
  void closeEmojiPanelFromBackground();
  void closeEmojiPanelFromButton();

  // --- Chrome on scroll (FlowSessionChrome.cpp) ---
  void handleNativeScrollOffset(double y);
  void handleScrollOffsetChange(double offset);
  void collapseChromeStep();
  void expandChromeStep();
  void scrollToTopAndReveal();
  void revealTopBarFromHover();
  void showScrollProgressToastBriefly();
  void hideScrollProgressToast();
  bool isScrollStopTimerActive() const;
  // Every timer stopped (the flow left the screen) and, when it is back, the
  // panels still shown get theirs again.
  void invalidateTimers();
  void resumePanelTimers();
  void handleSidebarManuallyToggled(const Notification& notification);
  void syncHomeDefaults();

  // --- Keys (FlowSessionKeys.cpp) ---
  void switchRepertoireTarget(int digit);
  void flashRepertoireNumberIndicator(qint64 position);
  bool isRepertoireIndicatorTimerActive() const;
  void handleSpacePress();
  void setAutoScrollRunning(bool running);
  void stopAutoScrollOnUserInteraction();

  // --- Fold-card layer clean-up (FlowSession.cpp) ---
  void startLayerStructureClean();
  void updateCleanElapsed();
  void finishLayerStructureClean();

  // Seconds since 1970; tests replace it.
  void setClockForTesting(std::function<double()> clock) { m_clock = std::move(clock); }

 signals:
  // The lists, the paging or the modes changed: relayout.
  void contentChanged();
  // Only the number of built images grew or shrank.
  void visibleCountChanged();
  // The folder or flow mode's stream was read anew from the disk (a load, not
  // a sort): a picture held for a name may be of a file replaced since.
  void listedAnew();
  // An animated scroll to the top; a scroll to an offset (negative down).
  void scrollToTopRequested();
  void scrollToPositionRequested(double offset);
  // The channel list or the selection was changed here: the bar redraws.
  void channelsReloaded();
  // Image files or folders of the folder shown, `path`, were left out of its lists
  // (names not valid UTF-8): `message` tells how many, why and what to do.
  // Once each time the folder is arrived at: a reload says nothing new.
  void leftOut(const QString& path, const QString& title, const QString& message);

 private:
  void setVisibleCount(int count);
  void setTopBarHidden(bool hidden);
  void revealChrome();
  void applyPendingVisibleCount();
  // `sortedBy`: the order the worker sorted the pictures in.
  void applyLoadResult(const QString& path, FlowFolderLoader::Result& result, int favourites,
                       FlowSortManager::Order sortedBy);
  void sortShownList(bool flowMode);
  void tellLeftOut(const QString& path, int count, int folders);
  // Supersedes a running folder load: its result is dropped.
  quint64 startLoadGeneration();
  // Finds a channel's or HOME's folder (`FlowRoots::find`) on a worker; `then`
  // runs with it unless another load or choice came first. The root it gets
  // has its access started (none: not found, or not readable). It counts as a
  // load until then.
  void findRoot(const QString& path, const std::optional<QByteArray>& bookmark,
                std::function<void(const std::optional<QString>& root, const std::optional<QByteArray>& fresh)> then);
  // Which of `paths` (remembered folders) still exists, asked on a worker;
  // `then` runs with the first that does unless another load or choice came
  // first. It counts as a load until then.
  void findExisting(const QStringList& paths, std::function<void(const std::optional<QString>& found)> then);
  void applyRestoredScrollPosition(double position);
  void applyRestoredScrollPositionAfterLoad(double position);
  void finishScrollRestore(double position);
  void memoryRestore();
  void switchRestore(const FlowRepertoireSwitchManager::State& record);
  // The channel bar's choice, back to the channel's remembered folder.
  void restoreChannelPosition(const ChannelItem& channel, const QString& path);
  // The restore's folder, once found still there.
  void switchRestoreFolder(const FlowRepertoireSwitchManager::State& record, const QString& path,
                           const std::optional<ChannelItem>& channel);
  void stopChannelAccess();
  std::optional<QUuid> selectedChannelId() const;
  double now() const { return m_clock(); }

  FlowModel m_model;
  FlowSortManager m_sortManager;
  QTimer* m_channelHomeNavTimer;
  QTimer* m_repertoireIndicatorTimer;
  QTimer* m_cleanElapsedTimer;
  QTimer* m_scrollStopDebounceTimer;
  QTimer* m_scrollToastHideTimer;
  std::function<double()> m_clock;
  // The selection before the channel bar's last change of it.
  std::optional<ChannelItem> m_channelBeforeBarChange;
  bool m_inLoad = false;
  bool m_applyPendingCountAfterLoad = false;
  quint64 m_loadGeneration = 0;      // the newest folder load asked for
  quint64 m_shownGeneration = 0;     // the one whose result is shown
  quint64 m_homeLoadGeneration = 0;  // a load of the home folder, which starts from empty lists
  quint64 m_flowGeneration = 0;      // the newest flow stream asked for (or flow mode left)
  quint64 m_sortGeneration = 0;      // the newest sort asked for, or list replaced
  std::optional<CancelToken> m_loadCancel;  // the newest load, until it starts
  // The folder whose left-out files were last told, and how many.
  QString m_leftOutToldPath;
  int m_leftOutToldCount = 0;
  int m_leftOutToldFolders = 0;
};

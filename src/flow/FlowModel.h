#pragma once
#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <initializer_list>
#include <optional>

#include "flow/FlowRecords.h"
#include "flow/channels/ChannelItem.h"
#include "platform/Observable.h"

// The HOME tab's folder browser state: the folder shown and its root, the
// channels, the loaded lists, the modes, the chrome and the overlays. The
// flow screen owns one and writes it; its widgets read it and redraw on
// changed(int(Field::x)), emitted on every write.
class FlowModel : public Observable {
  Q_OBJECT
 public:
  enum class Field {
    homePath = 1,
    homeBookmark,
    resolvedURL,
    selectedChannel,
    channels,
    topicFolders,
    propertyCards,
    currentFolderURL,
    imageItems,
    visibleCount,
    hasStartedAccess,
    isFlowMode,
    flowModeImageItems,
    isItemBarCollapsed,
    isSidebarCollapsed,
    isTopBarHidden,
    lastScrollOffsetY,
    hasInitialScrollOffset,
    scrollDeltaAccumulator,
    lastToggleTimestamp,
    showScrollProgressToast,
    isFlowMapMode,
    flowMapSelectedPath,
    enteredFromFlowMap,
    flowMapEntryPath,
    pendingScrollPosition,
    pendingVisibleCount,
    scrollToPosition,
    isFavourChannelActive,
    isAutoScrollRunning,
    showChannelHomeNav,
    channelHomeNavCountdown,
    channelHomeNavChannelTitle,
    channelHomeNavLastFolderName,
    shouldShowChannelHomeNavAfterLoad,
    showRepertoireNumberIndicator,
    repertoireNumberIndicator,
    showingEmojiSelection,
    channelToChangeEmoji,
    emojiPanelPosition,
    showingFoldTools,
    isCleaningLayerStructure,
    cleanedFolderCount,
    totalFoldersToCheck,
    cleanStartTime,
    cleanElapsedSeconds,
    loadError,
  };
  static int f(Field x) { return int(x); }

  explicit FlowModel(QObject* parent = nullptr);
  ~FlowModel() override;

  // The folder and its root.
  Published<QString> homePath{this, f(Field::homePath)};
  Published<std::optional<QByteArray>> homeBookmark{this, f(Field::homeBookmark)};
  Published<std::optional<QUrl>> resolvedURL{this, f(Field::resolvedURL)};
  Published<std::optional<ChannelItem>> selectedChannel{this, f(Field::selectedChannel)};
  Published<QList<ChannelItem>> channels{this, f(Field::channels)};
  // The loaded lists.
  Published<QList<TopicFolder>> topicFolders{this, f(Field::topicFolders)};
  Published<QList<PropertyCard>> propertyCards{this, f(Field::propertyCards)};
  Published<std::optional<QUrl>> currentFolderURL{this, f(Field::currentFolderURL)};
  Published<QList<ImageItem>> imageItems{this, f(Field::imageItems)};
  Published<int> visibleCount{this, f(Field::visibleCount), 0};
  Published<bool> hasStartedAccess{this, f(Field::hasStartedAccess), false};
  Published<bool> isFlowMode{this, f(Field::isFlowMode), false};
  Published<QList<ImageItem>> flowModeImageItems{this, f(Field::flowModeImageItems)};
  // Chrome on scroll.
  Published<bool> isItemBarCollapsed{this, f(Field::isItemBarCollapsed), false};
  Published<bool> isSidebarCollapsed{this, f(Field::isSidebarCollapsed), false};
  Published<bool> isTopBarHidden{this, f(Field::isTopBarHidden), false};
  Published<double> lastScrollOffsetY{this, f(Field::lastScrollOffsetY), 0};
  Published<bool> hasInitialScrollOffset{this, f(Field::hasInitialScrollOffset), false};
  Published<double> scrollDeltaAccumulator{this, f(Field::scrollDeltaAccumulator), 0};
  Published<double> lastToggleTimestamp{this, f(Field::lastToggleTimestamp), 0};
  Published<bool> showScrollProgressToast{this, f(Field::showScrollProgressToast), false};
  // Directory map mode.
  Published<bool> isFlowMapMode{this, f(Field::isFlowMapMode), false};
  Published<std::optional<QString>> flowMapSelectedPath{this, f(Field::flowMapSelectedPath)};
  Published<bool> enteredFromFlowMap{this, f(Field::enteredFromFlowMap), false};
  Published<std::optional<QString>> flowMapEntryPath{this, f(Field::flowMapEntryPath)};
  // A restore's values, waiting for the load.
  Published<std::optional<double>> pendingScrollPosition{this, f(Field::pendingScrollPosition)};
  Published<std::optional<int>> pendingVisibleCount{this, f(Field::pendingVisibleCount)};
  // Set by a restore; the scroll area moves there and it is cleared.
  Published<std::optional<double>> scrollToPosition{this, f(Field::scrollToPosition)};
  Published<bool> isFavourChannelActive{this, f(Field::isFavourChannelActive), false};
  Published<bool> isAutoScrollRunning{this, f(Field::isAutoScrollRunning), false};
  // Channel-home offer.
  Published<bool> showChannelHomeNav{this, f(Field::showChannelHomeNav), false};
  Published<int> channelHomeNavCountdown{this, f(Field::channelHomeNavCountdown), 0};
  Published<QString> channelHomeNavChannelTitle{this, f(Field::channelHomeNavChannelTitle)};
  Published<std::optional<QString>> channelHomeNavLastFolderName{this, f(Field::channelHomeNavLastFolderName)};
  Published<bool> shouldShowChannelHomeNavAfterLoad{this, f(Field::shouldShowChannelHomeNavAfterLoad), false};
  // Repertoire number badge.
  Published<bool> showRepertoireNumberIndicator{this, f(Field::showRepertoireNumberIndicator), false};
  Published<qint64> repertoireNumberIndicator{this, f(Field::repertoireNumberIndicator), 0};
  // Channel icon panel.
  Published<bool> showingEmojiSelection{this, f(Field::showingEmojiSelection), false};
  Published<std::optional<ChannelItem>> channelToChangeEmoji{this, f(Field::channelToChangeEmoji)};
  Published<QPointF> emojiPanelPosition{this, f(Field::emojiPanelPosition)};
  // Fold-card tools.
  Published<bool> showingFoldTools{this, f(Field::showingFoldTools), false};
  Published<bool> isCleaningLayerStructure{this, f(Field::isCleaningLayerStructure), false};
  Published<int> cleanedFolderCount{this, f(Field::cleanedFolderCount), 0};
  Published<int> totalFoldersToCheck{this, f(Field::totalFoldersToCheck), 0};
  Published<std::optional<double>> cleanStartTime{this, f(Field::cleanStartTime)};  // seconds since 1970
  Published<int> cleanElapsedSeconds{this, f(Field::cleanElapsedSeconds), 0};
  // The last folder load that failed, shown in place of the empty state.
  Published<QString> loadError{this, f(Field::loadError)};

  // Runs `fn` on the writes of `fields` only, in the same turn: the flow's
  // keys and clicks act on what the chrome shows right after a write.
  template <typename Fn>
  QMetaObject::Connection observe(QObject* receiver, std::initializer_list<Field> fields, Fn fn) const {
    QList<int> wanted;
    for (Field x : fields) wanted << f(x);
    return connect(this, &Observable::changed, receiver, [wanted, fn](int field) {
      if (wanted.contains(field)) fn();
    });
  }

  // The image list on screen: the flow-mode stream or the folder's images.
  const QList<ImageItem>& shownList() const { return isFlowMode ? flowModeImageItems.get() : imageItems.get(); }
};

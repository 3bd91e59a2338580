#include "flow/views/FlowView.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "flow/views/FlowAutoScroll.h"
#include "flow/views/FlowColumnOverlay.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/FlowSortManager.h"
#include "flow/views/FlowTopBar.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/channels/views/ChannelBar.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

FlowView::FlowView(QWidget* parent)
    : QWidget(parent),
      m_sortManager(new FlowSortManager(this)),
      m_scrollStopDebounceTimer(new QTimer(this)),
      m_scrollToastHideTimer(new QTimer(this)),
      m_clock([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }) {
  setObjectName(QStringLiteral("FlowView"));
  UserDefaults& defaults = UserDefaults::standard();
  m_model.homePath = defaults.string(QLatin1String(SettingsKeys::homeDirectoryPath));
  if (m_model.homePath->isNull()) m_model.homePath = QString();
  if (defaults.contains(QLatin1String(SettingsKeys::homeDirectoryBookmark)))
    m_model.homeBookmark = defaults.data(QLatin1String(SettingsKeys::homeDirectoryBookmark));

  m_scrollStopDebounceTimer->setSingleShot(true);
  m_scrollStopDebounceTimer->setInterval(120);
  connect(m_scrollStopDebounceTimer, &QTimer::timeout, this, &FlowView::showScrollProgressToastBriefly);
  m_channelHomeNavTimer = new QTimer(this);
  m_channelHomeNavTimer->setInterval(1000);
  connect(m_channelHomeNavTimer, &QTimer::timeout, this, &FlowView::tickChannelHomeNavCountdown);
  m_repertoireIndicatorTimer = new QTimer(this);
  m_repertoireIndicatorTimer->setSingleShot(true);
  m_repertoireIndicatorTimer->setInterval(3000);
  connect(m_repertoireIndicatorTimer, &QTimer::timeout, this, [this] {
    m_model.showRepertoireNumberIndicator = false;
  });
  m_cleanElapsedTimer = new QTimer(this);
  m_cleanElapsedTimer->setInterval(1000);
  connect(m_cleanElapsedTimer, &QTimer::timeout, this, &FlowView::updateCleanElapsed);
  m_scrollToastHideTimer->setSingleShot(true);
  m_scrollToastHideTimer->setInterval(750);
  connect(m_scrollToastHideTimer, &QTimer::timeout, this, &FlowView::hideScrollProgressToast);

  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setFocusPolicy(Qt::StrongFocus);

  ChannelBarCallbacks callbacks;
  callbacks.onChannelSelected = [this](const ChannelItem& channel) { handleChannelBarSelection(channel); };
  callbacks.onShowEmojiSelection = [this](const ChannelItem& channel, const QPointF& point) {
    showEmojiSelection(channel, point);
  };
  callbacks.onFavourChannelSelected = [this] { openFavourChannel(); };
  callbacks.onToggleCollapse = [this] { collapseChromeStep(); };
  callbacks.onDigitKeyPressed = [this](int digit) { switchRepertoireTarget(digit); };
  m_channelBar = new ChannelBar(
      Binding<std::optional<ChannelItem>>([this] { return m_model.selectedChannel.get(); },
                                          [this](const std::optional<ChannelItem>& c) {
                                            m_channelBeforeBarChange = m_model.selectedChannel.get();
                                            m_model.selectedChannel = c;
                                          }),
      Binding<QList<ChannelItem>>([this] { return m_model.channels.get(); },
                                  [this](const QList<ChannelItem>& l) { m_model.channels = l; }),
      callbacks, this);

  m_column = new QWidget(this);
  auto* columnLayout = new QVBoxLayout(m_column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  m_topBar = new FlowTopBar(*this, m_column);
  m_content = new QStackedWidget(m_column);
  m_scrollArea = new FlowScrollArea(*this, m_content);
  m_content->addWidget(m_scrollArea);
  columnLayout->addWidget(m_topBar);
  columnLayout->addWidget(m_content, 1);
  m_overlay = new FlowColumnOverlay(*this, m_column);
  m_scrollArea->installEventFilter(this);
  m_autoScroll = new FlowAutoScrollBridge(m_scrollArea, [this] { stopAutoScrollOnUserInteraction(); }, this);
  m_autoScroll->setPixelsPerSecond(240);
  m_autoScroll->setOwnKeyReceiver(this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_channelBar);
  layout->addWidget(m_column, 1);

  // A map on screen follows the folder the flow moves to (going up).
  connect(this, &FlowView::contentChanged, this, [this] {
    if (m_model.isFlowMapMode) syncContentPage();
  });
  using F = FlowModel::Field;
  m_model.observe(this, {F::isItemBarCollapsed, F::isTopBarHidden}, [this] {
    m_channelBar->setVisible(!m_model.isItemBarCollapsed);
    m_channelBar->setTopBarHidden(m_model.isTopBarHidden);
  });

  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(QStringLiteral("FlowSidebarManuallyToggled"), this,
                     [this](const Notification& n) { handleSidebarManuallyToggled(n); });
  center.addObserver(QStringLiteral("FlowViewLoaded"), this, [this](const Notification&) { handleFlowViewLoaded(); });
  connect(&defaults, &UserDefaults::changed, this, [this](const QString& key) {
    if (key == QLatin1String(SettingsKeys::homeDirectoryPath) ||
        key == QLatin1String(SettingsKeys::homeDirectoryBookmark))
      syncHomeDefaults();
  });
}

FlowView::~FlowView() {
  invalidateTimers();
  m_autoScroll->setRunning(false);  // ends its watch on the application's input
}

FoldCardSelectionManager& FlowView::foldCardSelectionManager() const { return FoldCardSelectionManager::shared(); }

void FlowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  resumePanelTimers();
  if (m_restored) return;
  m_restored = true;
  restoreOnAppear();
}

// A minimised window hides the flow spontaneously; it has not left, so its
// offer, badge and toast keep counting.
void FlowView::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) invalidateTimers();
  QWidget::hideEvent(event);
}

// A panel still on screen gets its timer back after a hide that stopped it.
void FlowView::resumePanelTimers() {
  if (m_model.showChannelHomeNav && !m_channelHomeNavTimer->isActive()) m_channelHomeNavTimer->start();
  if (m_model.showRepertoireNumberIndicator && !m_repertoireIndicatorTimer->isActive()) m_repertoireIndicatorTimer->start();
  if (m_model.showScrollProgressToast && !m_scrollToastHideTimer->isActive()) m_scrollToastHideTimer->start();
}

void FlowView::mousePressEvent(QMouseEvent* event) {
  focusFlow();
  QWidget::mousePressEvent(event);
}

void FlowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
}

// The flow column takes the keys; with the map or the favourites on screen
// the screen itself does.
void FlowView::focusFlow() {
  if (m_content->currentWidget() == m_scrollArea)
    m_scrollArea->setFocus(Qt::OtherFocusReason);
  else
    setFocus(Qt::OtherFocusReason);
}

// Applied once and cleared on the next turn; the sign is dropped. Without the
// scroll area on screen (the favourites channel) the target is dropped.
void FlowView::setScrollToPosition(double offset) {
  m_model.scrollToPosition = offset;
  const QString feature = QStringLiteral("flow-repertoire-switch");
  if (m_model.isFavourChannelActive) {
    FeatureLogManager::shared().log(feature, QStringLiteral("⚠️ ScrollToPositionHelper: scrollView 未找到"), true);
  } else {
    FeatureLogManager::shared().log(feature,
                                    QStringLiteral("📖 ScrollToPositionHelper: 恢复滚动位置 - 原始值: ") +
                                        decimalText(offset) + QStringLiteral(", 目标值: ") +
                                        decimalText(std::abs(offset)),
                                    true);
    emit scrollToPositionRequested(offset);
  }
  Dispatch::mainAsync([self = QPointer<FlowView>(this)] {
    if (self) self->m_model.scrollToPosition = std::nullopt;
  });
}

void FlowView::syncHomeDefaults() {
  UserDefaults& defaults = UserDefaults::standard();
  QString path = defaults.string(QLatin1String(SettingsKeys::homeDirectoryPath));
  if (path.isNull()) path = QString();
  const QString bookmarkKey = QLatin1String(SettingsKeys::homeDirectoryBookmark);
  const auto bookmark =
      defaults.contains(bookmarkKey) ? std::optional<QByteArray>(defaults.data(bookmarkKey)) : std::nullopt;
  if (path == m_model.homePath && bookmark == m_model.homeBookmark.get()) return;
  // One load for the change (the watched fields do not load again here).
  m_model.homePath = path;
  m_model.homeBookmark = bookmark;
  loadHomeDirectory();
}

void FlowView::handleSidebarManuallyToggled(const Notification& notification) {
  const QVariant visible = notification.userInfo.value(QStringLiteral("visible"));
  if (visible.typeId() != QMetaType::Bool) return;
  m_model.isSidebarCollapsed = !visible.toBool();
}

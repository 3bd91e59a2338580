/*
 * Builds the folder browser and connects its parts: a channel bar beside a column with the top
 * bar, the scroll area and an overlay. The shared state lives in this view's fields, which the
 * parts reach through a reference, bindings or callbacks. Changes go out as signals, with
 * chromeChanged telling the bars to read the collapse flags again. The home folder follows the
 * user defaults, and the first showing restores the earlier place.
 */
#include "flow/FlowView.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "flow/FlowColumnOverlay.h"
#include "flow/FlowScrollArea.h"
#include "flow/FlowSortManager.h"
#include "flow/FlowTopBar.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/channels/ChannelBar.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

// The order of construction matters, because the parts get a reference to a view that is still
// being built. m_clock gives seconds with a fraction, so 1500 ms reads as 1.5.
FlowView::FlowView(QWidget* parent)
    : QWidget(parent),
      m_sortManager(new FlowSortManager(this)),
      m_scrollStopDebounceTimer(new QTimer(this)),
      m_scrollToastHideTimer(new QTimer(this)),
      m_clock([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }) {
  setObjectName(QStringLiteral("FlowView"));
  UserDefaults& defaults = UserDefaults::standard();
  homePath = defaults.string(QStringLiteral("QEL_HomeDirectoryPath"));
  if (homePath.isNull()) homePath = QString();
  // Left without a value when the key is absent, so that a missing bookmark differs from a stored
  // one in syncHomeDefaults.
  if (defaults.contains(QStringLiteral("QEL_HomeDirectoryBookmark")))
    homeBookmark = defaults.data(QStringLiteral("QEL_HomeDirectoryBookmark"));

  // Starting a running QTimer begins its count again, so the toast shows only after 120 ms without
  // a new start.
  m_scrollStopDebounceTimer->setSingleShot(true);
  m_scrollStopDebounceTimer->setInterval(120);
  connect(m_scrollStopDebounceTimer, &QTimer::timeout, this, &FlowView::showScrollProgressToastBriefly);
  m_scrollToastHideTimer->setSingleShot(true);
  m_scrollToastHideTimer->setInterval(750);
  connect(m_scrollToastHideTimer, &QTimer::timeout, this, &FlowView::hideScrollProgressToast);

  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  setFocusPolicy(Qt::StrongFocus);

  ChannelBarCallbacks callbacks;
  callbacks.onChannelSelected = [this](const ChannelItem& channel) { selectChannel(channel); };
  callbacks.onToggleCollapse = [this] { collapseChromeStep(); };
  // The getters return copies and the setters write the view's own fields, so a change made
  // through a binding lands here.
  m_channelBar = new ChannelBar(
      Binding<std::optional<ChannelItem>>([this] { return selectedChannel; },
                                          [this](const std::optional<ChannelItem>& c) { selectedChannel = c; }),
      Binding<QList<ChannelItem>>([this] { return channels; }, [this](const QList<ChannelItem>& l) { channels = l; }),
      callbacks, this);

  m_column = new QWidget(this);
  auto* columnLayout = new QVBoxLayout(m_column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  // The top bar's constructor already calls refresh, so upButtonTitle and locationTitle must work
  // at this point, before m_scrollArea and m_overlay are set.
  m_topBar = new FlowTopBar(*this, m_column);
  m_scrollArea = new FlowScrollArea(*this, m_column);
  columnLayout->addWidget(m_topBar);
  columnLayout->addWidget(m_scrollArea, 1);
  // Not added to the layout, which therefore neither places nor sizes it. Being created last, it
  // stacks above the bar and the scroll area.
  m_overlay = new FlowColumnOverlay(*this, m_column);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_channelBar);
  layout->addWidget(m_column, 1);

  // Changing either flag does nothing to the bars by itself; the code that changes it must emit
  // chromeChanged afterwards.
  connect(this, &FlowView::chromeChanged, this, [this] {
    m_channelBar->setVisible(!isItemBarCollapsed);
    m_channelBar->setTopBarHidden(isTopBarHidden);
  });

  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(QStringLiteral("FlowSidebarManuallyToggled"), this,
                     [this](const Notification& n) { handleSidebarManuallyToggled(n); });
  center.addObserver(QStringLiteral("FlowViewLoaded"), this, [this](const Notification&) { handleFlowViewLoaded(); });
  connect(&defaults, &UserDefaults::changed, this, [this](const QString& key) {
    if (key == QLatin1String("QEL_HomeDirectoryPath") || key == QLatin1String("QEL_HomeDirectoryBookmark"))
      syncHomeDefaults();
  });
}

FlowView::~FlowView() { invalidateTimers(); }

FoldCardSelectionManager& FlowView::foldCardSelectionManager() const { return FoldCardSelectionManager::shared(); }

void FlowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_restored) return;
  // Set before restoring, so a show event that arrives during the restore cannot start a second
  // one. Later showings keep the state they find.
  m_restored = true;
  restoreOnAppear();
}

void FlowView::hideEvent(QHideEvent* event) {
  invalidateTimers();
  QWidget::hideEvent(event);
}

// Presses that child widgets ignore arrive here too, and they move the focus to the scroll area
// instead of this view.
void FlowView::mousePressEvent(QMouseEvent* event) {
  focusFlow();
  QWidget::mousePressEvent(event);
}

void FlowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
}

void FlowView::focusFlow() { m_scrollArea->setFocus(Qt::OtherFocusReason); }

// Only asks for the move; whoever is connected to the signal does the scrolling.
void FlowView::setScrollToPosition(double offset) { emit scrollToPositionRequested(offset); }

void FlowView::syncHomeDefaults() {
  UserDefaults& defaults = UserDefaults::standard();
  QString path = defaults.string(QStringLiteral("QEL_HomeDirectoryPath"));
  if (path.isNull()) path = QString();
  const QString bookmarkKey = QStringLiteral("QEL_HomeDirectoryBookmark");
  const auto bookmark =
      defaults.contains(bookmarkKey) ? std::optional<QByteArray>(defaults.data(bookmarkKey)) : std::nullopt;
  // Compares both values as a pair, so a notice that changes neither does not load the folder
  // again.
  if (path == homePath && bookmark == homeBookmark) return;
  // One load for the change (the watched fields do not load again here).
  homePath = path;
  homeBookmark = bookmark;
  loadHomeDirectory();
}

void FlowView::handleSidebarManuallyToggled(const Notification& notification) {
  const QVariant visible = notification.userInfo.value(QStringLiteral("visible"));
  // A missing entry is an invalid QVariant and stops here, as does a number or text: 1 or "true"
  // leaves the sidebar flag alone.
  if (visible.typeId() != QMetaType::Bool) return;
  isSidebarCollapsed = !visible.toBool();
  emit chromeChanged();
}

/*
 * Builds the window's content as a sidebar beside a detail column and keeps both in step with the
 * session. Session signals, flow notifications and window events change a few flags;
 * updateChrome() then works out from those flags and the rule table what is visible, and
 * layoutOverlays() places the widgets that no layout manages. rebuildDetail() replaces the whole
 * page for the selected tab. The session is started at the first show, not in the constructor, and
 * eventFilter() watches the window, the hover strip, the page and the resume prompt.
 */
#include "app/ContentView.h"

#include <QApplication>
#include <algorithm>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "account/LoginManager.h"
#include "core/FeatureLogManager.h"
#include "app/UnifiedQELModeView.h"
#include "services/files/PathUtils.h"
#include "state/QELModeState.h"
#include "browse/common/AppModeMemoryManager.h"
#include "browse/common/ModeSwitcherView.h"
#include "console/views/ConsoleView.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/views/FlowView.h"
#include "platform/BackgroundAnswers.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/views/RepertoireView.h"
#include "ui/ModalAlert.h"
#include "ui/PermissionDialogView.h"
#include "settings/views/SettingsView.h"
#include "tools/views/ImportView.h"

// Each row is for full screen, and only the qelMode row hides anything. A tab without a row, such
// as repertoire, and any tab in a normal window find no rule, which counts as nothing hidden.
const QList<ContentView::ChromeRule>& ContentView::windowChromeRules() {
  static const QList<ChromeRule> rules = {
      {NavigationItem::qelMode, true, true, true},       {NavigationItem::console, true, false, false},
      {NavigationItem::home, true, false, false},        {NavigationItem::import_item, true, false, false},
      {NavigationItem::settings, true, false, false},    {NavigationItem::rawPick, true, false, false},
      {NavigationItem::clean, true, false, false},
  };
  return rules;
}

namespace {
// The last tab and mode are kept by the shell's managers.
class ContentViewModeMemory : public WindowSession::Memory {
 public:
  AppMode restoreAppMode() override { return AppModeMemoryManager::shared().restoreAppMode(); }
  NavigationItem restoreSelectedTab() override { return AppModeMemoryManager::shared().restoreSelectedTab(); }
  void saveAppMode(AppMode mode) override { AppModeMemoryManager::shared().saveAppMode(mode); }
  void saveSelectedTab(NavigationItem tab) override { AppModeMemoryManager::shared().saveSelectedTab(tab); }
  void flowEntered() override { FlowViewMemoryManager::shared().clearAppLaunch(); }
};

WindowSession::Memory& contentViewModeMemory() {
  // One instance for the whole process, built at first use, so the reference given to the session
  // does not depend on the life of a view.
  static ContentViewModeMemory memory;
  return memory;
}
}  // namespace

ContentView::ContentView(LoginManager& loginManager, QWidget* parent)
    : QWidget(parent), m_loginManager(loginManager), m_session(new WindowSession(contentViewModeMemory(), this)) {
  setObjectName(QStringLiteral("contentView"));
  setAcceptDrops(true);

  m_mainRow = new QHBoxLayout(this);
  m_mainRow->setContentsMargins(0, 0, 0, 0);
  m_mainRow->setSpacing(0);

  m_detailColumn = new QWidget(this);
  auto* detailLayout = new QVBoxLayout(m_detailColumn);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  detailLayout->setSpacing(0);

  // The window toolbar: one sidebar button at the navigation placement.
  m_toolbar = new QWidget(m_detailColumn);
  m_toolbar->setObjectName(QStringLiteral("windowToolbar"));
  auto* toolbarLayout = new QHBoxLayout(m_toolbar);
  toolbarLayout->setContentsMargins(8, 4, 8, 4);
  m_sidebarButton = new QToolButton(m_toolbar);
  m_sidebarButton->setObjectName(QStringLiteral("sidebarToggle"));
  m_sidebarButton->setIcon(QIcon::fromTheme(QStringLiteral("view-left-pane"),
                                            style()->standardIcon(QStyle::SP_FileDialogListView)));
  m_sidebarButton->setToolTip(QStringLiteral("切换侧边栏"));
  m_sidebarButton->setAutoRaise(true);
  connect(m_sidebarButton, &QToolButton::clicked, this, [this] { toggleSidebar(); });
  toolbarLayout->addWidget(m_sidebarButton);
  toolbarLayout->addStretch();
  detailLayout->addWidget(m_toolbar);

  m_mainRow->addWidget(m_detailColumn, 1);

  // The floating sidebar's hover strip along the leading edge.
  m_floatingStrip = new QWidget(this);
  m_floatingStrip->setObjectName(QStringLiteral("floatingSidebarStrip"));
  m_floatingStrip->setAttribute(Qt::WA_Hover);
  m_floatingStrip->installEventFilter(this);
  m_floatingStrip->hide();

  // Window events, for the life of the view.
  auto& nc = NotificationCenter::defaultCenter();
  nc.addObserver(QStringLiteral("FlowTopBarHiddenChanged"), this,
                 [this](const Notification& n) { handleFlowTopBarHiddenChanged(n); });
  nc.addObserver(QStringLiteral("FlowSidebarHiddenChanged"), this,
                 [this](const Notification& n) { handleFlowSidebarHiddenChanged(n); });
  connect(&m_loginManager, &Observable::changed, this, [this](int) { rebuildSidebars(); });
  connect(m_session, &WindowSession::selectedTabChanged, this, &ContentView::followSelectedTab);
  connect(m_session, &WindowSession::appModeChanged, this, &ContentView::followAppMode);
  connect(m_session, &WindowSession::resumeChanged, this, [this] {
    updateResumePrompt();
    emit viewStateChanged();
  });
  connect(m_session, &WindowSession::resumePromptClosed, this, &ContentView::focusModePage);
  connect(m_session, &WindowSession::fullScreenWanted, this, &ContentView::followFullScreenWanted);
  connect(m_session, &WindowSession::repertoireItemRequested, this, &postOpenRepertoireItem);
  // A desktop without a file manager: the user learns why nothing opened.
  PathUtils::setFileManagerUnavailableHandler([](const QString& path) {
    // The handler captures nothing, so it does not depend on this view; the alert's parent is
    // looked up when it runs.
    ModalAlert alert;
    alert.style = ModalAlert::Style::warning;
    alert.title = QStringLiteral("无法打开文件管理器");
    alert.message = QStringLiteral("没有文件管理器响应，无法显示：\n") + path;
    alert.run(QApplication::activeWindow());
  });

  // The strip and toolbar must exist by now: rebuildDetail() ends in layoutOverlays(), which uses
  // the strip without a null check. updateChrome() comes last to apply the flags to what was just
  // built.
  rebuildSidebars();
  rebuildDetail();
  updateChrome();
}

ContentView::~ContentView() {
  // The factory and the observers hold lambdas that capture this view, so both are taken back
  // before it goes.
  ModeSwitcherView::setFactory({});
  NotificationCenter::defaultCenter().removeObservers(this);
}

// Changes the view's own flag and chrome, not the window's state. The early return keeps a binding
// that writes back the same value from causing another round of signals.
void ContentView::setIsFullScreen(bool on) {
  if (on == m_isFullScreen) return;
  m_isFullScreen = on;
  updateChrome();
  emit viewStateChanged();
}

void ContentView::setShowFloatingSidebar(bool on) {
  if (on == m_showFloatingSidebar) return;
  // Set before updateChrome(), which reads it. The return above also pairs each installed
  // application filter with one removal.
  m_showFloatingSidebar = on;
  // The bar shows under a still pointer, so Qt may never tell it the pointer
  // came in, nor that it jumped away: while it is up every pointer event of
  // the window is looked at.
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
  updateChrome();
  emit viewStateChanged();
}

bool ContentView::pointerLeftFloatingSidebar(QObject* watched, QEvent* event) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  // The application filter delivers events of every object, so those that are not widgets of this
  // window are dropped first. With no bar on screen there is nothing to leave.
  if (!widget || widget->window() != window() || !m_floatingSidebar || !m_floatingSidebar->isVisible()) return false;
  switch (event->type()) {
    case QEvent::Leave:
      // Only the window itself is left when the pointer leaves the window.
      return widget == window();
    case QEvent::MouseMove:
    case QEvent::Enter: {
      // Mouse and enter events are both QSinglePointEvents. The global position is used because
      // the event may belong to any child, each with its own coordinates. The bar is 250 wide from
      // the left edge, so x = 249 is still inside it and x = 250 has left.
      const QPoint at = static_cast<QSinglePointEvent*>(event)->globalPosition().toPoint();
      return !m_floatingSidebar->rect().contains(m_floatingSidebar->mapFromGlobal(at)) &&
             !m_floatingStrip->rect().contains(m_floatingStrip->mapFromGlobal(at));
    }
    default:
      return false;
  }
}

// MARK: chrome

std::optional<ContentView::ChromeRule> ContentView::chromeRule() const {
  for (const ChromeRule& rule : windowChromeRules())
    if (rule.tab == selectedTab() && rule.fullScreen == m_isFullScreen) return rule;
  return std::nullopt;
}

bool ContentView::usesFloatingSidebar() const {
  const auto rule = chromeRule();
  // The floating bar stands in for the fixed one, so it is used only where the rule takes the
  // fixed one away.
  return selectedTab() == NavigationItem::qelMode && m_isFullScreen && rule && rule->hidesSidebar;
}

bool ContentView::sidebarShown() const {
  // The flag has the first word: a rule can hide a sidebar that is wanted, but never bring back
  // one that was put away.
  if (!m_isSidebarVisible) return false;
  const auto rule = chromeRule();
  return !(m_isFullScreen && rule && rule->hidesSidebar);
}

bool ContentView::toolbarItemsShown() const {
  const auto rule = chromeRule();
  return !(m_isFullScreen && rule && rule->hidesToolbarItems);
}

void ContentView::updateChrome() {
  if (m_sidebar) m_sidebar->setVisible(sidebarShown());
  m_sidebarButton->setVisible(toolbarItemsShown());
  // Two separate reasons can hide the toolbar: the full-screen rule, or the flow's request held in
  // m_isWindowToolbarHidden. Either is enough.
  m_toolbar->setVisible(toolbarItemsShown() && !m_isWindowToolbarHidden);
  const bool floating = usesFloatingSidebar();
  m_floatingStrip->setVisible(floating);
  // The flag alone does not show the bar; tab and full screen must call for it too. It is built
  // when first needed and afterwards only shown and hidden.
  if (floating && m_showFloatingSidebar) {
    if (!m_floatingSidebar) {
      m_floatingSidebar = buildSidebar(true);
      m_floatingSidebar->setParent(this);
    }
    // setParent() leaves a widget hidden, so show() is needed even for a bar that was just built.
    m_floatingSidebar->show();
    m_floatingSidebar->raise();
  } else if (m_floatingSidebar) {
    m_floatingSidebar->hide();
  }
  layoutOverlays();
}

// Each raise() puts its widget on top of the ones before, so the order here is the stacking order:
// strip, floating sidebar, profile overlay. A new overlay has to take its place in that order.
void ContentView::layoutOverlays() {
  m_floatingStrip->setGeometry(0, 0, 6, height());
  m_floatingStrip->raise();
  if (m_floatingSidebar) m_floatingSidebar->setGeometry(0, 0, 250, height());
  if (m_floatingSidebar && m_floatingSidebar->isVisible()) m_floatingSidebar->raise();
  if (m_profileOverlay) {
    m_profileOverlay->setGeometry(rect());
    m_profileOverlay->raise();
  }
  if (m_resumePrompt && m_detailView) {
    m_resumePrompt->adjustSize();
    const QSize s = m_resumePrompt->sizeHint();
    // The prompt is a child of the page, so these are the page's coordinates. A prompt of 400 by
    // 200 in a page of 900 by 600 lands at (250, 200).
    m_resumePrompt->setGeometry((m_detailView->width() - s.width()) / 2, (m_detailView->height() - s.height()) / 2,
                                s.width(), s.height());
    m_resumePrompt->raise();
  }
}

void ContentView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutOverlays();
}

void ContentView::rebuildDetail() {
  auto* layout = static_cast<QVBoxLayout*>(m_detailColumn->layout());
  if (m_detailView) {
    layout->removeWidget(m_detailView);
    // Hidden at once: a page with gaps (SETTINGS) would show the old one
    // through them. Deleted from the main queue: a deleteLater() asked for
    // while the window is first shown, before the application's loop
    // starts, would wait for that loop to end.
    m_detailView->hide();
    Background::onMain(m_detailView, [old = m_detailView] { old->deleteLater(); });
  }
  // These all live inside the old page. Dropped here, they make updateResumePrompt() build a new
  // prompt in the new page instead of showing one in a page that is about to be deleted.
  m_modeHost = nullptr;
  m_resumePrompt = nullptr;
  m_resumeCountdownLabel = nullptr;
  m_resumePathLabel = nullptr;
  QWidget* view = nullptr;
  switch (selectedTab()) {
    case NavigationItem::console:
      // The binding asks the session at each read, so the page sees the current tab and not the
      // one it was built with.
      view = new ConsoleView(Binding<NavigationItem>([this] { return selectedTab(); },
                                                     [this](const NavigationItem& t) { setSelectedTab(t); }));
      break;
    case NavigationItem::home:
      view = new FlowView();
      break;
    case NavigationItem::qelMode: {
      auto* page = new QWidget();
      auto* pageLayout = new QVBoxLayout(page);
      pageLayout->setContentsMargins(0, 0, 0, 0);
      // Passed by value into the factory below, which is kept long after this block has ended.
      const Binding<bool> fullScreen([this] { return m_isFullScreen; }, [this](const bool& v) { setIsFullScreen(v); });
      // Every mode page puts a switcher made here in its corner (the host
      // does it for each page it shows), so no mode is a dead end.
      ModeSwitcherView::setFactory([this, fullScreen](QWidget* parent) {
        return new ModeSwitcherView(
            sharedQELState(),
            Binding<AppMode>([this] { return currentAppMode(); }, [this](const AppMode& m) { setCurrentAppMode(m); }),
            fullScreen, [this](AppMode m) { m_session->changeMode(m); }, parent);
      });
      // Built after the factory is set, because the host already needs it for the first page it
      // shows.
      m_modeHost = new UnifiedQELModeView(currentAppMode(), fullScreen, sharedQELState(), page);
      pageLayout->addWidget(m_modeHost);
      // Every browse mode answers folder-access requests through this sheet.
      PermissionDialogView::mount(m_modeHost);
      view = page;
      break;
    }
    case NavigationItem::import_item:
    case NavigationItem::rawPick:
    case NavigationItem::clean:
      view = new ImportView(ImportView::ImportSection::storage);
      break;
    case NavigationItem::repertoire:
      view = new RepertoireView();
      break;
    case NavigationItem::settings:
      view = new SettingsView(SettingsView::SettingsSection::about);
      break;
  }
  // There is no default case, so a tab added to NavigationItem needs its own case above; until one
  // is chosen, view is null.
  view->setObjectName(QStringLiteral("detailView"));
  view->setMinimumSize(0, 0);
  // Must be set before updateResumePrompt(), which makes the prompt a child of this page, and
  // before the filter is of use, since eventFilter() compares against it to centre the prompt
  // again on a resize.
  m_detailView = view;
  layout->addWidget(view, 1);
  if (selectedTab() == NavigationItem::qelMode) updateResumePrompt();
  view->installEventFilter(this);
  layoutOverlays();
}

// The flow hides the toolbar and the sidebar for its own reading; another
// tab gets them back, or it would have no way back to HOME.
void ContentView::releaseFlowChrome() {
  m_isWindowToolbarHidden = false;
  // Only a sidebar that the flow hid comes back; one put away with the button stays away. This
  // changes flags only, so the caller has to run updateChrome() for it to show.
  if (m_sidebarHiddenByFlow) m_isSidebarVisible = true;
  m_sidebarHiddenByFlow = false;
}

void ContentView::toggleSidebar() {
  // The button overrides the flow: with the mark cleared, releaseFlowChrome() no longer undoes the
  // user's choice.
  m_sidebarHiddenByFlow = false;
  m_isSidebarVisible = !m_isSidebarVisible;
  updateChrome();
  if (selectedTab() == NavigationItem::home)
    NotificationCenter::defaultCenter().post(QStringLiteral("FlowSidebarManuallyToggled"), QVariant(),
                                             {{QStringLiteral("visible"), m_isSidebarVisible}});
  emit viewStateChanged();
}

void ContentView::handleDidEnterFullScreen() {
  // Set before the rule is looked up: chromeRule() matches on this flag and would find no row
  // otherwise.
  m_isFullScreen = true;
  const auto rule = chromeRule();
  if (rule && rule->hidesSidebar) m_isSidebarVisible = false;
  updateChrome();
  emit viewStateChanged();
}

void ContentView::handleDidExitFullScreen() {
  m_isFullScreen = false;
  updateChrome();
  emit viewStateChanged();
}

namespace {
std::optional<bool> hiddenValue(const Notification& n) {
  const QVariant v = n.userInfo.value(QStringLiteral("hidden"));
  // A missing key gives an invalid QVariant, whose toBool() is false and would read as a request
  // to show. Anything but a real bool is therefore no request at all.
  if (v.typeId() != QMetaType::Bool) return std::nullopt;
  return v.toBool();
}
}  // namespace

void ContentView::handleFlowTopBarHiddenChanged(const Notification& n) {
  // A flow page that was replaced lives on until its deferred deletion and could still post; away
  // from HOME its wishes must not touch the chrome.
  if (selectedTab() != NavigationItem::home) return;
  const auto hidden = hiddenValue(n);
  if (!hidden) return;
  m_isWindowToolbarHidden = *hidden;
  updateChrome();
  emit viewStateChanged();
}

void ContentView::handleFlowSidebarHiddenChanged(const Notification& n) {
  if (selectedTab() != NavigationItem::home) return;
  const auto hidden = hiddenValue(n);
  if (!hidden) return;
  m_isSidebarVisible = !*hidden;
  // Remembers who hid the sidebar. With hidden = true the sidebar goes and the mark is set; with
  // hidden = false it returns and the mark is cleared.
  m_sidebarHiddenByFlow = *hidden;
  updateChrome();
  emit viewStateChanged();
}

// MARK: events

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  // The top-level window is looked up at show time, as the view may have been given a new parent
  // since. The filter then moves from the old window to the new one.
  if (top != m_watchedWindow) {
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    top->installEventFilter(this);
    // The starting point for the comparison in eventFilter(), so that only a later change counts
    // as entering or leaving full screen.
    m_windowWasFullScreen = top->isFullScreen();
  }
  // Show events come again after each hide, but the session must start only once.
  if (!m_appeared) {
    m_appeared = true;
    m_session->start();
    loadHomeEntry();
  }
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange) {
    // WindowStateChange also comes for minimising and maximising, so the state is compared with
    // the last one seen. This also absorbs an event that arrives twice, through the application's
    // filter and the window's own.
    const bool full = m_watchedWindow->isFullScreen();
    if (full != m_windowWasFullScreen) {
      m_windowWasFullScreen = full;
      if (full)
        handleDidEnterFullScreen();
      else
        handleDidExitFullScreen();
    }
  } else if (watched == m_floatingStrip && event->type() == QEvent::Enter) {
    // The strip is visible only while usesFloatingSidebar() holds, so the bar cannot be called up
    // elsewhere. This test stands before the one for leaving, so entering the strip never closes
    // the bar.
    setShowFloatingSidebar(true);
  } else if (m_showFloatingSidebar && pointerLeftFloatingSidebar(watched, event)) {
    setShowFloatingSidebar(false);
  } else if (watched == m_detailView && event->type() == QEvent::Resize) {
    layoutOverlays();
  } else if (watched == m_resumePrompt && event->type() == QEvent::Paint) {
    // Runs at every repaint of the prompt, not just the first, so resumePromptSeen() has to bear
    // repeated calls.
    m_session->resumePromptSeen();
  }
  // The filter only watches: events go on to their receivers, which matters most while it sits on
  // the whole application.
  return QWidget::eventFilter(watched, event);
}

bool ContentView::isBundleUrl(const QUrl& url) {
  return url.isLocalFile() && KelvraBundleManager::hasBundleName(url.toLocalFile());
}

// Only bundles are opened by dropping; photos dropped by mistake are left
// alone instead of raising one alert each. A drag is answered by the name
// alone; the opener reads the disk and says when it is no bundle.
void ContentView::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // One bundle among the dragged files is enough to accept; dropEvent() sorts out the rest.
  if (std::any_of(urls.begin(), urls.end(), isBundleUrl)) event->acceptProposedAction();
}

void ContentView::dropEvent(QDropEvent* event) {
  // Without a handler the drop is not accepted. With one, two bundles and a photo mean two calls,
  // and the photo is skipped.
  if (!m_openUrl) return;
  bool opened = false;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!isBundleUrl(url)) continue;
    m_openUrl(url);
    opened = true;
  }
  if (opened) event->acceptProposedAction();
}

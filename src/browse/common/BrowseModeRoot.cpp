#include "browse/common/BrowseModeRoot.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPaintEvent>

#include "app/state/QELModeState.h"
#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "hotkeys/ActionTable.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "ui/SystemColors.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileSystemService.h"
#include "services/images/BrowseAreaLoadingService.h"
#include "services/navigation/CurrentDirectory.h"
#include "services/navigation/FolderSession.h"
#include "ui/LabelErrorAlert.h"
#include "ui/WindowManagementService.h"

namespace {
using F = QELModeState::Field;
}

BrowseSession::Rules BrowseModeRoot::sessionRules(AppMode mode, const QString& name, const Rules& rules) {
  BrowseSession::Rules out;
  out.layout = BrowseSession::layoutFor(mode);
  out.savesEachSelection = rules.savesEachSelection;
  out.savesProfessionalStyle = rules.savesProfessionalStyle;
  out.name = name;
  out.labels.onBookmarkFailure = rules.onBookmarkFailure;
  if (rules.prefixesTagLines) out.labels.tagLogPrefix = name + QStringLiteral(" - ");
  out.labels.traceCaller = name;
  return out;
}

BrowseModeRoot::BrowseModeRoot(Binding<bool> isFullScreen, QELModeState& state, const QString& name, AppMode mode,
                               Rules rules, QWidget* parent)
    : QWidget(parent),
      m_isFullScreen(std::move(isFullScreen)),
      m_state(state),
      m_name(name),
      m_mode(mode),
      m_rules(std::move(rules)),
      m_session(new BrowseSession(state, sessionRules(mode, name, m_rules), this)) {
  connect(m_session, &BrowseSession::labelRefused, this,
          [this](const QString& error) { LabelErrorAlert::show(this, error); });
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&state, &Observable::changed, this, [this](int field) {
    if (F(field) == F::availableBrowseWidth || F(field) == F::windowWidth) splitMiddleRow();
  });
}

BrowseModeRoot::~BrowseModeRoot() {
  if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
}

void BrowseModeRoot::log(const QString& text) const { Log::line(m_name + QStringLiteral(" - ") + text); }

std::function<void(int)> BrowseModeRoot::imageSelectAction() {
  QPointer<BrowseModeRoot> self(this);
  return [self](int index) {
    if (self) self->handleImageSelection(index);
  };
}

void BrowseModeRoot::setPanes(QWidget* preview, QWidget* browse) {
  m_previewPane = preview;
  m_browsePane = browse;
  // Only the root takes the keyboard, so its keys always reach it.
  for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
}

void BrowseModeRoot::layOutPreviewBesideColumn(QWidget* preview, QWidget* toolbar, QWidget* browse,
                                               QWidget* statusBar) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(preview, 0);
  auto* column = new QVBoxLayout();
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar);
  column->addWidget(browse, 1);
  column->addWidget(statusBar);
  row->addLayout(column, 1);
  setPanes(preview, browse);
  setTopBar(toolbar);
}

void BrowseModeRoot::runOnMainQueue(std::function<void()> action) {
  QPointer<BrowseModeRoot> self(this);
  Dispatch::mainAsync([self, action = std::move(action)] {
    if (self && action) action();
  });
}

// MARK: window

void BrowseModeRoot::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), SystemColors::controlBackground());
}

void BrowseModeRoot::splitMiddleRow() {
  // The browse column gets the width its column count was derived from; the
  // preview the rest, never under its minimum. Where the page is narrower
  // than both (the roll needs six frames), the preview gives way, so the
  // columns never overlap or run past the page.
  if (!m_previewPane) return;
  const int browse = int(m_state.availableBrowseWidth);
  int preview = std::max(400, width() - browse);
  if (m_browsePane) {
    const int least = m_browsePane->minimumWidth() > 0 ? m_browsePane->minimumWidth()
                                                        : m_browsePane->minimumSizeHint().width();
    preview = std::min(preview, width() - least);
  }
  m_previewPane->setFixedWidth(std::max(m_previewPane->minimumSizeHint().width(), preview));
}

void BrowseModeRoot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  WindowManagementService::updateLayout(QSizeF(size()), m_state);
  splitMiddleRow();
}

void BrowseModeRoot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  restorePermissionState();
  WindowManagementService::updateLayout(QSizeF(size()), m_state);
  splitMiddleRow();
  QWidget* top = window();
  if (top != this && top != m_watchedWindow) {
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    m_wasFullScreen = top->isFullScreen();
    top->installEventFilter(this);
  }
  setFocus();
}

bool BrowseModeRoot::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange) {
    const bool full = m_watchedWindow->isFullScreen();
    if (full != m_wasFullScreen) {
      m_wasFullScreen = full;
      runOnMainQueue([this, full] {
        m_isFullScreen.set(full);
        fullScreenChanged();
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

// MARK: selection

bool BrowseModeRoot::selectPreviousImage() { return m_session->move(BrowseSession::Move::previous, Culling::When::now); }
bool BrowseModeRoot::selectNextImage() { return m_session->move(BrowseSession::Move::next, Culling::When::now); }
bool BrowseModeRoot::selectImageAbove() { return m_session->move(BrowseSession::Move::up, Culling::When::now); }
bool BrowseModeRoot::selectImageBelow() { return m_session->move(BrowseSession::Move::down, Culling::When::now); }

void BrowseModeRoot::handleImageSelection(int index) {
  if (logsSelection()) Log::line(QStringLiteral("🎯 ") + m_name + QStringLiteral(" - 收到图像选择事件，索引: %1").arg(index));
  runOnMainQueue([this, index] { updateSelection(index); });
}

void BrowseModeRoot::updateSelection(int index) {
  const bool logs = logsSelection();
  if (logs) Log::line(QStringLiteral("🔄 ") + m_name + QStringLiteral(" - 开始更新选中状态，索引: %1").arg(index));
  m_session->select(index);
  if (logs) Log::line(QStringLiteral("✅ ") + m_name + QStringLiteral(" - 选中状态更新完成，索引: %1").arg(index));
}

bool BrowseModeRoot::handleKey(QKeyEvent* event) {
  const auto action = ActionTable::action(m_mode, event);
  if (!action) return false;
  // Queued: the key counts as handled whatever the action then finds.
  const HotkeyAction a = *action;
  runOnMainQueue([this, a] { perform(a); });
  event->accept();
  return true;
}

void BrowseModeRoot::keyPressEvent(QKeyEvent* event) {
  if (!handleKey(event)) QWidget::keyPressEvent(event);
}

HotkeyDispatcher& BrowseModeRoot::dispatcher() const {
  return m_dispatcher ? *m_dispatcher : HotkeyDispatcher::shared();
}

void BrowseModeRoot::perform(HotkeyAction action) {
  dispatcher().dispatch(action, m_mode, *m_session, [] { WindowManagementService::toggleFullScreen(); });
}

// MARK: labels

void BrowseModeRoot::toggleColorLabel(ImageAnnotation::Color color) { m_session->toggleLabel(color); }

void BrowseModeRoot::refreshFileTags(const QString& fileName) {
  Culling::refreshFileTags(m_state, fileName, m_rules.prefixesTagLines ? m_name + QStringLiteral(" - ") : QString());
}

// MARK: folder

void BrowseModeRoot::handleFolderSelection(const QUrl& url) {
  FolderSession::choose(m_state, url, m_name);
  // The setters above apply their changes on the main queue: the save and the
  // load queued after them see the new folder.
  runOnMainQueue([this] {
    saveState();
    loadChosenFolder();
  });
}

std::optional<QString> BrowseModeRoot::startFolderLoad() {
  const auto path = m_state.originalFolderPath.get();
  if (!path) {
    log(QStringLiteral("没有选择文件夹路径"));
    m_state.clearImageData(true);
    m_state.isLoadingImages = false;
    return std::nullopt;
  }
  log(QStringLiteral("开始加载文件夹: ") + *path);
  return path;
}

void BrowseModeRoot::loadFolderInBackground() {
  const auto path = startFolderLoad();
  if (!path) return;
  QELModeState& s = state();
  s.isLoadingImages = true;
  s.selectedImageIndex = std::nullopt;
  // A later folder choice makes this listing stale (finishFolderLoad
  // compares the paths).
  QPointer<BrowseModeRoot> self(this);
  const QString folder = *path;
  BrowseAreaLoadingService::listFolderAsync(folder, s.folderBookmarkData.get(), this,
                                            [self, folder](const QStringList& names) {
                                              if (self) self->finishFolderLoad(folder, names);
                                            });
}

void BrowseModeRoot::finishFolderLoad(const QString& path, const QStringList& names) {
  QELModeState& s = m_state;
  const auto selection = FolderSession::install(s, path, names);
  if (!selection) {
    log(QStringLiteral("文件夹路径已改变，取消加载"));
    return;
  }
  if (*selection == FolderSession::Selection::first)
    log(QStringLiteral("选择第一张图像作为预览: ") + names.first());
  else if (*selection == FolderSession::Selection::kept)
    log(QStringLiteral("保持当前选中的图像索引: %1").arg(*s.selectedImageIndex.get()));
  if (*selection != FolderSession::Selection::none && m_rules.savesEachSelection) saveState();
  log(QStringLiteral("成功加载 %1 张图像").arg(names.size()));
  loadFileTags();
  s.isLoadingImages = false;
}

void BrowseModeRoot::loadFileTags() {
  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::folderPath;
  options.when = Culling::When::queued;
  options.context = this;
  options.doneLogCaller = m_name;
  Culling::readAllTags(m_state, options);
}

void BrowseModeRoot::copyFolderPath() {
  if (const auto& path = m_state.originalFolderPath.get()) PathUtils::copyPathToPasteboard(*path);
}

void BrowseModeRoot::openFolderPath() {
  const auto path = m_state.originalFolderPath.get();
  if (!path) return;
  if (const auto name = m_state.selectedImageFileName())
    PathUtils::revealInFinder(*path, *name);
  else
    PathUtils::openInFinder(*path);
}

// MARK: permissions and persistence

void BrowseModeRoot::saveState() { m_session->saveState(); }

void BrowseModeRoot::restorePermissionState() {
  if (UserDefaults::standard().boolValue(QLatin1String(SettingsKeys::hasRequestedPermissions))) {
    m_state.hasRequestedPermissions = true;
    log(QStringLiteral("从 UserDefaults 恢复权限状态: 已请求"));
  } else if (!m_state.hasRequestedPermissions) {
    checkFileAccessPermission();
  }
  if (m_rules.readyFeature.isEmpty())
    log(QStringLiteral("初始化完成，使用共享状态"));
  else
    FeatureLogManager::shared().log(m_rules.readyFeature, QStringLiteral("初始化完成，使用共享状态"));
}

void BrowseModeRoot::checkFileAccessPermission() {
  log(QStringLiteral("检查文件访问权限..."));
  if (!PathUtils::checkFolderAccess()) m_state.showingPermissionAlert = true;
  m_state.hasRequestedPermissions = true;
  UserDefaults::standard().set(QLatin1String(SettingsKeys::hasRequestedPermissions), true);
}

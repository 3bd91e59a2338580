#include "browse/mode1/QELMode1View.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "core/FeatureLogManager.h"
#include "services/navigation/FolderNavigationUtils.h"
#include "ui/WindowManagementService.h"
#include "app/state/QELModeState.h"
#include "hotkeys/ActionTable.h"
#include "ui/LabelErrorAlert.h"
#include "ui/SystemColors.h"
#include "browse/mode1/BrowseAreaView1.h"
#include "browse/mode1/PreviewAreaView1.h"
#include "browse/mode1/StatusBarView1.h"
#include "browse/mode1/ToolbarView1.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/files/FileSystemService.h"
#include "services/images/BrowseAreaLoadingService.h"
#include "services/culling/CullingOperations.h"
#include "services/navigation/CurrentDirectory.h"
#include "services/navigation/FolderSession.h"

namespace {
using F = QELModeState::Field;
void log(const QString& s) { Log::line(s); }
}  // namespace

QELMode1View::QELMode1View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : QWidget(parent), m_isFullScreen(std::move(isFullScreen)), m_state(state) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  QPointer<QELMode1View> self(this);
  m_toolbar = new ToolbarView1(state, m_isFullScreen,
                               [self](const QUrl& url) {
                                 if (self) self->handleFolderSelection(url);
                               },
                               this);
  layout->addWidget(m_toolbar);

  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  m_preview = new PreviewAreaView1(state, this);
  middle->addWidget(m_preview, 0);
  m_browse = new BrowseAreaView1(
      state,
      [self](int index) {
        if (self) self->selectImage(index);
      },
      this);
  middle->addWidget(m_browse, 1);
  layout->addLayout(middle, 1);

  m_statusBar = new StatusBarView1(
      state,
      [self] {
        if (self) self->withOriginalFolderPath([](const QString& p) { PathUtils::copyPathToPasteboard(p); });
      },
      [self] {
        if (self) self->withOriginalFolderPath([](const QString& p) { PathUtils::openInFinder(p); });
      },
      this);
  layout->addWidget(m_statusBar);

  // Nothing but the root takes the keyboard, so the fixed keys always reach it.
  for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);

  connect(&state, &Observable::changed, this, [this](int field) {
    if (F(field) == F::availableBrowseWidth || F(field) == F::windowWidth) splitMiddleRow();
  });
}

QELMode1View::~QELMode1View() {
  if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
}

// MARK: layout and window

void QELMode1View::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), SystemColors::controlBackground());
}

void QELMode1View::layoutProbe() { WindowManagementService::updateLayout(QSizeF(size()), m_state); }

void QELMode1View::splitMiddleRow() {
  // The grid gets the browse width its column count was derived from; the
  // preview the rest (never under its minimum).
  const int w = width();
  const int browse = int(m_state.availableBrowseWidth);
  m_preview->setFixedWidth(std::max(m_preview->minimumSizeHint().width(), std::max(400, w - browse)));
}

void QELMode1View::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutProbe();
  splitMiddleRow();
}

void QELMode1View::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  restorePermissionState();
  layoutProbe();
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

bool QELMode1View::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange) {
    const bool full = m_watchedWindow->isFullScreen();
    if (full != m_wasFullScreen) {
      m_wasFullScreen = full;
      QPointer<QELMode1View> self(this);
      runOnMainQueue(this, [self, full] {
        if (!self) return;
        self->m_isFullScreen.set(full);
        self->m_toolbar->refreshFullScreen();
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

// MARK: helpers shared with the other browse modes

void QELMode1View::runOnMainQueue(const QObject* context, std::function<void()> action) {
  QPointer<const QObject> guard(context);
  Dispatch::mainAsync([guard, action = std::move(action)] {
    if (guard && action) action();
  });
}

bool QELMode1View::handleKeyOnMainQueue(const QObject* context, std::function<void()> action) {
  runOnMainQueue(context, std::move(action));
  return true;
}

void QELMode1View::startMainActorTask(const QObject* context, std::function<void()> action) {
  runOnMainQueue(context, std::move(action));
}

void QELMode1View::navigateToNextFolder(QELModeState& state) {
  FolderNavigationUtils::navigate(FolderNavigationDirection::next, state);
}

void QELMode1View::navigateToPreviousFolder(QELModeState& state) {
  FolderNavigationUtils::navigate(FolderNavigationDirection::previous, state);
}

// MARK: keys

void QELMode1View::keyPressEvent(QKeyEvent* event) {
  const auto action = ActionTable::action(AppMode::classic, event);
  if (!action) {
    QWidget::keyPressEvent(event);
    return;
  }
  QPointer<QELMode1View> self(this);
  const HotkeyAction a = *action;
  if (handleKeyOnMainQueue(this, [self, a] { self->perform(a); })) event->accept();
}

void QELMode1View::perform(HotkeyAction action) {
  using C = ImageAnnotation::Color;
  QPointer<QELMode1View> self(this);
  switch (action) {
    case HotkeyAction::navigatePrevious: selectPreviousImage(); return;
    case HotkeyAction::navigateNext: selectNextImage(); return;
    case HotkeyAction::navigateUp: selectImageAbove(); return;
    case HotkeyAction::navigateDown: selectImageBelow(); return;
    case HotkeyAction::annotateRed: annotateImage(C::red); return;
    case HotkeyAction::annotateYellow: annotateImage(C::yellow); return;
    case HotkeyAction::annotateOrange: annotateImage(C::orange); return;
    case HotkeyAction::annotateGreen: annotateImage(C::green); return;
    case HotkeyAction::annotateBlue: annotateImage(C::blue); return;
    case HotkeyAction::annotatePurple: annotateImage(C::purple); return;
    case HotkeyAction::navigateFolderNext:
      startMainActorTask(self, [self] { navigateToNextFolder(self->m_state); });
      return;
    case HotkeyAction::navigateFolderPrevious:
      startMainActorTask(self, [self] { navigateToPreviousFolder(self->m_state); });
      return;
    default:
      return;  // the fixed keys bind nothing else
  }
}

void QELMode1View::selectPreviousImage() { Culling::step(m_state, Culling::Step::previous, Culling::When::now); }
void QELMode1View::selectNextImage() { Culling::step(m_state, Culling::Step::next, Culling::When::now); }
void QELMode1View::selectImageAbove() { Culling::step(m_state, Culling::Step::rowUp, Culling::When::now); }
void QELMode1View::selectImageBelow() { Culling::step(m_state, Culling::Step::rowDown, Culling::When::now); }

void QELMode1View::annotateImage(ImageAnnotation::Color color) {
  // This mode does not label a file whose folder bookmark no longer resolves.
  Culling::LabelOptions options;
  options.onBookmarkFailure = Culling::OnBookmarkFailure::giveUp;
  options.traceCaller = QStringLiteral("QELMode1View");
  QPointer<QELMode1View> self(this);
  Culling::toggleLabel(m_state, color, options, [self](const std::optional<QString>& error) {
    if (error && self) LabelErrorAlert::show(self, *error);
  });
}

void QELMode1View::refreshFileTags(const QString& fileName) { Culling::refreshFileTags(m_state, fileName, QString()); }

// MARK: folder

void QELMode1View::handleFolderSelection(const QUrl& url) {
  FolderSession::choose(m_state, url, QStringLiteral("QELMode1View"));
  // The setters above apply their changes on the main queue: the save and the
  // load queued after them see the new folder.
  QPointer<QELMode1View> self(this);
  Dispatch::mainAsync([self] {
    if (self) self->saveState();
  });
  Dispatch::mainAsync([self] {
    if (self) self->loadFolder();
  });
}

void QELMode1View::loadFolder() {
  const auto path = m_state.originalFolderPath.get();
  if (!path) {
    log(QStringLiteral("QELMode1View - 没有选择文件夹路径"));
    m_state.clearImageData(true);
    m_state.isLoadingImages = false;
    return;
  }
  log(QStringLiteral("QELMode1View - 开始加载文件夹: ") + *path);
  m_state.isLoadingImages = true;
  m_state.selectedImageIndex = std::nullopt;
  // Listed on a worker: the window keeps painting ("加载中") on a big card.
  QPointer<QELMode1View> self(this);
  BrowseAreaLoadingService::listFolderAsync(*path, m_state.folderBookmarkData.get(), this,
                                            [self, folder = *path](const QStringList& names) {
                                              if (self) self->installFolder(folder, names);
                                            });
}

void QELMode1View::installFolder(const QString& path, const QStringList& names) {
  const auto selection = FolderSession::install(m_state, path, names);
  if (!selection) {
    log(QStringLiteral("QELMode1View - 文件夹路径已改变，取消加载"));
    return;
  }
  if (*selection == FolderSession::Selection::first)
    log(QStringLiteral("QELMode1View - 选择第一张图像作为预览: ") + names.first());
  log(QStringLiteral("QELMode1View - 成功加载 %1 张图像").arg(names.size()));
  loadFileTags();
  m_state.isLoadingImages = false;
}

void QELMode1View::loadFileTags() {
  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::folderPath;
  options.when = Culling::When::queued;
  options.context = this;
  options.doneLogCaller = QStringLiteral("QELMode1View");
  Culling::readAllTags(m_state, options);
}

void QELMode1View::selectImage(int index) { Culling::select(m_state, index, std::nullopt, Culling::When::queued); }

void QELMode1View::withOriginalFolderPath(const std::function<void(const QString&)>& action) {
  if (const auto& path = m_state.originalFolderPath.get()) action(*path);
}

// MARK: permissions and persistence

void QELMode1View::restorePermissionState() {
  if (UserDefaults::standard().boolValue(QStringLiteral("QEL_HasRequestedPermissions"))) {
    m_state.hasRequestedPermissions = true;
    log(QStringLiteral("QELMode1View - 从 UserDefaults 恢复权限状态: 已请求"));
  } else if (!m_state.hasRequestedPermissions) {
    checkPermissions();
  }
  FeatureLogManager::shared().log(QStringLiteral("MODE1"), QStringLiteral("初始化完成，使用共享状态"));
}

void QELMode1View::checkPermissions() {
  log(QStringLiteral("QELMode1View - 检查文件访问权限..."));
  if (PathUtils::checkFolderAccess()) {
    m_state.hasRequestedPermissions = true;
  } else {
    m_state.showingPermissionAlert = true;
    m_state.hasRequestedPermissions = true;
  }
  UserDefaults::standard().set(QStringLiteral("QEL_HasRequestedPermissions"), true);
}

void QELMode1View::saveState() {
  FolderSession::saveState(m_state, false);
  log(QStringLiteral("QELMode1View - 状态已保存到UserDefaults"));
}

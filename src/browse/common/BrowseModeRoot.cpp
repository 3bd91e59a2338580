/*
 * Wires the engine side of a browse page (BrowseSession and BrowseFolderLoad) to its widgets:
 * their signals become notices and alerts, while clicks and bound keys are queued on the main
 * queue before they reach the session or the dispatcher. It also shares the page's width between
 * preview and browse pane, again on each resize, show, layout request or change of a watched width
 * field. A filter on the top-level window carries full-screen changes into the binding. A derived
 * root has to hand over its panes with setPanes before any width is split.
 */
#include "browse/common/BrowseModeRoot.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPaintEvent>

#include "state/QELModeState.h"
#include "hotkeys/ActionTable.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "services/files/PermissionManager.h"
#include "ui/SystemColors.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Log.h"
#include "ui/LabelErrorAlert.h"
#include "ui/ModalAlert.h"
#include "ui/NoticeBox.h"
#include "ui/WindowManagementService.h"

namespace {
using F = QELModeState::Field;
}

// Static because it runs in the constructor's initialiser list, before the object is complete; it
// works from its arguments alone.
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

BrowseFolderLoad::Rules BrowseModeRoot::folderLoadRules(const QString& name, const Rules& rules) {
  BrowseFolderLoad::Rules out;
  out.name = name;
  out.savesEachSelection = rules.savesEachSelection;
  out.readyFeature = rules.readyFeature;
  return out;
}

// The members depend on their order of declaration: m_rules is filled from the parameter before
// m_session and m_folderLoad are built from it, and m_folderLoad takes *m_session. Moving one of
// them in the header changes what the others read.
BrowseModeRoot::BrowseModeRoot(Binding<bool> isFullScreen, QELModeState& state, const QString& name, AppMode mode,
                               Rules rules, QWidget* parent)
    : QWidget(parent),
      m_isFullScreen(std::move(isFullScreen)),
      m_state(state),
      m_name(name),
      m_mode(mode),
      m_rules(std::move(rules)),
      m_session(new BrowseSession(state, sessionRules(mode, name, m_rules), this)),
      m_folderLoad(new BrowseFolderLoad(*m_session, folderLoadRules(name, m_rules), this)) {
  connect(m_session, &BrowseSession::labelRefused, this,
          [this](const QString& error) { LabelErrorAlert::show(this, error); });
  connect(m_session, &BrowseSession::labelWaiting, this, [this](const QString& message) {
    m_labelWaitNotice = LabelErrorAlert::showWaiting(this, message);
  });
  connect(m_session, &BrowseSession::labelWaitEnded, this, [this] {
    // The pointer is a QPointer, so a notice already destroyed by the time the wait ends is
    // skipped.
    if (m_labelWaitNotice) m_labelWaitNotice->close();
  });
  // Notices about the folder shown go when the page leaves it.
  connect(m_session, &BrowseSession::deleteFailed, this, [this](const QString& error) {
    // The notice is tied to the folder the state holds when the failure arrives, or to an empty
    // path when it holds none.
    NoticeBox::showForFolder(this, m_state.originalFolderPath.get().value_or(QString()), QStringLiteral("fileDeleteFailed"),
                             QStringLiteral("文件删除失败"), error);
  });
  connect(m_session, &BrowseSession::restoreFailed, this, [this](const QString& error) {
    NoticeBox::showForFolder(this, m_state.originalFolderPath.get().value_or(QString()), QStringLiteral("fileRestoreFailed"),
                             QStringLiteral("文件恢复失败"), error);
  });
  // Goes through the virtual method, so a mode that overrides loadChosenFolder() gets its check in
  // before the load.
  connect(m_folderLoad, &BrowseFolderLoad::chosen, this, [this] { loadChosenFolder(); });
  connect(m_folderLoad, &BrowseFolderLoad::unreadable, this, [this](const QString& path, const QString& message) {
    NoticeBox::showForFolder(this, path, QStringLiteral("folderUnreadable"), QStringLiteral("读取目录失败"), message);
  });
  connect(m_folderLoad, &BrowseFolderLoad::leftOut, this,
          [this](const QString& path, const QString& message, const QString& title) {
            NoticeBox::showForFolder(this, path, QStringLiteral("folderNamesLeftOut"), title, message);
          });
  connect(m_folderLoad, &BrowseFolderLoad::writeRefused, this, [this](const QString& path, const QString& message) {
    NoticeBox::showForFolder(this, path, QStringLiteral("folderWriteRefused"), PermissionManager::readOnlyFolderTitle(),
                             message);
  });
  connect(m_folderLoad, &BrowseFolderLoad::repairIncomplete, this, [this](const QString& title, const QString& message) {
    ModalAlert{ModalAlert::Style::informational, title, message, {QStringLiteral("确定")}}.run(this);
  });
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background before painting, so paintEvent has to fill the whole
  // rectangle it is given.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // One signal serves all the state's fields and carries the field as an int; those not named here
  // are ignored.
  connect(&state, &Observable::changed, this, [this](int field) {
    if (F(field) == F::availableBrowseWidth || F(field) == F::windowWidth) splitMiddleRow();
    if (F(field) == F::originalFolderPath)
      NoticeBox::folderShown(this, m_state.originalFolderPath.get().value_or(QString()));
  });
}

BrowseModeRoot::~BrowseModeRoot() {
  if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
}

void BrowseModeRoot::log(const QString& text) const { Log::line(m_name + QStringLiteral(" - ") + text); }

std::function<void(int)> BrowseModeRoot::imageSelectAction() {
  QPointer<BrowseModeRoot> self(this);
  // The returned function may be kept longer than the page lives; after that a call does nothing.
  return [self](int index) {
    if (self) self->handleImageSelection(index);
  };
}

// The focus loop reaches only the children that exist now, at any depth. A widget added later
// keeps its own focus policy and could take the keys away from the root, so the panes should be
// complete before this call.
void BrowseModeRoot::setPanes(QWidget* preview, QWidget* browse) {
  m_previewPane = preview;
  m_browsePane = browse;
  // Only the root takes the keyboard, so its keys always reach it.
  for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
}

void BrowseModeRoot::layOutPreviewBesideColumn(QWidget* preview, QWidget* toolbar, QWidget* browse,
                                               QWidget* statusBar) {
  // Installs the page's own layout, so the root must not have one yet. The preview gets stretch 0
  // because splitMiddleRow fixes its width; the column takes whatever is left.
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
  if (action) Background::onMain(this, std::move(action));
}

// MARK: window

void BrowseModeRoot::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), SystemColors::controlBackground());
}

namespace {

// The layout item beside the preview that holds the browse pane: the grid
// alone, or the column of toolbar, grid and status bar. Null when the
// preview is not laid out beside it.
QLayoutItem* browseModeRootBesidePreview(QLayout* layout, QWidget* preview, QWidget* browse) {
  // The recursion below passes the nested layout of each item, which is null for a plain widget,
  // so this test also ends the search there.
  if (!layout) return nullptr;
  // A lambda cannot name itself, so it receives itself as `self` to descend into nested layouts.
  const auto holds = [](QLayoutItem* item, QWidget* w, const auto& self) -> bool {
    if (item->widget() == w) return true;
    if (QLayout* l = item->layout())
      for (int i = 0; i < l->count(); ++i)
        if (self(l->itemAt(i), w, self)) return true;
    return false;
  };
  // This layout holds the preview directly, so the answer is the sibling that contains the browse
  // pane. With layOutPreviewBesideColumn the row holds the preview and the column, and the
  // column's item is returned, since the browse pane lies inside it.
  if (layout->indexOf(preview) >= 0) {
    for (int i = 0; i < layout->count(); ++i)
      if (QLayoutItem* item = layout->itemAt(i); item->widget() != preview && holds(item, browse, holds)) return item;
    return nullptr;
  }
  for (int i = 0; i < layout->count(); ++i)
    if (QLayoutItem* found = browseModeRootBesidePreview(layout->itemAt(i)->layout(), preview, browse)) return found;
  return nullptr;
}

}  // namespace

void BrowseModeRoot::splitMiddleRow() {
  // The browse column gets the width its column count was derived from; the
  // preview the rest. Where the page is narrower than both (the roll needs
  // six frames, the bars their buttons), the preview gives way down to its
  // least width, so the columns never overlap or run past the page.
  if (!m_previewPane) return;
  // Example with a least of 500 and a comfortable width of 650, on a page 800 wide with 500 for
  // browsing: the preview starts at max(400, 300) = 400, drops to 800 - 650 = 150, is below 200
  // and so becomes min(200, 300) = 200, and stays visible. On a page 650 wide it ends at min(200,
  // 150) = 150 and is hidden.
  const int browse = int(m_state.availableBrowseWidth);
  int preview = std::max(kPreferredPreviewWidth, width() - browse);
  if (m_browsePane) {
    // An explicit minimum width wins over the size hint; the item beside the preview may then
    // raise it, as a toolbar can need more room than the grid.
    int least = m_browsePane->minimumWidth() > 0 ? m_browsePane->minimumWidth()
                                                 : m_browsePane->minimumSizeHint().width();
    if (QLayoutItem* beside = browseModeRootBesidePreview(layout(), m_previewPane, m_browsePane))
      least = std::max(least, beside->minimumSize().width());
    preview = std::min(preview, width() - std::max(least, comfortableColumnWidth()));
    // The column's comfort goes before the preview does.
    if (preview < kLeastPreviewWidth) preview = std::min(kLeastPreviewWidth, width() - least);
  }
  // No room left for a preview the picture could be seen in: the grid keeps
  // the page whole, the preview comes back when the page widens.
  m_previewPane->setVisible(preview >= kLeastPreviewWidth);
  // A hidden preview still gets at least 200, never a negative width on a very narrow page.
  m_previewPane->setFixedWidth(std::max(kLeastPreviewWidth, preview));
}

bool BrowseModeRoot::event(QEvent* event) {
  // A pane's least width changed (the bars' contents): split again.
  if (event->type() == QEvent::LayoutRequest) splitMiddleRow();
  return QWidget::event(event);
}

void BrowseModeRoot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The state's widths are brought up to date before the split, which reads availableBrowseWidth.
  // The split is called directly as well, because it depends on width() and must run even if no
  // watched field changes.
  WindowManagementService::updateLayout(QSizeF(size()), m_state);
  splitMiddleRow();
}

void BrowseModeRoot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_folderLoad->restorePermissionState();
  WindowManagementService::updateLayout(QSizeF(size()), m_state);
  splitMiddleRow();
  QWidget* top = window();
  // The page can be shown inside another window than before, so the filter moves along with it.
  // Reading the full-screen state here gives eventFilter a true starting point to compare with. A
  // page that is itself the window watches nothing.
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
    // Minimising and maximising send the same event, so only a real change of the full-screen
    // state goes on.
    if (full != m_wasFullScreen) {
      m_wasFullScreen = full;
      // Queued, so the binding is not written in the middle of the window's own event. It is set
      // before fullScreenChanged(), whose overrides can then rely on it.
      runOnMainQueue([this, full] {
        m_isFullScreen.set(full);
        fullScreenChanged();
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

// MARK: selection

void BrowseModeRoot::handleImageSelection(int index) {
  if (logsSelection()) Log::line(QStringLiteral("🎯 ") + m_name + QStringLiteral(" - 收到图像选择事件，索引: %1").arg(index));
  runOnMainQueue([this, index] {
    // Asked once for both lines, so a start line in the log has its end line even if the answer
    // changes during the selection.
    const bool logs = logsSelection();
    if (logs) Log::line(QStringLiteral("🔄 ") + m_name + QStringLiteral(" - 开始更新选中状态，索引: %1").arg(index));
    m_session->select(index);
    if (logs) Log::line(QStringLiteral("✅ ") + m_name + QStringLiteral(" - 选中状态更新完成，索引: %1").arg(index));
  });
}

bool BrowseModeRoot::handleKey(QKeyEvent* event) {
  const auto action = ActionTable::action(m_mode, event);
  if (!action) return false;
  // Queued: the key counts as handled whatever the action then finds.
  const HotkeyAction a = *action;
  runOnMainQueue([this, a] {
    // The block uses `this` and the session freely because runOnMainQueue drops it when the root
    // is gone first.
    HotkeyDispatcher::shared().dispatch(a, *m_session, [] { WindowManagementService::toggleFullScreen(); });
  });
  event->accept();
  return true;
}

void BrowseModeRoot::keyPressEvent(QKeyEvent* event) {
  // QWidget's handler ignores the key, which lets it travel on to the parent widget;
  // UnifiedQELModeView relies on this for its Escape.
  if (!handleKey(event)) QWidget::keyPressEvent(event);
}

// MARK: folder

void BrowseModeRoot::handleFolderSelection(const QUrl& url) { m_folderLoad->choose(url); }

void BrowseModeRoot::loadFolderInBackground() { m_folderLoad->load(); }

void BrowseModeRoot::copyFolderPath() { m_folderLoad->copyFolderPath(); }

void BrowseModeRoot::openFolderPath() { m_folderLoad->openFolderPath(); }

/*
 * Turns clicks and keys on folder cards into selection changes, deletes and restores. Clicks are
 * counted against a timer that tells single from double, and both kinds of press write to the
 * shared selection manager. The keyboard handlers keep themselves in a list, so that a delete
 * asked for through the selection manager finds the one whose screen shows selected cards. Deletes
 * and restores finish in callbacks that may run after the handler is gone, so these hold a guarded
 * pointer to it.
 */
#include "flow/cards/views/FoldCardActions.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/cards/FoldCardTrash.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "ui/ModalAlert.h"

using DeletedFolderInfo = FoldCardDeleteHistoryManager::DeletedFolderInfo;

namespace {
// Handlers in order of construction; the constructor adds and the destructor removes, so no entry
// outlives its object.
QList<FoldCardKeyboardHandler*>& liveHandlers() {
  static QList<FoldCardKeyboardHandler*> handlers;
  return handlers;
}
}  // namespace

// MARK: clicks

FoldCardActionModifier::FoldCardActionModifier(const QUrl& url, FoldCardSelectionManager& selectionManager,
                                               std::function<void()> doubleTap, QObject* parent)
    : QObject(parent),
      folderURL(url),
      onDoubleTap(std::move(doubleTap)),
      m_selection(selectionManager),
      m_tapTimer(new QTimer(this)) {
  // One timeout per first tap; a repeating timer would call handleSingleClick again and again.
  m_tapTimer->setSingleShot(true);
  m_tapTimer->setInterval(kDoubleClickMs);
  connect(m_tapTimer, &QTimer::timeout, this, &FoldCardActionModifier::handleSingleClick);
}

void FoldCardActionModifier::log(const QString& line) const {
  if (tapLoggingEnabled) Log::line(line);
}

void FoldCardActionModifier::handleTap() {
  log(QStringLiteral("🖱️ 点击检测到，当前计数: %1").arg(m_tapCount));
  ++m_tapCount;
  // The first tap only starts the wait. A second one 200 ms later stops the timer, so the single
  // click never runs; after 300 ms without one, handleSingleClick takes over and the next tap
  // counts as a first again.
  if (m_tapCount == 1) {
    log(QStringLiteral("🖱️ 第一次点击，启动定时器"));
    m_tapTimer->start();
  } else if (m_tapCount == 2) {
    log(QStringLiteral("🖱️ 第二次点击，执行双击逻辑"));
    m_tapTimer->stop();
    // Reset before the callback, so that a tap arriving while it runs starts a new count.
    m_tapCount = 0;
    if (onDoubleTap) onDoubleTap();
  }
}

void FoldCardActionModifier::handleSingleClick() {
  log(QStringLiteral("🖱️ 定时器触发，执行单击逻辑"));
  // Only a pending first tap selects; a call with the count at 0 changes nothing.
  if (m_tapCount == 1) {
    if (!m_selection.isSelectionMode) {
      log(QStringLiteral("🖱️ 不在选择模式，单击进入选择模式并选中"));
      m_selection.toggleSelectionMode();
    } else {
      log(QStringLiteral("🖱️ 在选择模式下切换选择状态"));
    }
    m_selection.toggleSelection(folderURL);
  }
  m_tapCount = 0;
}

void FoldCardActionModifier::handleLongPress() {
  // In selection mode a long press does nothing, so it can't deselect a card.
  if (m_selection.isSelectionMode) return;
  m_selection.toggleSelectionMode();
  m_selection.toggleSelection(folderURL);
}

// MARK: keys

FoldCardKeyboardHandler::FoldCardKeyboardHandler(FoldCardSelectionManager& selectionManager,
                                                 FoldCardDeleteHistoryManager& history,
                                                 std::function<void()> onFoldersDeleted,
                                                 std::function<void()> onFoldersRestored, QObject* parent)
    : QObject(parent),
      m_selection(selectionManager),
      m_history(&history),
      m_onFoldersDeleted(std::move(onFoldersDeleted)),
      m_onFoldersRestored(std::move(onFoldersRestored)) {
  liveHandlers().append(this);
  // Both hooks capture no handler and search the live list when called. They therefore stay valid
  // after this handler is destroyed, and a later handler on the same manager replaces them with
  // equal ones.
  m_selection.selectionOnScreen = [] { return withSelectionOnScreen() != nullptr; };
  m_selection.deleteSelectionOnScreen = [] {
    if (FoldCardKeyboardHandler* h = withSelectionOnScreen()) h->requestDelete();
  };
}

FoldCardKeyboardHandler::~FoldCardKeyboardHandler() { liveHandlers().removeOne(this); }

FoldCardKeyboardHandler* FoldCardKeyboardHandler::withSelectionOnScreen() {
  // A handler without `foldersOnScreen` is passed over, although its own foldersToDelete would
  // return the whole selection. If several qualify, the oldest wins.
  for (FoldCardKeyboardHandler* h : std::as_const(liveHandlers()))
    if (h->foldersOnScreen && !h->foldersToDelete().isEmpty()) return h;
  return nullptr;
}

QList<QUrl> FoldCardKeyboardHandler::foldersToDelete() const {
  const QSet<QUrl>& selected = m_selection.selectedFolders.get();
  // The unfiltered set has no fixed order, while the filtered list keeps the screen's order. With
  // A and B selected and B and C shown, the result is B alone.
  if (!foldersOnScreen) return selected.values();
  QList<QUrl> shown;
  for (const QUrl& url : foldersOnScreen())
    if (selected.contains(url)) shown << url;
  return shown;
}

void FoldCardKeyboardHandler::log(const QString& line) const {
  if (keyLoggingEnabled) Log::line(line);
}

bool FoldCardKeyboardHandler::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) return handleKey(static_cast<QKeyEvent*>(event));
  return QObject::eventFilter(watched, event);
}

bool FoldCardKeyboardHandler::handleKey(QKeyEvent* event) {
  // Shift is left out of the mask on purpose of the tests below: Shift+Delete still deletes and a
  // capital D still arrives as text.
  const Qt::KeyboardModifiers chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // The Mac delete key is Backspace here; both trash the selection.
  if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && !chord) {
    log(QStringLiteral("⌨️ Delete 键被按下"));
    requestDelete();
    return true;
  }
  // Blank text under Control, Alt or Meta keeps chords such as Ctrl+D out of the letter tests, so
  // they are passed on.
  const QString text = chord ? QString() : event->text();
  if (text == QLatin1String("d")) {
    log(QStringLiteral("⌨️ D 键被按下"));
    requestDelete();
    return true;
  }
  if (text == QLatin1String("D")) {
    log(QStringLiteral("⌨️ D 键被按下（大写）"));
    requestDelete();
    return true;
  }
  // The key is swallowed even when there is no record to restore; a capital Z is passed on.
  if (text == QLatin1String("z")) {
    log(QStringLiteral("⌨️ Z 键被按下"));
    restoreNewestFolder();
    return true;
  }
  // Outside selection mode Escape is left for others to handle.
  if (event->key() == Qt::Key_Escape && m_selection.isSelectionMode) {
    log(QStringLiteral("⌨️ Escape 键被按下"));
    m_selection.toggleSelectionMode();
    return true;
  }
  log(QStringLiteral("⌨️ 任何键被按下: ") + event->text() + QStringLiteral(", 修饰键: ") +
      QString::number(int(event->modifiers()), 16));
  return false;
}

bool FoldCardKeyboardHandler::showDeleteConfirmation(int count, QWidget* parent) {
  ModalAlert box;
  box.style = ModalAlert::Style::warning;
  box.title = QStringLiteral("确认删除");
  box.message = QStringLiteral("确定要删除选中的 %1 个文件夹吗？\n文件夹将被移动到回收站。").arg(count);
  box.buttons = {QStringLiteral("删除"), QStringLiteral("取消")};
  // The result is the index of the button in the list above, so 0 is the delete button and
  // anything else counts as a no.
  return box.run(parent) == 0;
}

void FoldCardKeyboardHandler::showRestoreFailure(const QString& message) {
  ModalAlert box;
  box.style = ModalAlert::Style::warning;
  box.title = QStringLiteral("恢复文件夹失败");
  box.message = message;
  // Not waited for: the flow goes on under it.
  box.open(qobject_cast<QWidget*>(parent()), Qt::WindowModal);
}

// Asks with the count alone; deleteSelectedFolders builds the list itself once the answer is yes.
// An empty list returns before any question is shown.
void FoldCardKeyboardHandler::requestDelete() {
  const int count = int(foldersToDelete().size());
  log(QStringLiteral("⌨️ Del键被按下，当前选中文件夹数量: %1").arg(count));
  if (count == 0) {
    log(QStringLiteral("⌨️ 没有选中的文件夹，忽略删除操作"));
    return;
  }
  log(QStringLiteral("⌨️ 显示删除确认对话框"));
  const bool confirmed = confirmDelete ? confirmDelete(count) : showDeleteConfirmation(count);
  if (!confirmed) {
    log(QStringLiteral("⌨️ 用户取消删除操作"));
    return;
  }
  log(QStringLiteral("⌨️ 用户确认删除，执行删除操作"));
  deleteSelectedFolders();
}

void FoldCardKeyboardHandler::showDeleteFailure(const QString& message) {
  ModalAlert box;
  box.style = ModalAlert::Style::warning;
  box.title = QStringLiteral("删除文件夹失败");
  box.message = message;
  // Not waited for: the flow goes on under it.
  box.open(qobject_cast<QWidget*>(parent()), Qt::WindowModal);
}

void FoldCardKeyboardHandler::deleteSelectedFolders() {
  QPointer<FoldCardKeyboardHandler> self(this);
  FoldCardTrash::deleteFolders(foldersToDelete(), m_history, [self](const FoldCardTrash::DeleteOutcome& outcome) {
    if (!self) return;
    // A folder that stayed is told, whether or not the others went.
    if (!outcome.refused.isEmpty()) {
      const QString message = outcome.refused.join(QLatin1Char('\n'));
      if (self->tellDeleteFailure) self->tellDeleteFailure(message);
      else self->showDeleteFailure(message);
    }
    // With nothing moved the selection is kept. If two of three folders went, the refusal of the
    // third is told first, then the whole selection is cleared, the refused folder included, and
    // the owner is called.
    if (outcome.moved == 0) return;
    self->m_selection.selectedFolders = QSet<QUrl>();
    if (self->m_onFoldersDeleted) self->m_onFoldersDeleted();
    Log::line(QStringLiteral("✅ 成功删除 %1 个文件夹").arg(outcome.moved));
  });
}

void FoldCardKeyboardHandler::restoreNewestFolder() {
  QPointer<FoldCardKeyboardHandler> self(this);
  // Shared because the callback is built before restoreNewest returns the record that holds the
  // path; the callback and this method read the same string.
  auto path = std::make_shared<QString>();  // known once the record is taken; `done` runs later
  const auto taken = FoldCardTrash::restoreNewest(m_history, [self, path](const FoldCardTrash::RestoreOutcome& outcome) {
    if (!self) return;
    if (!outcome.restored) {
      self->log(QStringLiteral("❌ 恢复文件夹失败: ") + *path);
      const QString message = QStringLiteral("文件夹“%1”未能从回收站恢复：%2").arg(QFileInfo(*path).fileName(), outcome.why);
      if (self->tellRestoreFailure) self->tellRestoreFailure(message);
      else self->showRestoreFailure(message);
      return;
    }
    if (self->m_onFoldersRestored) self->m_onFoldersRestored();
    self->log(QStringLiteral("✅ 文件夹已恢复: ") + *path);
  });
  // No record was taken, so there is no path to fill in.
  if (!taken) {
    log(QStringLiteral("⌨️ 没有可恢复的删除记录"));
    return;
  }
  *path = taken->originalPath;
  log(QStringLiteral("🔄 尝试恢复文件夹: ") + *path);
}

#include "hotkeys/HotkeyDispatcher.h"

#include <QDir>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>

#include "app/state/QELModeState.h"
#include "core/Prompter.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileDeleteService.h"
#include "services/files/FileActionWorker.h"
#include "services/files/TagOperationService.h"
#include "services/navigation/BrowseSession.h"

namespace {

const QString kLogPrefix = QStringLiteral("HotkeyDispatcher - ");
// The object name of the session a page without its own keeps on its state.
const QString kStateSessionName = QStringLiteral("HotkeyDispatcher.stateSession");

void log(const QString& text) { Log::line(kLogPrefix + text); }

QString joinPath(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

bool sameFolder(const std::optional<QString>& a, const QString& b) { return a && FolderPaths::same(*a, b); }

double seconds(HotkeyDispatcher::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const QStringList& aliasSet(HotkeyAction action) {
  static const QStringList previous{QStringLiteral("\u2190"), QStringLiteral("\uF642"), QStringLiteral("\uF702"),
                                    QStringLiteral("\u276E"), QStringLiteral("\u276F")};
  static const QStringList next{QStringLiteral("\u2192"), QStringLiteral("\uF643"), QStringLiteral("\uF703"),
                                QStringLiteral("\u276E"), QStringLiteral("\u276F")};
  static const QStringList up{QStringLiteral("\u2191"), QStringLiteral("\uF640"), QStringLiteral("\uF700"),
                              QStringLiteral("\u276E"), QStringLiteral("\u276F")};
  static const QStringList down{QStringLiteral("\u2193"), QStringLiteral("\uF641"), QStringLiteral("\uF701"),
                                QStringLiteral("\u276E"), QStringLiteral("\u276F")};
  switch (action) {
    case HotkeyAction::navigatePrevious: return previous;
    case HotkeyAction::navigateNext: return next;
    case HotkeyAction::navigateUp: return up;
    default: return down;
  }
}

bool deleteAlias(const QString& pressed, const QString& stored) {
  static const QString del = QStringLiteral("\u007F");
  static const QString backspace = QStringLiteral("\u0008");
  const QString& erase = KeyEquivalents::deleteKey;
  return (pressed == del && stored == erase) || (pressed == erase && stored == del) ||
         (pressed == backspace && stored == erase) || (pressed == erase && stored == backspace);
}

}  // namespace

HotkeyDispatcher& HotkeyDispatcher::shared() {
  static HotkeyDispatcher* instance = [] {
    return new HotkeyDispatcher(HotkeyManager::shared());
  }();
  return *instance;
}

HotkeyDispatcher::HotkeyDispatcher(HotkeyManager& manager, QObject* parent)
    : QObject(parent), hotkeyManager(manager) {}

// Trash moves and restores run one at a time on the file actions' worker, in
// the order of the key presses, so the undo history keeps the user's order.
// Queued work holds only a guarded pointer: it must have run before this goes.
HotkeyDispatcher::~HotkeyDispatcher() { FileActionWorker::waitForPending(); }

bool HotkeyDispatcher::waitForPendingIO(int msecs) { return FileActionWorker::waitForPending(msecs); }

void HotkeyDispatcher::setFolderNavigator(FolderNavigator navigator) { m_folderNavigator = std::move(navigator); }

// MARK: lookup and dispatch

std::optional<HotkeyAction> HotkeyDispatcher::action(const KeyEquivalent& key) const {
  const auto& map = hotkeyManager.hotkeys.get();
  for (HotkeyAction candidate : HotkeyActions::allCases()) {
    const auto it = map.constFind(candidate);
    if (it == map.constEnd()) continue;
    const QString& stored = it->key;
    if (HotkeyActions::isNavigation(candidate)) {
      const QStringList& set = aliasSet(candidate);
      if (set.contains(key) && set.contains(stored)) return candidate;
      continue;
    }
    if (deleteAlias(key, stored) || key.toLower() == stored.toLower()) return candidate;
  }
  return std::nullopt;
}

bool HotkeyDispatcher::dispatch(HotkeyAction action, AppMode mode, QELModeState& state) {
  return dispatch(action, mode, sessionFor(state));
}

bool HotkeyDispatcher::dispatch(HotkeyAction action, AppMode /*mode*/, BrowseSession& session,
                                const std::function<void()>& toggleFullScreen) {
  using C = ImageAnnotation::Color;
  using Move = BrowseSession::Move;
  QELModeState& state = session.state();
  switch (action) {
    case HotkeyAction::navigatePrevious: session.move(Move::previous); return true;
    case HotkeyAction::navigateNext: session.move(Move::next); return true;
    case HotkeyAction::navigateUp: session.move(Move::up); return true;
    case HotkeyAction::navigateDown: session.move(Move::down); return true;
    case HotkeyAction::navigateFolderNext:
    case HotkeyAction::navigateFolderPrevious: {
      const auto direction = action == HotkeyAction::navigateFolderNext ? FolderNavigationDirection::next
                                                                         : FolderNavigationDirection::previous;
      QPointer<HotkeyDispatcher> self(this);
      QPointer<BrowseSession> target(&session);
      Dispatch::mainAsync([self, target, direction] {
        if (self && target) self->navigateFolder(direction, *target);
      });
      return true;
    }
    case HotkeyAction::annotateRed: session.toggleLabel(C::red); return true;
    case HotkeyAction::annotateYellow: session.toggleLabel(C::yellow); return true;
    case HotkeyAction::annotateOrange: session.toggleLabel(C::orange); return true;
    case HotkeyAction::annotateGreen: session.toggleLabel(C::green); return true;
    case HotkeyAction::annotateBlue: session.toggleLabel(C::blue); return true;
    case HotkeyAction::annotatePurple: session.toggleLabel(C::purple); return true;
    case HotkeyAction::deleteFile: deleteSelectedFile(state); return true;
    case HotkeyAction::restoreFile: restoreLastDeleted(state); return true;
    case HotkeyAction::rotateLeft: session.rotateLeft(kLogPrefix); return true;
    case HotkeyAction::toggleFullScreen:
      if (!toggleFullScreen) return false;
      toggleFullScreen();
      return true;
    case HotkeyAction::toggleDirPanel: return false;
  }
  return false;
}

BrowseSession& HotkeyDispatcher::sessionFor(QELModeState& state) {
  if (auto* kept = state.findChild<BrowseSession*>(kStateSessionName, Qt::FindDirectChildrenOnly)) return *kept;
  // The hotkeys label the file even when the folder bookmark no longer
  // resolves: the folder path in the state still names it.
  BrowseSession::Rules rules;
  rules.moveWrites = Culling::When::queued;
  rules.labels.onBookmarkFailure = Culling::OnBookmarkFailure::useFolderPath;
  rules.labels.tagLogPrefix = kLogPrefix;
  auto* session = new BrowseSession(state, rules, &state);
  session->setObjectName(kStateSessionName);
  connect(session, &BrowseSession::labelRefused, session,
          [](const QString& error) { Prompter::current().labelError(error); });
  return *session;
}

// MARK: selection moves

void HotkeyDispatcher::moveSelection(int index, NavigationDirection direction, QELModeState& state) {
  Culling::select(state, index, direction, Culling::When::queued);
}

void HotkeyDispatcher::navigatePrevious(QELModeState& state) { sessionFor(state).move(BrowseSession::Move::previous); }
void HotkeyDispatcher::navigateNext(QELModeState& state) { sessionFor(state).move(BrowseSession::Move::next); }
void HotkeyDispatcher::navigateUp(QELModeState& state) { sessionFor(state).move(BrowseSession::Move::up); }
void HotkeyDispatcher::navigateDown(QELModeState& state) { sessionFor(state).move(BrowseSession::Move::down); }

// MARK: colour labels

void HotkeyDispatcher::annotate(ImageAnnotation::Color color, QELModeState& state) {
  sessionFor(state).toggleLabel(color);
}

void HotkeyDispatcher::refreshFileTags(const QString& fileName, QELModeState& state) {
  Culling::refreshFileTags(state, fileName, kLogPrefix);
}

// MARK: delete

void HotkeyDispatcher::deleteSelectedFile(QELModeState& state) {
  log(QStringLiteral("执行删除文件操作"));
  // Folder cards count only while selected on the flow in front of the user;
  // the flow's own delete asks, moves and keeps the history.
  FoldCardSelectionManager& foldCards = FoldCardSelectionManager::shared();
  if (foldCards.isSelectionMode && foldCards.selectionOnScreen && foldCards.selectionOnScreen()) {
    log(QStringLiteral("检测到FOLD-CARD选择模式，执行文件夹删除"));
    foldCards.deleteSelectionOnScreen();
    return;
  }
  const auto picked = state.actionTarget(state.selectedImageIndex.get(), [](const QString& text) { log(text); });
  if (!picked) return;
  const QString fileName = picked->fileName;
  log(QStringLiteral("准备删除文件: %1 [%2]").arg(fileName).arg(picked->index));

  const auto t0 = Clock::now();
  QPointer<HotkeyDispatcher> self(this);
  QPointer<QELModeState> target(&state);
  Dispatch::mainAsync([self, target] {
    if (self && target) self->beginDeleteUpdate(*target);
  });
  const auto t1 = Clock::now();

  // Everything the background step needs is taken here, on the main thread.
  const QString folder = picked->folder;
  const auto bookmark = state.folderBookmarkData.get();
  const int index = picked->index;
  Background::post(&FileActionWorker::pool(), [self, folder, fileName, bookmark, target, index, t1, t0] {
    if (self) self->performDeleteIO(folder, fileName, bookmark, target, index, t1, t0);
  });
}

void HotkeyDispatcher::beginDeleteUpdate(QELModeState& state) {
  state.isDeleting = true;
  state.isBulkListUpdate = true;
}

void HotkeyDispatcher::performDeleteIO(const QString& folderPath, const QString& fileName,
                                       const std::optional<QByteArray>& bookmarkData, QPointer<QELModeState> state,
                                       int index, Clock::time_point t1, Clock::time_point t0) {
  const QStringList tags = TagOperationService::shared().readSystemTags(joinPath(folderPath, fileName));
  std::optional<QStringList> originalTags;
  if (!tags.isEmpty()) {
    log(QStringLiteral("捕获删除前的标签: ") + TagOperationService::describe(tags));
    originalTags = tags;
  } else {
    log(QStringLiteral("文件没有标签"));
  }

  const auto t2 = Clock::now();
  const auto [ok, trashURL] = FileDeleteService().deleteFile(fileName, folderPath, bookmarkData);
  const auto t3 = Clock::now();
  Log::line(QString::asprintf("PERF-DELETE(IO)-HK: %.3f s", seconds(t3 - t2)));
  const auto t4 = Clock::now();

  QPointer<HotkeyDispatcher> self(this);
  if (ok) {
    log(QStringLiteral("文件删除成功: ") + fileName);
    DeletedFileInfo info;
    info.fileName = fileName;
    info.originalIndex = index;
    info.folderPath = folderPath;
    info.folderBookmarkData = bookmarkData;
    info.deletedAt = QDateTime::currentDateTime();
    info.trashFileURL = trashURL;
    info.originalTags = originalTags;
    const DeleteTimings timings{t1, t0, t3, t2, t4};
    Dispatch::mainAsync([self, state, info, index, timings] {
      if (self && state) self->finishDelete(info, index, timings, *state);
    });
  } else {
    Dispatch::mainAsync([self, state, fileName] {
      if (self && state) self->handleDeleteFailure(fileName, *state);
    });
  }
}

void HotkeyDispatcher::finishDelete(const DeletedFileInfo& info, int index, const DeleteTimings& t,
                                    QELModeState& state) {
  const auto m0 = Clock::now();
  // The list may have changed since the delete started (another delete
  // finished first, or another folder is shown): find the file by name, and
  // only in the folder it was deleted from. Its index at removal is the one a
  // restore puts it back at.
  DeletedFileInfo entry = info;
  int current = -1;
  if (sameFolder(state.originalFolderPath.get(), info.folderPath)) {
    current = int(state.imageFiles->indexOf(info.fileName));
    if (current >= 0 && current != index) {
      log(QStringLiteral("文件位置已变化: %1 [%2 -> %3]").arg(info.fileName).arg(index).arg(current));
      entry.originalIndex = current;
    }
  }

  const auto h0 = Clock::now();
  state.addToDeleteHistory(entry);
  const auto h1 = Clock::now();

  const auto r0 = Clock::now();
  if (current >= 0) {
    const auto selectedBefore = state.selectedImageIndex.get();
    state.removeFile(current);
    // An entry above the selection went: keep the same file selected.
    if (selectedBefore && current < *selectedBefore) state.selectedImageIndex = *selectedBefore - 1;
  } else if (sameFolder(state.originalFolderPath.get(), info.folderPath)) {
    log(QStringLiteral("文件已不在列表中: ") + info.fileName);
  } else {
    log(QStringLiteral("文件夹已切换，列表保持不变: ") + info.fileName);
  }
  const auto r1 = Clock::now();

  state.isDeleting = false;
  state.isBulkListUpdate = false;

  Log::line(QString::asprintf(
      "PERF-DELETE(MAIN)-HK: 启动到IO=%.3f, IO=%.3f, IO到移除=%.3f, 写历史=%.3f, 列表移除=%.3f, 主线程段=%.3f, 总=%.3f s",
      seconds(t.t1 - t.t0), seconds(t.t3 - t.t2), seconds(t.t4 - t.t3), seconds(h1 - h0), seconds(r1 - r0),
      seconds(r1 - m0), seconds(r1 - t.t0)));
  log(QStringLiteral("删除操作完成"));
}

void HotkeyDispatcher::handleDeleteFailure(const QString& fileName, QELModeState& state) {
  state.isDeleting = false;
  state.isBulkListUpdate = false;
  log(QStringLiteral("文件删除失败: ") + fileName);
}

// MARK: restore

void HotkeyDispatcher::restoreLastDeleted(QELModeState& state) {
  log(QStringLiteral("执行恢复文件操作"));
  const auto& history = state.deletedFilesHistory.get();
  std::optional<DeletedFileInfo> last;
  for (qsizetype i = 0; i < history.size() && !last; ++i) {  // newest first
    const DeletedFileInfo& candidate = history[i];
    if (std::none_of(m_restoring.cbegin(), m_restoring.cend(),
                     [&](const DeletedFileInfo& busy) { return busy.matches(candidate); }))
      last = candidate;
  }
  if (!last) {
    log(QStringLiteral("没有可恢复的删除文件"));
    return;
  }
  const DeletedFileInfo entry = *last;
  log(QStringLiteral("准备恢复文件: %1 [%2]").arg(entry.fileName).arg(entry.originalIndex));
  m_restoring.append(entry);

  QPointer<HotkeyDispatcher> self(this);
  QPointer<QELModeState> target(&state);
  const auto restore = [entry] {
    const bool restored = FileDeleteService().restoreFile(entry.folderPath, entry.fileName, entry.folderBookmarkData,
                                                          entry.trashFileURL);
    if (restored && entry.originalTags && !entry.originalTags->isEmpty()) {
      // The tags go back to the file's own folder, wherever it is now.
      log(QStringLiteral("准备恢复标签: ") + TagOperationService::describe(*entry.originalTags));
      QString folder = entry.folderPath;
      if (entry.folderBookmarkData) {
        if (const auto resolved = Bookmark::resolve(*entry.folderBookmarkData)) folder = resolved->path;
      }
      const QUrl fileURL = QUrl::fromLocalFile(joinPath(folder, entry.fileName));
      log(QStringLiteral("恢复标签到文件: ") + fileURL.toLocalFile());
      TagOperationService::shared().setSystemTags(fileURL, QUrl::fromLocalFile(folder), *entry.originalTags);
    }
    return restored;
  };
  Background::run(&FileActionWorker::pool(), this, restore, [self, target, entry](bool restored) {
    if (!self) return;
    self->m_restoring.removeIf([&](const DeletedFileInfo& busy) { return busy.matches(entry); });
    if (target) self->finishRestore(entry, restored, *target);
  });
}

void HotkeyDispatcher::finishRestore(const DeletedFileInfo& entry, bool restored, QELModeState& state) {
  if (!restored) {
    log(QStringLiteral("文件恢复失败: ") + entry.fileName);
    return;
  }
  log(QStringLiteral("文件恢复成功: ") + entry.fileName);

  // The entry may come from another folder than the one shown: only a shown
  // folder gets the name and the tags back in its lists.
  const bool shown = sameFolder(state.originalFolderPath.get(), entry.folderPath);
  if (!entry.originalTags || entry.originalTags->isEmpty()) {
    log(QStringLiteral("没有保存的标签，跳过标签恢复"));
  } else {
    if (shown) state.fileTags.modify([&](auto& m) { m.insert(entry.fileName, *entry.originalTags); });
    log(QStringLiteral("标签恢复完成"));
  }

  state.showRestoreIndicator();
  const int listed = shown ? int(state.imageFiles->indexOf(entry.fileName)) : -1;
  if (shown && listed < 0) {
    state.restoreFile(entry);
  } else {
    // Not shown (or, oddly, still listed): take the entry off the history
    // without touching the list of another folder.
    const auto& history = state.deletedFilesHistory.get();
    for (int i = 0; i < history.size(); ++i) {
      if (history[i].matches(entry)) {
        state.deletedFilesHistory.modify([i](QList<DeletedFileInfo>& h) { h.removeAt(i); });
        break;
      }
    }
    if (listed >= 0) state.selectedImageIndex = listed;
    if (!shown) log(QStringLiteral("文件已恢复到原文件夹: ") + entry.folderPath);
  }
  log(QStringLiteral("恢复操作完成"));
}

// MARK: rotate

void HotkeyDispatcher::rotateLeft(QELModeState& state) { sessionFor(state).rotateLeft(kLogPrefix); }

// MARK: folder steps

void HotkeyDispatcher::navigateFolder(FolderNavigationDirection direction, QELModeState& state) {
  navigateFolder(direction, sessionFor(state));
}

void HotkeyDispatcher::navigateFolder(FolderNavigationDirection direction, BrowseSession& session) {
  if (m_folderNavigator) {
    m_folderNavigator(direction, session.state());
    return;
  }
  session.stepFolder(direction);
}

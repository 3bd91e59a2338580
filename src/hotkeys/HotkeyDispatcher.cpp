#include "hotkeys/HotkeyDispatcher.h"

#include "state/QELModeState.h"
#include "core/Prompter.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileActionWorker.h"
#include "services/navigation/BrowseSession.h"

namespace {

const QString kDispatcherLogPrefix = QStringLiteral("HotkeyDispatcher - ");
// The object name of the session a page without its own keeps on its state.
const QString kStateSessionName = QStringLiteral("HotkeyDispatcher.stateSession");

void dispatcherLog(const QString& text) { Log::line(kDispatcherLogPrefix + text); }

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
// Their answers go to the trash's owner, never to the dispatcher, and the
// worker finishes what is queued at quit: a dispatcher that goes waits for
// nothing.
HotkeyDispatcher::~HotkeyDispatcher() = default;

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

bool HotkeyDispatcher::dispatch(HotkeyAction action, QELModeState& state) { return dispatch(action, sessionFor(state)); }

bool HotkeyDispatcher::dispatch(HotkeyAction action, BrowseSession& session,
                                const std::function<void()>& toggleFullScreen) {
  using C = ImageAnnotation::Color;
  using Move = BrowseSession::Move;
  switch (action) {
    case HotkeyAction::navigatePrevious: session.move(Move::previous); return true;
    case HotkeyAction::navigateNext: session.move(Move::next); return true;
    case HotkeyAction::navigateUp: session.move(Move::up); return true;
    case HotkeyAction::navigateDown: session.move(Move::down); return true;
    case HotkeyAction::navigateFolderNext:
    case HotkeyAction::navigateFolderPrevious: {
      const auto direction = action == HotkeyAction::navigateFolderNext ? FolderNavigationDirection::next
                                                                         : FolderNavigationDirection::previous;
      // Runs on its own: the key counts as handled once the step is asked for.
      // The navigator is taken now, so the block needs only the session.
      Background::onMain(&session, [navigator = m_folderNavigator, &session, direction] {
        if (navigator)
          navigator(direction, session.state());
        else
          session.stepFolder(direction);
      });
      return true;
    }
    case HotkeyAction::annotateRed: session.toggleLabel(C::red); return true;
    case HotkeyAction::annotateYellow: session.toggleLabel(C::yellow); return true;
    case HotkeyAction::annotateOrange: session.toggleLabel(C::orange); return true;
    case HotkeyAction::annotateGreen: session.toggleLabel(C::green); return true;
    case HotkeyAction::annotateBlue: session.toggleLabel(C::blue); return true;
    case HotkeyAction::annotatePurple: session.toggleLabel(C::purple); return true;
    case HotkeyAction::deleteFile: deleteSelectedFile(session); return true;
    case HotkeyAction::restoreFile: session.restoreLastDeleted(kDispatcherLogPrefix); return true;
    case HotkeyAction::rotateLeft: session.rotateLeft(kDispatcherLogPrefix); return true;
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
  rules.labels.tagLogPrefix = kDispatcherLogPrefix;
  auto* session = new BrowseSession(state, rules, &state);
  session->setObjectName(kStateSessionName);
  connect(session, &BrowseSession::labelRefused, session,
          [](const QString& error) { Prompter::current().labelError(error); });
  connect(session, &BrowseSession::labelWaiting, session,
          [](const QString& message) { Prompter::current().labelWaiting(message); });
  connect(session, &BrowseSession::labelWaitEnded, session, [] { Prompter::current().labelWaitEnded(); });
  return *session;
}

// MARK: delete

void HotkeyDispatcher::deleteSelectedFile(BrowseSession& session) {
  dispatcherLog(QStringLiteral("执行删除文件操作"));
  // Folder cards count only while selected on the flow in front of the user;
  // the flow's own delete asks, moves and keeps the history.
  FoldCardSelectionManager& foldCards = FoldCardSelectionManager::shared();
  if (foldCards.isSelectionMode && foldCards.selectionOnScreen && foldCards.selectionOnScreen()) {
    dispatcherLog(QStringLiteral("检测到FOLD-CARD选择模式，执行文件夹删除"));
    foldCards.deleteSelectionOnScreen();
    return;
  }
  session.deleteSelected(kDispatcherLogPrefix);
}

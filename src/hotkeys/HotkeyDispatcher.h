#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "services/navigation/FolderNavigationUtils.h"
#include "hotkeys/Hotkey.h"

class BrowseSession;
class HotkeyManager;
class QELModeState;

// Turns a key of the configurable table into a culling action of a browse
// session: selection moves, colour labels, delete with undo, restore, rotate
// left, folder steps and full screen. Runs on the main thread.
class HotkeyDispatcher : public QObject {
  Q_OBJECT
 public:
  // How a folder step is carried out; FolderNavigationUtils::navigate
  // unless replaced (tests).
  using FolderNavigator = std::function<void(FolderNavigationDirection direction, QELModeState& state)>;

  static HotkeyDispatcher& shared();
  explicit HotkeyDispatcher(HotkeyManager& manager, QObject* parent = nullptr);
  ~HotkeyDispatcher() override;

  HotkeyManager& hotkeyManager;

  // The first action in declaration order whose binding matches the key
  // (modifiers play no part; arrows and the delete key have aliases).
  std::optional<HotkeyAction> action(const KeyEquivalent& key) const;
  // Runs the action on the page's session; false leaves the press to the
  // view's other handlers. The one switch over the actions, for every page:
  // creative mode's own key "4" never reaches it. Full screen is the
  // window's: only a page that passes `toggleFullScreen` takes its key.
  bool dispatch(HotkeyAction action, BrowseSession& session, const std::function<void()>& toggleFullScreen = {});
  // A page without a session of its own: the state's grid session (see
  // sessionFor).
  bool dispatch(HotkeyAction action, QELModeState& state);
  // The session of a page that has none: a grid on the state, writing moves
  // from the main queue, made once and kept with the state.
  BrowseSession& sessionFor(QELModeState& state);

  // How the folder keys step (tests).
  void setFolderNavigator(FolderNavigator navigator);

  // Blocks until queued Trash moves have finished (tests, shutdown).
  bool waitForPendingIO(int msecs = -1);

 private:
  // Folder cards selected on the flow on screen go through the flow's own
  // delete; otherwise the session's selected file goes to the Trash.
  void deleteSelectedFile(BrowseSession& session);

  FolderNavigator m_folderNavigator;
};

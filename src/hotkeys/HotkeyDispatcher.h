#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "services/navigation/FolderNavigationUtils.h"
#include "state/ModeRecords.h"
#include "state/AppMode.h"
#include "hotkeys/Hotkey.h"

class BrowseSession;
class HotkeyManager;
class QELModeState;

// Turns a key of the configurable table into a culling action of a browse
// session: selection moves, colour labels, delete with undo, restore, rotate
// left and folder steps. Entry points run on the main thread.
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
  bool dispatch(HotkeyAction action, AppMode mode, BrowseSession& session,
                const std::function<void()>& toggleFullScreen = {});
  // A page without a session of its own: the state's grid session (see
  // sessionFor).
  bool dispatch(HotkeyAction action, AppMode mode, QELModeState& state);
  // The session of a page that has none: a grid on the state, writing moves
  // from the main queue, made once and kept with the state.
  BrowseSession& sessionFor(QELModeState& state);

  // Selection moves (applied from the main queue).
  void navigatePrevious(QELModeState& state);
  void navigateNext(QELModeState& state);
  void navigateUp(QELModeState& state);
  void navigateDown(QELModeState& state);
  void moveSelection(int index, NavigationDirection direction, QELModeState& state);

  // Colour labels: toggles the colour's tag on the selected file.
  void annotate(ImageAnnotation::Color color, QELModeState& state);
  void refreshFileTags(const QString& fileName, QELModeState& state);

  // Rotate left: the file work is queued on the rotation worker.
  void rotateLeft(QELModeState& state);

  // Folder steps.
  void navigateFolder(FolderNavigationDirection direction, QELModeState& state);
  void navigateFolder(FolderNavigationDirection direction, BrowseSession& session);
  void setFolderNavigator(FolderNavigator navigator);

  // Blocks until queued Trash moves have finished (tests, shutdown).
  bool waitForPendingIO(int msecs = -1);

 private:
  // Folder cards selected on the flow on screen go through the flow's own
  // delete; otherwise the session's selected file goes to the Trash.
  void deleteSelectedFile(BrowseSession& session);

  FolderNavigator m_folderNavigator;
};

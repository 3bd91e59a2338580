#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "services/navigation/FolderNavigationUtils.h"
#include "app/state/ModeRecords.h"
#include "app/state/AppMode.h"
#include "hotkeys/Hotkey.h"

class HotkeyManager;
class QELModeState;

// Turns a key of the configurable table into a culling action on a browse
// state: selection moves, colour labels, delete with undo, restore, rotate
// left and folder steps. Entry points run on the main thread; it keeps no
// state between presses.
class HotkeyDispatcher : public QObject {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;
  struct DeleteTimings {
    Clock::time_point t1, t0, t3, t2, t4;
  };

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
  // What a page does itself: the grid pages move the selection by their own
  // rules, label with their own options and own the window's full screen.
  // An empty part goes through the state as on every other page.
  enum class Move { previous, next, up, down };
  struct PageActions {
    std::function<void(Move)> move;
    std::function<void(ImageAnnotation::Color)> label;
    std::function<void()> toggleFullScreen;
  };
  // Runs the action; false leaves the press to the view's other handlers.
  // The one switch over the actions, for every page: creative mode's own key
  // "4" never reaches it.
  bool dispatch(HotkeyAction action, AppMode mode, QELModeState& state, const PageActions& page = {});

  // Selection moves (applied from the main queue).
  void navigatePrevious(QELModeState& state);
  void navigateNext(QELModeState& state);
  void navigateUp(QELModeState& state);
  void navigateDown(QELModeState& state);
  void moveSelection(int index, NavigationDirection direction, QELModeState& state);

  // Colour labels: toggles the colour's tag on the selected file.
  void annotate(ImageAnnotation::Color color, QELModeState& state);
  void refreshFileTags(const QString& fileName, QELModeState& state);

  // Delete to the Trash with undo history, and restore.
  void deleteSelectedFile(QELModeState& state);
  void beginDeleteUpdate(QELModeState& state);
  void performDeleteIO(const QString& folderPath, const QString& fileName,
                       const std::optional<QByteArray>& bookmarkData, QPointer<QELModeState> state, int index,
                       Clock::time_point t1, Clock::time_point t0);
  void finishDelete(const DeletedFileInfo& info, int index, const DeleteTimings& timings, QELModeState& state);
  void handleDeleteFailure(const QString& fileName, QELModeState& state);
  // The newest entry not already on its way back; the file work (the Trash
  // move and the tags) runs on the file actions' worker, the list changes
  // after it on the main queue.
  void restoreLastDeleted(QELModeState& state);

  // Rotate left: the file work is queued on the rotation worker.
  void rotateLeft(QELModeState& state);

  // Folder steps.
  void navigateFolder(FolderNavigationDirection direction, QELModeState& state);
  void setFolderNavigator(FolderNavigator navigator);

  // Blocks until queued Trash moves have finished (tests, shutdown).
  bool waitForPendingIO(int msecs = -1);

 private:
  void finishRestore(const DeletedFileInfo& entry, bool restored, QELModeState& state);

  FolderNavigator m_folderNavigator;
  // Undo entries whose restore is queued: a second press takes the one before.
  QList<DeletedFileInfo> m_restoring;
};

#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "platform/NotificationCenter.h"
#include "roll/client/RollRecords.h"

class RollListModel;

// What the roll list does beyond its model: the binding of a roll to a local
// folder ("rollId_<id>" -> folder, "folderPath_<folder>" -> id), the hand-off
// of a roll's folder to creative mode and the sync tab, and the notifications
// the list reacts to ("RollListNeedsRefresh", "RollListStatusChanged",
// "RollDoubleClick").
//
// The mapping stays one-to-one: writing a pair removes the keys of the
// roll's old folder and of the folder's old roll. A mapping is never dropped
// because its folder is missing (a card may simply not be mounted); such a
// roll asks for a folder again. Disk checks run on a worker; answers and
// notifications come on the GUI thread.
class RollListActions : public QObject {
  Q_OBJECT
 public:
  // What a mapped path is right now.
  enum class FolderState { directory, absent, notADirectory };

  // Observes the three notifications for `model` while both live.
  explicit RollListActions(RollListModel& model, QObject* parent = nullptr);
  ~RollListActions() override;

  RollListModel* model() const { return m_model; }

  static QString rollKey(const QString& rollId);         // "rollId_" + id
  static QString folderKey(const QString& folderPath);   // "folderPath_" + path

  // The stored texts; none when absent or empty. No disk access.
  static std::optional<QString> mappedFolder(const QString& rollId);
  static std::optional<QString> mappedRoll(const QString& folderPath);
  // Writes the pair (the path cleaned of "." and trailing "/"), first removing
  // "folderPath_<old folder>" of the roll and "rollId_<old roll>" of the
  // folder where they still point at each other. Ignores empty arguments.
  static void saveRollFolderMapping(const QString& rollId, const QString& folderPath);

  // Reads the disk: not on the GUI thread.
  static FolderState folderState(const QString& path);

  // The roll's folder when its mapped path is a directory now, else none (the
  // mapping is kept). Checked on a worker; `done` on the GUI thread.
  void folderPathForRoll(const QString& rollId, std::function<void(std::optional<QString>)> done);

  // Posts "OpenFolderForRoll" ("folderPath") and then "SwitchToSyncTab"
  // ("folderPath", "rollId", "isExistingRoll" true).
  static void postOpenFolderForRoll(const QString& folderPath, const QString& rollId);

  // A double click: the mapped folder, else a folder asked for through the
  // Prompter (starting in the local work folder when it exists), saved and
  // checked to be a directory; then the hand-off. `done` gets the folder
  // handed off, or none (cancelled, not a folder, nothing asked).
  void openRollFolder(const Roll& roll, std::function<void(std::optional<QString>)> done = {});
  // The roll whose folder is being asked for.
  std::optional<Roll> pendingRollForFolderSelection() const { return m_pendingRoll; }

  // The notification names.
  static QString needsRefreshNotification();    // "RollListNeedsRefresh"
  static QString statusChangedNotification();   // "RollListStatusChanged"
  static QString doubleClickNotification();     // "RollDoubleClick"
  static QString openFolderNotification();      // "OpenFolderForRoll"
  static QString switchToSyncTabNotification(); // "SwitchToSyncTab"

 private:
  void onStatusChanged(const Notification& n);
  void onDoubleClick(const Notification& n);
  void askForFolder(const Roll& roll, const QString& initialFolder, std::function<void(std::optional<QString>)> done);
  void useChosenFolder(const Roll& roll, const QString& folderPath, std::function<void(std::optional<QString>)> done);

  QPointer<RollListModel> m_model;
  std::optional<Roll> m_pendingRoll;
};

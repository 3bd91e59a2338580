#pragma once
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <optional>

#include "roll/session/views/RollSyncPanel.h"

class QAbstractButton;
class QLabel;
class RollListView;
class QVBoxLayout;

// The roll corner of creative mode's directory panel: the user's roll list
// ("ROLL-LIST") and the sync panel of a folder ("SYN"). "SwitchToSyncTab"
// ("folderPath", optional "rollId" and "isExistingRoll") binds that folder to
// the roll and brings the sync tab forward for it, without starting a run.
// Each tab's content is made when the tab is shown and dropped when it is left
// (a sync run is not: it lives in RollSyncRuns).
class RollPanelContentView : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { list, sync };

  explicit RollPanelContentView(std::optional<QString> folderPath, QWidget* parent = nullptr);

  static QString rollListCountChangedNotification();  // "RollListCountChanged"
  static QString switchToSyncTabNotification();       // "SwitchToSyncTab"
  // The list's display mode kept under "RollListDisplayMode": "image" or "txt".
  static QString storedDisplayMode();

  std::optional<QString> folderPath() const { return m_folderPath; }
  Tab currentTab() const { return m_tab; }
  void setCurrentTab(Tab tab);
  QAbstractButton* listTabButton() const { return m_listTab; }
  QAbstractButton* syncTabButton() const { return m_syncTab; }

  // The folder of the last "SwitchToSyncTab", else the panel's own.
  std::optional<QString> effectiveSyncFolder() const { return m_targetFolderPath ? m_targetFolderPath : m_folderPath; }
  bool autoStartSync() const { return m_autoStartSync; }
  const std::optional<QString>& targetFolderPath() const { return m_targetFolderPath; }
  bool isExistingRoll() const { return m_isExistingRoll; }
  const std::optional<QString>& existingRollId() const { return m_existingRollId; }
  // The sync tab's panel; null on the list tab.
  RollSyncPanel* syncPanel() const { return m_syncPanel; }
  // The list tab's screen; null on the sync tab.
  RollListView* listView() const;
  // The height that shows the list's first `maxRolls` rolls whole (0 while
  // the list shows no roll); on the sync tab, the height its panel needs whole.
  int heightShowingRolls(int maxRolls) const;

 signals:
  void wantedHeightChanged();

 public:

  // Used for every sync panel made from now on (tests put fakes here).
  void setSyncServices(RollSyncPanel::Services services) { m_syncServices = std::move(services); }

  // The notification's handler; a userInfo without a text "folderPath" is ignored.
  void handleSwitchToSyncTab(const QVariantMap& userInfo);
  // ".idx_rollid" beside the folder holds `rollId` once the binding's worker
  // has got to it (failures logged).
  static void writeRollIdFile(const QString& rollId, const QString& folderPath);

  // A "SwitchToSyncTab" taken, for the panel built in this one's place when
  // the roll list's folder opens after the notification was handled here.
  struct SyncHandover {
    QString folderPath;
    bool isExistingRoll = false;
    std::optional<QString> rollId;
  };
  // The last one while the sync tab shows it.
  std::optional<SyncHandover> syncHandover() const;
  // The sync tab for a hand-over the replaced panel took (its file is written).
  void adoptSyncHandover(const SyncHandover& handover);

 private:
  void showContent();
  QWidget* makeListContent();
  void postCount();

  std::optional<QString> m_folderPath;
  Tab m_tab = Tab::list;
  bool m_autoStartSync = false;
  std::optional<QString> m_targetFolderPath;
  bool m_isExistingRoll = false;
  std::optional<QString> m_existingRollId;
  RollSyncPanel::Services m_syncServices;

  QAbstractButton* m_listTab = nullptr;
  QAbstractButton* m_syncTab = nullptr;
  QVBoxLayout* m_contentLayout = nullptr;
  QWidget* m_content = nullptr;
  QWidget* m_listContent = nullptr;
  RollSyncPanel* m_syncPanel = nullptr;
};

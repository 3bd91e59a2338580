#pragma once
#include <QString>

class UserDefaults;

// The flow browser's remembered state in the user defaults.
class FlowViewMemoryManager {
 public:
  static FlowViewMemoryManager& shared();

  UserDefaults& userDefaults() const { return *m_userDefaults; }

  const QString selectedChannelIdKey = QStringLiteral("FlowView_SelectedChannelId");
  const QString currentFolderPathKey = QStringLiteral("FlowView_CurrentFolderPath");
  const QString isAppLaunchKey = QStringLiteral("FlowView_IsAppLaunch");
  const QString channelPositionsKey = QStringLiteral("FlowView_ChannelPositions");

  // Set at every start; the main window removes it when HOME is selected.
  void markAppLaunch();
  void clearAppLaunch();
  bool isAppLaunch() const;

 private:
  FlowViewMemoryManager();
  UserDefaults* m_userDefaults;
};

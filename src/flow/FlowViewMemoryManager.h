#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUuid>
#include <optional>

#include "core/SettingsKeys.h"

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
  const QString favCopyEnabledKey = QLatin1String(SettingsKeys::favCopyEnabled);
  const QString favCopyTargetPositionKey = QLatin1String(SettingsKeys::favCopyTargetPosition);

  // The selected channel (or none) and the folder shown; a channel also
  // remembers the folder as its own position.
  void saveSelection(const std::optional<QUuid>& channelId, const std::optional<QString>& folderPath);
  void saveChannelPosition(const QUuid& channelId, const std::optional<QString>& folderPath);
  // Channel id text (upper case, no braces) to folder path; empty when absent
  // or not decodable.
  QHash<QString, QString> loadChannelPositions() const;
  // Channel id -> folder as one JSON object; empty when any value is no text.
  static QHash<QString, QString> decodeChannelPositions(const QByteArray& stored);
  static QByteArray encodeChannelPositions(const QHash<QString, QString>& positions);
  std::optional<QUuid> loadSelectedChannelId() const;
  std::optional<QString> currentFolderPath() const;
  static QString idText(const QUuid& id);

  // The favourite copy into a repertoire slot: off until switched on; the
  // slot (from 1) reads 1 while never stored, for every reader alike.
  bool isFavCopyEnabled() const;
  void setFavCopyEnabled(bool enabled);
  qlonglong favCopyTargetPosition() const;
  void setFavCopyTargetPosition(qlonglong position);

  // Set at every start; the main window removes it when HOME is selected.
  void markAppLaunch();
  void clearAppLaunch();
  bool isAppLaunch() const;

 private:
  FlowViewMemoryManager();
  UserDefaults* m_userDefaults;
};

// The flow as it stood when SPACE left it for a repertoire: offset, shown
// image count, folder and channel. Kept until the next SPACE; reading it
// clears nothing.
class FlowRepertoireSwitchManager {
 public:
  static FlowRepertoireSwitchManager& shared();

  const QString scrollPositionKey = QStringLiteral("FlowRepertoireSwitch_ScrollPosition");
  const QString visibleCountKey = QStringLiteral("FlowRepertoireSwitch_VisibleCount");
  const QString currentFolderPathKey = QStringLiteral("FlowRepertoireSwitch_CurrentFolderPath");
  const QString selectedChannelIdKey = QStringLiteral("FlowRepertoireSwitch_SelectedChannelId");

  struct State {
    double scrollPosition = 0;
    qlonglong visibleCount = 0;
    std::optional<QString> folderPath;
    std::optional<QUuid> channelId;
    // No offset, no count and no folder: nothing to bring back.
    bool isEmpty() const { return scrollPosition == 0 && visibleCount <= 0 && !folderPath; }
  };

  void saveState(double scrollPosition, qlonglong visibleCount, const std::optional<QString>& folderPath,
                 const std::optional<QUuid>& channelId);
  State restoreState() const;
  // Forgets the record: the next showing of the flow does not come back to it.
  void clear();

 private:
  FlowRepertoireSwitchManager();
  UserDefaults* m_userDefaults;
};

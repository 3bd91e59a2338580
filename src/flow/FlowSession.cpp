/*
 * Holds the session's set-up, its reactions to outside events and the fold-card layer clean-up.
 * The constructor copies the home folder's path and bookmark from the user defaults into the
 * model, then connects five timers, two notifications and the defaults' change signal to the
 * methods that act on them. The clean-up runs from startLayerStructureClean through a background
 * worker to finishLayerStructureClean, while a one-second timer keeps the elapsed time.
 * isCleaningLayerStructure bars a second run and tells the timer when to stop.
 */
#include "flow/FlowSession.h"

#include <QDateTime>
#include <QTimer>
#include <cmath>

#include "core/SettingsKeys.h"
#include "flow/FlowLayerClean.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

FlowSession::FlowSession(QObject* parent)
    : QObject(parent),
      m_channelHomeNavTimer(new QTimer(this)),
      m_repertoireIndicatorTimer(new QTimer(this)),
      m_cleanElapsedTimer(new QTimer(this)),
      m_scrollStopDebounceTimer(new QTimer(this)),
      m_scrollToastHideTimer(new QTimer(this)),
      m_clock([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }) {
  UserDefaults& defaults = UserDefaults::standard();
  m_model.homePath = defaults.string(QLatin1String(SettingsKeys::homeDirectoryPath));
  if (m_model.homePath->isNull()) m_model.homePath = QString();
  if (defaults.contains(QLatin1String(SettingsKeys::homeDirectoryBookmark)))
    m_model.homeBookmark = defaults.data(QLatin1String(SettingsKeys::homeDirectoryBookmark));

  // Starting a running QTimer restarts it, so starts less than 120 ms apart keep putting the toast
  // off until the scrolling pauses.
  m_scrollStopDebounceTimer->setSingleShot(true);
  m_scrollStopDebounceTimer->setInterval(120);
  connect(m_scrollStopDebounceTimer, &QTimer::timeout, this, &FlowSession::showScrollProgressToastBriefly);
  m_channelHomeNavTimer->setInterval(1000);
  connect(m_channelHomeNavTimer, &QTimer::timeout, this, &FlowSession::tickChannelHomeNavCountdown);
  m_repertoireIndicatorTimer->setSingleShot(true);
  m_repertoireIndicatorTimer->setInterval(3000);
  connect(m_repertoireIndicatorTimer, &QTimer::timeout, this,
          [this] { m_model.showRepertoireNumberIndicator = false; });
  m_cleanElapsedTimer->setInterval(1000);
  connect(m_cleanElapsedTimer, &QTimer::timeout, this, &FlowSession::updateCleanElapsed);
  m_scrollToastHideTimer->setSingleShot(true);
  m_scrollToastHideTimer->setInterval(750);
  connect(m_scrollToastHideTimer, &QTimer::timeout, this, &FlowSession::hideScrollProgressToast);

  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(QStringLiteral("FlowSidebarManuallyToggled"), this,
                     [this](const Notification& n) { handleSidebarManuallyToggled(n); });
  center.addObserver(QStringLiteral("FlowViewLoaded"), this, [this](const Notification&) { handleFlowViewLoaded(); });
  // Path and bookmark are separate keys, so a change of both can arrive as two signals;
  // syncHomeDefaults ignores one that brings nothing new.
  connect(&defaults, &UserDefaults::changed, this, [this](const QString& key) {
    if (key == QLatin1String(SettingsKeys::homeDirectoryPath) ||
        key == QLatin1String(SettingsKeys::homeDirectoryBookmark))
      syncHomeDefaults();
  });
}

FlowSession::~FlowSession() {
  invalidateTimers();
  // A load that has not started yet is called off, as its result would have no session to go to.
  if (m_loadCancel) m_loadCancel->cancel();
}

void FlowSession::syncHomeDefaults() {
  UserDefaults& defaults = UserDefaults::standard();
  QString path = defaults.string(QLatin1String(SettingsKeys::homeDirectoryPath));
  if (path.isNull()) path = QString();
  const QString bookmarkKey = QLatin1String(SettingsKeys::homeDirectoryBookmark);
  // A missing key becomes nullopt, which differs from a bookmark stored as empty.
  const auto bookmark =
      defaults.contains(bookmarkKey) ? std::optional<QByteArray>(defaults.data(bookmarkKey)) : std::nullopt;
  // Both must match: a new bookmark for the same path still loads again.
  if (path == m_model.homePath && bookmark == m_model.homeBookmark.get()) return;
  // One load for the change (the watched fields do not load again here).
  m_model.homePath = path;
  m_model.homeBookmark = bookmark;
  loadHomeDirectory();
}

void FlowSession::handleSidebarManuallyToggled(const Notification& notification) {
  const QVariant visible = notification.userInfo.value(QStringLiteral("visible"));
  // A missing value must not pass, because toBool would read it as false and collapse the sidebar.
  if (visible.typeId() != QMetaType::Bool) return;
  m_model.isSidebarCollapsed = !visible.toBool();
}

// --- Fold-card layer clean-up ---

void FlowSession::startLayerStructureClean() {
  if (m_model.isCleaningLayerStructure) return;
  QStringList folders;
  for (const TopicFolder& folder : m_model.topicFolders.get()) folders << folder.url.toLocalFile();
  // Tested before the flag is raised, so an empty list leaves no clean-up marked as running.
  if (folders.isEmpty()) return;
  // The flag and the start time are set before the timer starts, since updateCleanElapsed stops
  // the timer when either is missing.
  m_model.isCleaningLayerStructure = true;
  m_model.cleanedFolderCount = 0;
  m_model.totalFoldersToCheck = int(folders.size());
  m_model.cleanStartTime = now();
  m_model.cleanElapsedSeconds = 0;
  m_cleanElapsedTimer->start();

  FlowLayerClean::cleanInBackground(
      folders, this,
      [this](int cleaned, int) { m_model.cleanedFolderCount = std::max(m_model.cleanedFolderCount.get(), cleaned); },
      [this] { finishLayerStructureClean(); });
}

void FlowSession::updateCleanElapsed() {
  if (!m_model.cleanStartTime->has_value() || !m_model.isCleaningLayerStructure) {
    m_cleanElapsedTimer->stop();
    return;
  }
  m_model.cleanElapsedSeconds = int(std::floor(now() - *m_model.cleanStartTime.get()));
}

void FlowSession::finishLayerStructureClean() {
  m_model.isCleaningLayerStructure = false;
  m_cleanElapsedTimer->stop();
  // The time shown does not go back if the clock did: with 12 shown and 11.8 computed, it stays
  // 12.
  if (m_model.cleanStartTime->has_value())
    m_model.cleanElapsedSeconds =
        std::max(m_model.cleanElapsedSeconds.get(), int(std::floor(now() - *m_model.cleanStartTime.get())));
  // The cards shown were listed before the clean-up, so the folder is read again.
  reloadCurrentFolder();
}

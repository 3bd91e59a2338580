#include "settings/LocalWorkSettingsManager.h"

#include <QSysInfo>

#include "platform/UserDefaults.h"

LocalWorkSettingsManager& LocalWorkSettingsManager::shared() {
  static LocalWorkSettingsManager* manager = new LocalWorkSettingsManager(UserDefaults::standard());
  return *manager;
}

LocalWorkSettingsManager::LocalWorkSettingsManager(UserDefaults& defaults, QObject* parent)
    : Observable(parent), m_defaults(defaults) {
  loadSettings();
  connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
    if (key == QLatin1String(localWorkFolderPathKey) || key == QLatin1String(authorPrefixKey) ||
        key == QLatin1String(timeFormatKey))
      loadSettings();
  });
}

void LocalWorkSettingsManager::loadSettings() {
  const QString folder = m_defaults.string(QLatin1String(localWorkFolderPathKey));
  localWorkFolderPath = folder.isNull() ? QString(QLatin1String("")) : folder;
  QString author = m_defaults.string(QLatin1String(authorPrefixKey));
  if (author.isNull()) author = QSysInfo::machineHostName();
  if (author.isEmpty()) author = QStringLiteral("Unknown");
  authorPrefix = author;
  const QString format = m_defaults.string(QLatin1String(timeFormatKey));
  timeFormat = format.isNull() ? QStringLiteral("YY_MMDD") : format;
}

QString LocalWorkSettingsManager::namingPrefix() const { return namingPrefix(QDate::currentDate()); }

QString LocalWorkSettingsManager::namingPrefix(const QDate& date) const {
  QString text = timeFormat;
  text.replace(QLatin1String("YY"), date.toString(QStringLiteral("yy")));
  text.replace(QLatin1String("MM"), date.toString(QStringLiteral("MM")));
  text.replace(QLatin1String("DD"), date.toString(QStringLiteral("dd")));
  return authorPrefix.get() + QLatin1Char('_') + text;
}

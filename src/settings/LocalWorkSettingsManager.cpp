#include "settings/LocalWorkSettingsManager.h"

#include <QStringList>

#include "platform/HostName.h"
#include "platform/Log.h"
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

QString LocalWorkSettingsManager::hostDefault() {
  const QString name = HostName::localizedName();
  return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

void LocalWorkSettingsManager::store(const char* key, const QString& value) {
  // Only a real change is written: a write is read back through `changed`.
  const QString k = QLatin1String(key);
  const QString stored = m_defaults.string(k);
  if (!stored.isNull() && stored == value) return;
  m_defaults.set(k, value);
}

void LocalWorkSettingsManager::setLocalWorkFolderPath(const QString& path) {
  localWorkFolderPath = path;
  store(localWorkFolderPathKey, path);
}

QString LocalWorkSettingsManager::nameProblem(const QString& text) {
  if (text == QLatin1String(".") || text == QLatin1String(".."))
    return QStringLiteral("不能使用“.”或“..”作为名称");
  if (text.contains(QLatin1Char('/'))) return QStringLiteral("“/”不能出现在文件夹名称中，命名时会替换为“_”");
  if (text.size() > maxNameLength)
    return QStringLiteral("太长（%1 个字符），最多 %2 个字符，请缩短").arg(text.size()).arg(maxNameLength);
  return QString();
}

bool LocalWorkSettingsManager::setAuthorPrefix(const QString& prefix) {
  if (prefix == QLatin1String(".") || prefix == QLatin1String("..")) return false;
  authorPrefix = prefix;
  store(authorPrefixKey, prefix);
  return true;
}

bool LocalWorkSettingsManager::setTimeFormat(const QString& format) {
  if (format == QLatin1String(".") || format == QLatin1String("..")) return false;
  timeFormat = format;
  store(timeFormatKey, format);
  return true;
}

void LocalWorkSettingsManager::loadSettings() {
  const QString folder = m_defaults.string(QLatin1String(localWorkFolderPathKey));
  setLocalWorkFolderPath(folder.isNull() ? QString(QLatin1String("")) : folder);
  const QString author = m_defaults.string(QLatin1String(authorPrefixKey));
  // A stored "." or ".." (edited by hand) falls back like a missing one.
  if (author.isNull() || !setAuthorPrefix(author)) setAuthorPrefix(hostDefault());
  const QString format = m_defaults.string(QLatin1String(timeFormatKey));
  if (format.isNull() || !setTimeFormat(format)) setTimeFormat(QString::fromLatin1(defaultTimeFormat));
}

QString LocalWorkSettingsManager::namingPrefix() const { return namingPrefix(QDate::currentDate()); }

QString LocalWorkSettingsManager::namingPrefix(const QDate& date) const {
  // Left to right, literal and case-sensitive; the digits put in never match
  // a later placeholder.
  QString text = timeFormat;
  text.replace(QLatin1String("YY"), date.toString(QStringLiteral("yy")));
  text.replace(QLatin1String("MM"), date.toString(QStringLiteral("MM")));
  text.replace(QLatin1String("DD"), date.toString(QStringLiteral("dd")));
  QString name = authorPrefix.get() + QLatin1Char('_') + text;
  // A card import makes a folder of this name inside the work folder: it
  // must stay one name there.
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return name;
}

QString LocalWorkSettingsManager::fullNamingPath() const { return fullNamingPath(QDate::currentDate()); }

QString LocalWorkSettingsManager::fullNamingPath(const QDate& date) const {
  const QString prefix = namingPrefix(date);
  const QString& folder = localWorkFolderPath.get();
  if (folder.isEmpty()) return prefix;
  return folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + prefix;
}

QString LocalWorkSettingsManager::applySettings() const {
  const QString text = QStringList{QStringLiteral("本地工作设置已应用："),
                                   QStringLiteral("- 工作文件夹：") + localWorkFolderPath.get(),
                                   QStringLiteral("- 作者前缀：") + authorPrefix.get(),
                                   QStringLiteral("- 时间格式：") + timeFormat.get(),
                                   QStringLiteral("- 完整命名格式：") + namingPrefix()}
                           .join(QLatin1Char('\n'));
  Log::line(QStringLiteral("=== 本地工作设置应用 ==="));
  Log::line(text);
  Log::line(QStringLiteral("========================"));
  return text;
}

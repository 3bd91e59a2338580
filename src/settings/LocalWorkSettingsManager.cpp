/*
 * Holds the work folder, author prefix and time format, mirrors them into the user defaults and
 * builds import folder names from them. Loading goes through the same setters as an edit, so
 * fallbacks are stored as well and a loaded folder is checked like a chosen one. Disk work,
 * meaning the folder check and the flush of the defaults, runs on one serial lane, and its results
 * come back through Background::run.
 */
#include "settings/LocalWorkSettingsManager.h"

#include <QStringList>

#include "platform/Background.h"
#include "platform/FileAccess.h"
#include "platform/HostName.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"

LocalWorkSettingsManager& LocalWorkSettingsManager::shared() {
  // Built on the first call and never deleted, so references to it stay valid until the process
  // ends.
  static LocalWorkSettingsManager* manager = new LocalWorkSettingsManager(UserDefaults::standard());
  return *manager;
}

LocalWorkSettingsManager::LocalWorkSettingsManager(UserDefaults& defaults, QObject* parent)
    : Observable(parent), m_defaults(defaults) {
  loadSettings();
  // An outside change to one of the three keys reloads them all. The reload calls the setters,
  // whose store skips equal values, so it does not set off another round of writes.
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
  // A null string means the key is missing. Qt treats null and empty strings as equal, so without
  // the null test an empty value would never be recorded for a missing key.
  if (!stored.isNull() && stored == value) return;
  m_defaults.set(k, value);
}

void LocalWorkSettingsManager::setLocalWorkFolderPath(const QString& path) {
  localWorkFolderPath = path;
  store(localWorkFolderPathKey, path);
  checkFolder();
}

namespace {
QThreadPool* settingsLane() {
  static QThreadPool* pool = WorkerPools::newSerialPool("LocalWorkSettings", WorkerPools::Queued::finish);
  return pool;
}
}  // namespace

QString LocalWorkSettingsManager::saveFailureText(const QString& path, const QString& why) {
  // Both values go in with one arg call, so a path that itself contains "%2" is left as it is.
  return QStringLiteral("设置未能保存到 %1：%2").arg(path, why);
}

QString LocalWorkSettingsManager::folderWriteProblem(const QString& folder) {
  const FileAccess::WriteCheck check = FileAccess::writeCheck(folder);
  switch (check.block) {
    case FileAccess::WriteBlock::none:
      return QString();
    case FileAccess::WriteBlock::missing:
      return QStringLiteral("工作文件夹“%1”不存在，请重新选择").arg(folder);
    case FileAccess::WriteBlock::otherOwner:
      return QStringLiteral("工作文件夹“%1”属于用户 %2，当前用户不能写入，导入会失败：请选择你自己的文件夹，或让 %2 或管理员为你加上写入权限")
          .arg(folder, FileAccess::userName(check.owner));
    case FileAccess::WriteBlock::readOnlyFileSystem:
      return QStringLiteral("工作文件夹“%1”所在的文件系统是只读的，导入会失败：请选择可写磁盘上的文件夹").arg(folder);
    // These share the general message below, which carries the system's reason.
    case FileAccess::WriteBlock::ownerBits:
    case FileAccess::WriteBlock::other:
      break;
  }
  return QStringLiteral("工作文件夹“%1”不能写入（%2），导入会失败：请选择可写的文件夹").arg(folder, FileAccess::userReason(check.err));
}

void LocalWorkSettingsManager::checkFolder() {
  const QString folder = localWorkFolderPath.get();
  // Counted before the empty-folder return, so that clearing the folder also outdates a check
  // still running. If check 4 is on the disk when the folder changes, the count becomes 5 and the
  // result of 4 is dropped.
  const quint64 check = ++m_checks;
  if (folder.isEmpty()) {
    folderCheck = FolderCheck{folder, true, QString()};
    return;
  }
  // A new folder starts as unchecked with no problem text; checking the same folder again keeps
  // the last result until the new one arrives.
  if (folderCheck->folder != folder) folderCheck = FolderCheck{folder, false, QString()};
  UserDefaults* defaults = &m_defaults;
  Background::run(
      settingsLane(), this,
      [folder, defaults] {
        QString problem = folderWriteProblem(folder);
        QString why;
        // The choice outlasts the run only once the file holds it.
        if (problem.isEmpty() && !defaults->flush(&why)) problem = saveFailureText(defaults->filePath(), why);
        return problem;
      },
      [this, folder, check](const QString& problem) {
        if (check == m_checks) folderCheck = FolderCheck{folder, true, problem};
      });
}

// On success `done` receives nullopt. A failure carries a title, which differs when the defaults
// refused to read their file, and a text with the path and reason.
void LocalWorkSettingsManager::saveAsync(const QObject* context,
                                         std::function<void(const std::optional<SaveFailure>& failure)> done) {
  UserDefaults* defaults = &m_defaults;
  Background::run(
      settingsLane(), context,
      [defaults]() -> std::optional<SaveFailure> {
        QString why;
        if (defaults->flush(&why)) return std::nullopt;
        return SaveFailure{defaults->readRefused() ? UserDefaults::unreadableTitle() : QStringLiteral("设置未能保存"),
                           saveFailureText(defaults->filePath(), why)};
      },
      std::move(done));
}

// Returns the first problem found, or a null string. This is advice for the editor: the setters
// refuse only "." and "..", so a name with "/" or one that is too long is still stored. The length
// counts UTF-16 units, and exactly maxNameLength passes.
QString LocalWorkSettingsManager::nameProblem(const QString& text) {
  if (text == QLatin1String(".") || text == QLatin1String(".."))
    return QStringLiteral("不能使用“.”或“..”作为名称");
  if (text.contains(QLatin1Char('/'))) return QStringLiteral("“/”不能出现在文件夹名称中，命名时会替换为“_”");
  if (text.size() > maxNameLength)
    return QStringLiteral("太长（%1 个字符），最多 %2 个字符，请缩短").arg(text.size()).arg(maxNameLength);
  return QString();
}

// A refused value returns false before the field or the store is touched; loadSettings relies on
// that result to choose its fallback.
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
  // Each occurrence is replaced: for 5 March 2024, "YYMMDD" becomes "240305" and "YYYY" becomes
  // "2424".
  text.replace(QLatin1String("YY"), date.toString(QStringLiteral("yy")));
  text.replace(QLatin1String("MM"), date.toString(QStringLiteral("MM")));
  text.replace(QLatin1String("DD"), date.toString(QStringLiteral("dd")));
  // The author joins after the placeholders are filled in, so a prefix such as "MMA" keeps its
  // letters. Prefix "A7" with "YYMMDD" gives "A7_240305" on that date.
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
  // "/work" and "/work/" both lead to "/work/A7_240305".
  return folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + prefix;
}

// Changes no setting: it logs a summary of the current values and returns the same text.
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

#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

class UserDefaults;
class KelvraBundleManager;
class RepertoireStore;

// Names of new repertoire bundles: the proposal from the user's picks, the
// patches applied while the name is being edited, the daily counter and the
// character rule every bundle name obeys.
namespace RepertoireNaming {

// "yyyyMMdd" in local time.
QString dayStamp(const QDateTime& now = QDateTime::currentDateTime());
// "QEL_RepertoireSequence_" + stamp.
QString sequenceKey(const QString& dayStamp);
// The day's stored count, 0 when absent.
qint64 storedSequence(UserDefaults& defaults, const QString& dayStamp);
// Adds one to the day's count and returns the new value.
qint64 incrementSequence(UserDefaults& defaults, const QString& dayStamp);

struct Picks {
  QString category;
  QString deviceCategory;
  bool includeDate = false;
  qint64 sequence = 0;  // left out below 1
  QString dayStamp;
};
// category, device category, date, sequence: the present ones joined by "_".
QString proposedName(const Picks& picks);

// Patches of an edited name; components split at every "_", empty ones kept.
QString patchCategory(const QString& name, const QString& category, const QStringList& categories);
QString patchDeviceCategory(const QString& name, const QString& device, const QStringList& categories,
                            const QStringList& deviceCategories);
QString patchDate(const QString& name, bool includeDate, const QString& dayStamp);

// Not blank after trimming and none of / \ : * ? " < > | anywhere.
bool passesCharacterRule(const QString& name);
// The character rule, not "." or "..", and not ending in ".kelvra"/".zelmar".
bool isCreationNameValid(const QString& name);
// Rename target: folder of `currentPath` + "/" + name + "." + its extension.
QString renamedPath(const QString& currentPath, const QString& name);

QStringList builtInCategories();
QStringList builtInDeviceCategories();
// {"categories": [strings]}; nothing on any other shape.
std::optional<QStringList> categoriesFromJson(const QByteArray& json);
// [strings]; nothing on any other shape.
std::optional<QStringList> deviceCategoriesFromJson(const QByteArray& json);
// The resource file's list, or the built-in one.
QStringList loadCategories(const QString& jsonPath);
QStringList loadDeviceCategories(const QString& jsonPath);

// "Repertoire: " + category.
QString bundleDescription(const QString& category);

// Creates `folder`/`name``extension` through `manager`; on success appends the
// list entry, raises the day's count and posts "QEL_RepertoireDidCreate".
// An invalid name or extension never reaches the file system.
std::optional<QString> createRepertoire(KelvraBundleManager& manager, RepertoireStore& store,
                                        UserDefaults& defaults, const QString& folder, const QString& name,
                                        const QString& extension, const QString& category,
                                        const QDateTime& now = QDateTime::currentDateTime());

}  // namespace RepertoireNaming

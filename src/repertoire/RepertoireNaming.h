#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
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

// The bundled category lists: ":/Repertoire_category.json" (an object with
// "categories"), ":/device_category.json" (an array) and the initialisation
// lists under ":/FEATURE/BUNDLE_KELVRA/repertoire". The engine is a static
// library, so its resources are registered by hand; the loaders do it.
inline constexpr char kCategoryResource[] = ":/Repertoire_category.json";
inline constexpr char kDeviceCategoryResource[] = ":/device_category.json";
void ensureResources();

QStringList builtInCategories();
QStringList builtInDeviceCategories();
// {"categories": [strings]}; nothing on any other shape.
std::optional<QStringList> categoriesFromJson(const QByteArray& json);
// [strings]; nothing on any other shape.
std::optional<QStringList> deviceCategoriesFromJson(const QByteArray& json);
// The resource file's list, or the built-in one.
QStringList loadCategories(const QString& jsonPath);
QStringList loadDeviceCategories(const QString& jsonPath);
// Both bundled lists (kCategoryResource, kDeviceCategoryResource) read on a
// worker; `done` gets them on the GUI thread while `context` lives.
struct ChipLists {
  QStringList categories;
  QStringList deviceCategories;
};
void loadChipListsInBackground(const QObject* context, std::function<void(const ChipLists&)> done);

// "Repertoire: " + category.
QString bundleDescription(const QString& category);

// The file-system half of a creation (safe on a worker): makes
// `folder`/`name``extension` through `manager`. An invalid name, folder or
// extension never reaches the file system.
std::optional<QString> createRepertoireBundle(KelvraBundleManager& manager, const QString& folder,
                                              const QString& name, const QString& extension,
                                              const QString& category, QString* why = nullptr);
// The bookkeeping half, on the thread that owns `defaults`: appends the list
// entry, raises the day's count and posts "QEL_RepertoireDidCreate". Returns
// the day's new count.
qint64 recordCreatedRepertoire(RepertoireStore& store, UserDefaults& defaults, const QString& bundlePath,
                               const QString& category, const QDateTime& now = QDateTime::currentDateTime());

// Why no bundle can be made in `folder`, in words for the person, or empty
// when one can: the write check every writer asks (FileAccess::writeCheck).
// Reads the file system: a worker's call.
QString storageFolderRefusal(const QString& folder);
// The same on the repertoire's reads lane; `done` on the GUI thread while
// `context` lives.
void checkStorageFolderInBackground(const QString& folder, const QObject* context,
                                    std::function<void(const QString& refusal)> done);

// Both halves in one go.
std::optional<QString> createRepertoire(KelvraBundleManager& manager, RepertoireStore& store,
                                        UserDefaults& defaults, const QString& folder, const QString& name,
                                        const QString& extension, const QString& category,
                                        const QDateTime& now = QDateTime::currentDateTime());

// Both halves, the first on a worker (through the shared manager), the second
// on the GUI thread with the standard store and defaults: a bundle made after
// `context` went is still recorded, it exists on disk. While `context` lives,
// `done` gets the bundle's path (none when it could not be made, with why for
// the person) and, for a made one, the day's new count.
void createRepertoireInBackground(
    const QString& folder, const QString& name, const QString& extension, const QString& category,
    const QObject* context,
    std::function<void(const std::optional<QString>& created, qint64 count, const QString& why)> done);

}  // namespace RepertoireNaming

/*
 * Builds, edits and checks repertoire names, which are parts joined by "_", and creates the bundle
 * for a name. The patch functions change one part of an existing name instead of rebuilding it, so
 * the rest of the text survives. Creation has two halves: createRepertoireBundle works on the
 * disk, then recordCreatedRepertoire updates the store, advances the day's sequence number and
 * posts the notification. The chip lists come from JSON resources, each with a built-in list to
 * fall back on.
 */
#include "repertoire/RepertoireNaming.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <QPointer>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireLanes.h"
#include "repertoire/RepertoireStore.h"

// The resource lives in the static engine library; referencing its
// initialiser keeps the linker from dropping it.
static void initRepertoireResource() { Q_INIT_RESOURCE(repertoire); }

namespace RepertoireNaming {

namespace {
const QChar kSep = QLatin1Char('_');

QString replaceEveryDate(const QString& name, const QString& stamp) {
  static const QRegularExpression eightDigits(QStringLiteral("\\d{8}"));
  QString out = name;
  out.replace(eightDigits, stamp);
  return out;
}

std::optional<QStringList> stringArray(const QJsonValue& value) {
  if (!value.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& v : value.toArray()) {
    // One element that is not a string rejects the whole array, so callers fall back to a complete
    // list and never show a partial one.
    if (!v.isString()) return std::nullopt;
    out.append(v.toString());
  }
  return out;
}

QByteArray readFile(const QString& path) {
  Blocking::assertAllowed("RepertoireNaming: a file read");
  QFile f(path);
  // A file that cannot be opened gives empty bytes; these fail to parse as JSON, which leads the
  // loaders to their built-in lists.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

// The day is the local one: 23:30 UTC on 31 January 2024 gives "20240201" at UTC+8. Since the
// stamp is part of the sequence key, numbering changes over at local midnight.
QString dayStamp(const QDateTime& now) { return now.toLocalTime().toString(QStringLiteral("yyyyMMdd")); }

QString sequenceKey(const QString& stamp) { return QStringLiteral("QEL_RepertoireSequence_") + stamp; }

qint64 storedSequence(UserDefaults& defaults, const QString& stamp) { return defaults.integer(sequenceKey(stamp)); }

// Reading and writing are separate steps, so calls for the same stamp must not overlap.
// createRepertoireInBackground keeps this call out of its worker and makes it in the reply.
qint64 incrementSequence(UserDefaults& defaults, const QString& stamp) {
  const qint64 next = storedSequence(defaults, stamp) + 1;
  defaults.set(sequenceKey(stamp), next);
  return next;
}

// Category PORTRAIT, device 135, the date 20240131 and sequence 2 give "PORTRAIT_135_20240131_2".
// Unset picks and a sequence below 1 leave no empty part behind. With nothing picked the result is
// empty, which isCreationNameValid refuses.
QString proposedName(const Picks& picks) {
  QStringList parts;
  if (!picks.category.isEmpty()) parts.append(picks.category);
  if (!picks.deviceCategory.isEmpty()) parts.append(picks.deviceCategory);
  if (picks.includeDate) parts.append(picks.dayStamp);
  if (picks.sequence >= 1) parts.append(QString::number(picks.sequence));
  return parts.join(kSep);
}

// Only the first part can be the category. Picking PORTRAIT turns both "FOOD_trip" and "trip" into
// "PORTRAIT_trip"; deselecting turns "FOOD_trip" into "trip" and leaves "trip" alone, since an
// unknown first part is the user's own text.
QString patchCategory(const QString& name, const QString& category, const QStringList& categories) {
  QStringList parts = name.split(kSep);
  // split() returns at least one part even for an empty name, so first() is valid here and in the
  // other patch functions.
  const bool known = categories.contains(parts.first());
  if (!category.isEmpty()) {
    if (known) parts[0] = category;
    else parts.prepend(category);
  } else if (known) {
    parts.removeFirst();
  }
  return parts.join(kSep);
}

QString patchDeviceCategory(const QString& name, const QString& device, const QStringList& categories,
                            const QStringList& deviceCategories) {
  QStringList parts = name.split(kSep);
  // Behind a known category the device is the second part. Picking 120 turns "FOOD" into
  // "FOOD_120", "FOOD_135_trip" into "FOOD_120_trip" and "FOOD_trip" into "FOOD_120_trip";
  // deselecting turns "FOOD_135_trip" into "FOOD_trip".
  if (categories.contains(parts.first())) {
    if (!device.isEmpty()) {
      if (parts.size() == 1) parts.append(device);
      else if (deviceCategories.contains(parts.at(1))) parts[1] = device;
      else parts.insert(1, device);
    } else if (parts.size() >= 2 && deviceCategories.contains(parts.at(1))) {
      parts.removeAt(1);
    }
  } else if (!device.isEmpty()) {
    // Without a known category in front the device takes the first place: both "135_trip" and
    // "trip" become "120_trip".
    if (deviceCategories.contains(parts.first())) parts[0] = device;
    else parts.prepend(device);
  }
  // A leading device category stays when deselected: the user may have typed it.
  return parts.join(kSep);
}

QString patchDate(const QString& name, bool includeDate, const QString& stamp) {
  if (includeDate) {
    static const QRegularExpression eightDigits(QStringLiteral("\\d{8}"));
    // A name that already has a date keeps it in place with the new stamp, so applying the date
    // twice does not add a second one.
    if (eightDigits.match(name).hasMatch()) return replaceEveryDate(name, stamp);
    QStringList parts = name.split(kSep);
    // The date goes right after the first part: "PORTRAIT_trip" becomes "PORTRAIT_20240131_trip".
    // Index 1 is valid even for a single part, where it appends.
    parts.insert(1, stamp);
    return parts.join(kSep);
  }
  // The lookahead leaves the following "_" in place, so "FOOD_20240131_2" becomes "FOOD_2" and two
  // dates in a row are both removed. Longer digit runs do not match, nor does a date at the very
  // start, which has no "_" before it.
  static const QRegularExpression datedComponent(QStringLiteral("_\\d{8}(?=_|$)"));
  QString out = name;
  out.remove(datedComponent);
  return out;
}

bool passesCharacterRule(const QString& name) {
  // Trimming serves the test only; a name with outer spaces passes and keeps them.
  if (name.trimmed().isEmpty()) return false;
  static const QString refused = QStringLiteral("/\\:*?\"<>|");
  for (const QChar c : name)
    if (refused.contains(c)) return false;
  return true;
}

bool isCreationNameValid(const QString& name) {
  if (!passesCharacterRule(name)) return false;
  const QString trimmed = name.trimmed();
  if (trimmed == QStringLiteral(".") || trimmed == QStringLiteral("..")) return false;
  // createRepertoireBundle appends the extension itself, so a typed one is refused: "trip.kelvra"
  // would end up as "trip.kelvra.kelvra". The comparison is case-sensitive.
  return !name.endsWith(QStringLiteral(".kelvra")) && !name.endsWith(QStringLiteral(".zelmar"));
}

// Swaps the last component's base name and keeps folder and extension: "/a/my.trip.kelvra/"
// renamed to "walk" gives "/a/walk.kelvra". Trailing slashes go first, since otherwise the last
// component would be empty. Only the text is worked on; the disk is not touched.
QString renamedPath(const QString& currentPath, const QString& name) {
  QString p = currentPath;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  // A path directly under the root keeps "/" as its folder, so "/trip.kelvra" does not turn into a
  // relative path. A path without a slash has no folder and yields the bare component.
  const QString folder = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : p.left(slash));
  const QString last = p.mid(slash + 1);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot <= 0 ? QString() : last.mid(dot + 1);
  const QString component = name + QLatin1Char('.') + ext;
  if (folder.isEmpty()) return component;
  return folder.endsWith(QLatin1Char('/')) ? folder + component : folder + QLatin1Char('/') + component;
}

QStringList builtInCategories() {
  return {"INFO", "PORTRAIT", "PEOPLE", "LANDSCAPE", "FAMILY", "STREET", "FOOD", "SPORTS"};
}

QStringList builtInDeviceCategories() {
  return {"135", "120", "Polaroid", "Polaroid Go", "4x5", "110", "16mm", "8x10", "Instax", "Instax Wide", "Square", "Lomo"};
}

// Expects an object such as {"categories": ["FOOD"]}, whereas deviceCategoriesFromJson expects a
// bare array. An empty array is a valid answer, not a failure, so loadCategories then returns an
// empty list and not the built-in one.
std::optional<QStringList> categoriesFromJson(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject object = doc.object();
  if (!object.contains(QStringLiteral("categories"))) return std::nullopt;
  return stringArray(object.value(QStringLiteral("categories")));
}

std::optional<QStringList> deviceCategoriesFromJson(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  return stringArray(QJsonValue(doc.array()));
}

void ensureResources() {
  // A static local is initialised once even when several threads arrive together, which matters
  // because the loaders run on a lane with more than one worker. Registration has to precede the
  // first read of a resource path.
  static const bool registered = (initRepertoireResource(), true);
  Q_UNUSED(registered);
}

QStringList loadCategories(const QString& jsonPath) {
  ensureResources();
  return categoriesFromJson(readFile(jsonPath)).value_or(builtInCategories());
}

QStringList loadDeviceCategories(const QString& jsonPath) {
  ensureResources();
  return deviceCategoriesFromJson(readFile(jsonPath)).value_or(builtInDeviceCategories());
}

void loadChipListsInBackground(const QObject* context, std::function<void(const ChipLists&)> done) {
  Background::run(
      RepertoireLanes::reads(), context,
      [] {
        // The two lists fail independently: a broken file replaces only its own list with the
        // built-in one.
        return ChipLists{loadCategories(QString::fromLatin1(kCategoryResource)),
                         loadDeviceCategories(QString::fromLatin1(kDeviceCategoryResource))};
      },
      std::move(done));
}

QString bundleDescription(const QString& category) { return QStringLiteral("Repertoire: ") + category; }

std::optional<QString> createRepertoireBundle(KelvraBundleManager& manager, const QString& folder,
                                              const QString& name, const QString& extension,
                                              const QString& category, QString* why) {
  // The extension carries its dot: folder "/a", name "walk" and ".kelvra" give "/a/walk.kelvra".
  // Nothing is registered here, so this half can run on a worker.
  if (!isCreationNameValid(name) || folder.isEmpty() ||
      (extension != QStringLiteral(".kelvra") && extension != QStringLiteral(".zelmar"))) {
    if (why) *why = QStringLiteral("名称、位置或类型无效");
    return std::nullopt;
  }
  const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  return manager.createBundle(base + name + extension, bundleDescription(category), why);
}

qint64 recordCreatedRepertoire(RepertoireStore& store, UserDefaults& defaults, const QString& bundlePath,
                               const QString& category, const QDateTime& now) {
  // The store entry and the new count are in place before the notification goes out, so a listener
  // that reads them back sees the new repertoire. The entry's time is UTC, while the sequence
  // belongs to the local day.
  store.appendRepertoire(bundlePath, category, now.toUTC());
  const qint64 count = incrementSequence(defaults, dayStamp(now));
  store.postDidCreate();
  return count;
}

std::optional<QString> createRepertoire(KelvraBundleManager& manager, RepertoireStore& store,
                                        UserDefaults& defaults, const QString& folder, const QString& name,
                                        const QString& extension, const QString& category, const QDateTime& now) {
  const auto created = createRepertoireBundle(manager, folder, name, extension, category);
  // A failed creation records nothing and uses up no sequence number.
  if (created) recordCreatedRepertoire(store, defaults, *created, category, now);
  return created;
}

QString storageFolderRefusal(const QString& folder) {
  Blocking::assertAllowed("RepertoireNaming::storageFolderRefusal");
  const FileAccess::WriteCheck check = FileAccess::writeCheck(folder);
  // An empty result means the folder can be written. The cases that break share the general
  // message below, which carries the reason for the error code.
  switch (check.block) {
    case FileAccess::WriteBlock::none: return QString();
    case FileAccess::WriteBlock::missing: return QStringLiteral("文件夹不存在");
    case FileAccess::WriteBlock::otherOwner:
      return QStringLiteral("文件夹属于用户 %1，当前用户不能写入").arg(FileAccess::userName(check.owner));
    case FileAccess::WriteBlock::readOnlyFileSystem: return QStringLiteral("文件夹所在的文件系统是只读的");
    case FileAccess::WriteBlock::ownerBits:
    case FileAccess::WriteBlock::other: break;
  }
  return QStringLiteral("文件夹不能写入（%1）").arg(FileAccess::userReason(check.err));
}

void checkStorageFolderInBackground(const QString& folder, const QObject* context,
                                    std::function<void(const QString& refusal)> done) {
  Background::run(
      RepertoireLanes::reads(), context, [folder] { return storageFolderRefusal(folder); }, std::move(done));
}

void createRepertoireInBackground(
    const QString& folder, const QString& name, const QString& extension, const QString& category,
    const QObject* context,
    std::function<void(const std::optional<QString>& created, qint64 count, const QString& why)> done) {
  // The job runs without a context so that a bundle made on disk is still recorded after the
  // asking screen has gone. The QPointer turns null when that object is destroyed, which then
  // skips only `done`.
  QPointer<const QObject> asker(context);
  Background::run(
      RepertoireLanes::writes(), nullptr,
      [folder, name, extension, category] {
        QString why;
        auto created = createRepertoireBundle(KelvraBundleManager::shared(), folder, name, extension, category, &why);
        return std::make_pair(created, why);
      },
      [asker, category, done = std::move(done)](const std::pair<std::optional<QString>, QString>& made) {
        // Stays 0 when creation failed; `done` then gets no path, and the reason in `why`.
        qint64 count = 0;
        if (made.first) {
          RepertoireStore store;
          count = recordCreatedRepertoire(store, UserDefaults::standard(), *made.first, category);
        }
        if (asker && done) done(made.first, count, made.second);
      });
}

}  // namespace RepertoireNaming

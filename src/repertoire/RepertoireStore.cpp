/*
 * Keeps the listed repertoires and the left toolbar's slots as two string-dictionary lists in the
 * user defaults. An operation reads a list through readList(), edits that copy and writes it back
 * whole, so nothing is cached and a short-lived store object works as well as a long-lived one.
 * Changes that touch both lists store the repertoire list first, then the slots, and post the
 * creation notification last, so an observer finds both lists settled. Slots carry their position
 * as text, parsed by parsePosition(). Only the bundle rename touches the disk, on a worker, and
 * the lists follow once the move has succeeded.
 */
#include "repertoire/RepertoireStore.h"

#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include "platform/Background.h"
#include "platform/FileAccess.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireLanes.h"

// These texts are the storage keys and notification names themselves: with another text, the lists
// already saved under the old one would no longer be found.
const QString RepertoireStore::kRepertoiresKey = QStringLiteral("QEL_Repertoires");
const QString RepertoireStore::kToolbarItemsKey = QStringLiteral("QEL_RepertoireToolbarItems");
const QString RepertoireStore::kToolbarDidUpdate = QStringLiteral("QEL_RepertoireToolbarDidUpdate");
const QString RepertoireStore::kDidCreate = QStringLiteral("QEL_RepertoireDidCreate");
const QString RepertoireStore::kOpenRepertoireItem = QStringLiteral("QEL_OpenRepertoireItem");

namespace {
// Keys inside the stored dictionaries. An entry saved under a different spelling would fail the
// contains() checks and drop out of the typed lists. The last two also key the payload of
// postOpenRepertoireItem().
const QString kPath = QStringLiteral("path");
const QString kCategory = QStringLiteral("category");
const QString kCreatedDate = QStringLiteral("createdDate");
const QString kPosition = QStringLiteral("position");
const QString kFilePath = QStringLiteral("filePath");
const QString kFileName = QStringLiteral("fileName");

// Either path of the row names the bundle.
bool holds(const RepertoireStore::Entry& e, const QString& key, const QString& a, const QString& b) {
  // Looks the key up instead of using value(), so an entry without it matches nothing, not even an
  // empty path.
  const auto it = e.constFind(key);
  return it != e.constEnd() && (*it == a || *it == b);
}

// Builds exactly the shape readList() accepts, a QVariantList of QVariantMaps with QString values,
// so a written list reads back complete.
QVariantList toVariant(const QList<RepertoireStore::Entry>& entries) {
  QVariantList list;
  list.reserve(entries.size());
  for (const auto& e : entries) {
    QVariantMap m;
    for (auto it = e.constBegin(); it != e.constEnd(); ++it) m.insert(it.key(), it.value());
    list.append(m);
  }
  return list;
}
}  // namespace

RepertoireStore::RepertoireStore()
    : RepertoireStore(UserDefaults::standard(), NotificationCenter::defaultCenter()) {}

// Both are held by reference and must outlive the store.
RepertoireStore::RepertoireStore(UserDefaults& defaults, NotificationCenter& center)
    : m_defaults(defaults), m_center(center) {}

// Checks types strictly and converts nothing: a number stored as a value disqualifies its element.
// An absent key gives an empty list silently, a value that is no list gives an empty one with a
// log line. Since the writers start from this result, the next write persists just the elements
// that passed.
QList<RepertoireStore::Entry> RepertoireStore::readList(const QString& key) const {
  QList<Entry> out;
  const QVariant value = m_defaults.object(key);
  if (!value.isValid()) return out;
  if (value.typeId() != QMetaType::QVariantList) {
    Log::line(QStringLiteral("RepertoireStore - 列表不是数组，按空列表读取: ") + key);
    return out;
  }
  const QVariantList list = value.toList();
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QVariant& element = list.at(i);
    bool ok = element.typeId() == QMetaType::QVariantMap;
    Entry entry;
    if (ok) {
      const QVariantMap map = element.toMap();
      // The loop ends at the first value that is no string; the half-filled entry is then
      // discarded below.
      for (auto it = map.constBegin(); it != map.constEnd() && ok; ++it) {
        if (it.value().typeId() != QMetaType::QString) ok = false;
        else entry.insert(it.key(), it.value().toString());
      }
    }
    // One damaged element must not cost the user every other repertoire.
    if (!ok) {
      Log::line(QStringLiteral("RepertoireStore - 跳过无效条目: %1[%2]").arg(key).arg(i));
      continue;
    }
    out.append(entry);
  }
  return out;
}

QList<RepertoireStore::Entry> RepertoireStore::repertoireEntries() const { return readList(kRepertoiresKey); }
QList<RepertoireStore::Entry> RepertoireStore::toolbarEntries() const { return readList(kToolbarItemsKey); }

// Posts nothing itself, unlike the slot write. Callers that want the change announced call
// postDidCreate() after their last write.
void RepertoireStore::storeRepertoireEntries(const QList<Entry>& entries) {
  m_defaults.set(kRepertoiresKey, toVariant(entries));
}

void RepertoireStore::storeToolbarEntries(const QList<Entry>& entries) {
  m_defaults.set(kToolbarItemsKey, toVariant(entries));
  m_center.post(kToolbarDidUpdate);
}

QList<RepertoireInfo> RepertoireStore::repertoires() const {
  struct Dated {
    RepertoireInfo info;
    QDateTime when;
  };
  QList<Dated> dated;
  for (const Entry& e : repertoireEntries()) {
    if (!e.contains(kPath) || !e.contains(kCategory) || !e.contains(kCreatedDate)) continue;
    RepertoireInfo info{e.value(kPath), e.value(kCategory), e.value(kCreatedDate), displayName(e.value(kPath))};
    // The date is parsed once per entry here, not in each comparison of the sort.
    dated.append({info, QDateTime::fromString(info.createdDate, Qt::ISODate)});
  }
  // Valid dates come before invalid ones, and two invalid dates compare as equal, which keeps the
  // ordering consistent and leaves such entries in stored order.
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.when.isValid() != b.when.isValid()) return a.when.isValid();
    return a.when.isValid() && a.when > b.when;
  });
  QList<RepertoireInfo> out;
  for (const auto& d : dated) out.append(d.info);
  return out;
}

QList<RepertoireToolbarItem> RepertoireStore::toolbarItems() const {
  QList<RepertoireToolbarItem> out;
  for (const Entry& e : toolbarEntries()) {
    // A missing position reads as an empty string, which parsePosition() refuses, so no separate
    // contains() check is needed for it.
    const auto position = parsePosition(e.value(kPosition));
    if (!position || !e.contains(kFilePath) || !e.contains(kFileName)) continue;
    out.append({*position, e.value(kFilePath), e.value(kFileName)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RepertoireToolbarItem& a, const RepertoireToolbarItem& b) { return a.position < b.position; });
  return out;
}

// Counts the raw entries, so it can exceed the size of toolbarItems(), which leaves out slots with
// an unreadable position or a missing field.
int RepertoireStore::toolbarItemCount() const { return int(toolbarEntries().size()); }

std::optional<qint64> RepertoireStore::toolbarPosition(const QString& filePath) const {
  for (const Entry& e : toolbarEntries()) {
    const auto it = e.constFind(kFilePath);
    // The first match decides: if its position is unreadable the answer is nothing, even when a
    // later slot has the same path.
    if (it != e.constEnd() && *it == filePath) return parsePosition(e.value(kPosition));
  }
  return std::nullopt;
}

// Numbers the slots 1 to n by their place in the list and overwrites the old positions, so callers
// must have the list in its final order first.
void RepertoireStore::renumber(QList<Entry>& items) {
  for (qsizetype i = 0; i < items.size(); ++i) items[i].insert(kPosition, QString::number(i + 1));
}

// With A, B, C at 1, 2, 3, adding D at 2 drops B, sorts D between A and C, and leaves A, D, C. A
// position past the end closes up: with two slots, adding at 5 ends up as 3.
void RepertoireStore::addToToolbar(const QString& filePath, const QString& fileName, qint64 position) {
  QList<Entry> items = toolbarEntries();
  const QString text = QString::number(position);
  // Positions are compared as text, which matches what renumber() writes: plain digits without
  // sign or leading zeros.
  items.removeIf([&](const Entry& e) { return e.contains(kPosition) && e.value(kPosition) == text; });
  items.append(Entry{{kPosition, text}, {kFilePath, filePath}, {kFileName, fileName}});
  // Entries with a missing or unreadable position count as 0 and so sort ahead of the slots
  // numbered from 1.
  const auto key = [](const Entry& e) { return parsePosition(e.value(kPosition, QStringLiteral("0"))).value_or(0); };
  std::stable_sort(items.begin(), items.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
  renumber(items);
  storeToolbarEntries(items);
}

void RepertoireStore::removeFromToolbar(const QString& filePath, const QString& originalPath) {
  QList<Entry> items = toolbarEntries();
  // No sort follows, so the remaining slots are numbered in the order they were stored.
  items.removeIf([&](const Entry& e) { return holds(e, kFilePath, filePath, originalPath); });
  renumber(items);
  storeToolbarEntries(items);
}

void RepertoireStore::removeRepertoire(const QString& filePath, const QString& originalPath) {
  QList<Entry> list = repertoireEntries();
  list.removeIf([&](const Entry& e) { return holds(e, kPath, originalPath, filePath); });
  storeRepertoireEntries(list);

  QList<Entry> items = toolbarEntries();
  // The slots are written only if one was removed, which spares the toolbar a notification about
  // nothing.
  if (items.removeIf([&](const Entry& e) { return holds(e, kFilePath, filePath, originalPath); }) > 0) {
    renumber(items);
    storeToolbarEntries(items);
  }
  postDidCreate();
}

// Looks for the list entry by `originalPath` alone, while slots match on either path. The early
// return comes before any write, so a failed call leaves both lists as they were.
bool RepertoireStore::reassociate(const QString& filePath, const QString& originalPath, const QString& newPath) {
  QList<Entry> list = repertoireEntries();
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const Entry& e) { return e.contains(kPath) && e.value(kPath) == originalPath; });
  if (it == list.end()) return false;
  it->insert(kPath, newPath);
  storeRepertoireEntries(list);

  // A slot left on the old location would open a bundle that is gone.
  QList<Entry> items = toolbarEntries();
  bool changed = false;
  for (Entry& e : items) {
    if (!holds(e, kFilePath, filePath, originalPath)) continue;
    e.insert(kFilePath, newPath);
    // The label is derived from the new location here, whereas rename() takes it from its caller.
    // Positions stay, so no renumbering is needed.
    e.insert(kFileName, displayName(newPath));
    changed = true;
  }
  if (changed) storeToolbarEntries(items);
  postDidCreate();
  return true;
}

void RepertoireStore::rename(const QString& filePath, const QString& originalPath, const QString& newPath,
                             const QString& newName) {
  QList<Entry> list = repertoireEntries();
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const Entry& e) { return holds(e, kPath, filePath, originalPath); });
  // A bundle missing from the list is no error: its slots are still updated and the notification
  // still goes out.
  if (it != list.end()) {
    it->insert(kPath, newPath);
    storeRepertoireEntries(list);
  }

  // Every slot of the bundle follows the move, not just the first one.
  QList<Entry> items = toolbarEntries();
  bool changed = false;
  for (Entry& e : items) {
    if (!holds(e, kFilePath, filePath, originalPath)) continue;
    e.insert(kFilePath, newPath);
    e.insert(kFileName, newName);
    changed = true;
  }
  if (changed) storeToolbarEntries(items);
  postDidCreate();
}

void RepertoireStore::renameBundleAsync(const QString& filePath, const QString& originalPath, const QString& newPath,
                                        const QString& newName, const QObject* context,
                                        std::function<void(const QString& error)> done) {
  // No context for the answer itself: the lists must follow even when the
  // tile that asked is gone; only `done` waits for it.
  QPointer<const QObject> guard(context);
  // The paths are captured by value because both lambdas outlive this call.
  Background::run(
      RepertoireLanes::writes(), nullptr,
      [filePath, newPath] {
        QString error;
        const bool moved = FileAccess::moveNoReplace(filePath, newPath, &error);
        return std::make_pair(moved, error);
      },
      [=, done = std::move(done)](const std::pair<bool, QString>& outcome) {
        const auto& [moved, error] = outcome;
        // A null or destroyed `context` means `done` is not called. On a failed move it gets the
        // error and the lists stay untouched.
        if (guard && done) done(moved ? QString() : error);
        // The bundle is at its new path now: the lists must say so even when
        // the tile that asked is gone.
        if (moved) RepertoireStore().rename(filePath, originalPath, newPath, newName);
      });
}

// The entry goes to the end of the stored list; its place on screen comes from the date sort in
// repertoires().
void RepertoireStore::appendRepertoire(const QString& path, const QString& category, const QDateTime& now) {
  QList<Entry> list = repertoireEntries();
  list.append(Entry{{kPath, path}, {kCategory, category}, {kCreatedDate, isoDate(now)}});
  storeRepertoireEntries(list);
}

// Checks the bundles on the calling thread, one answer per path in the same order, because
// addCheckedBundles() pairs the two lists by index.
int RepertoireStore::addExistingBundles(const QStringList& paths, const QDateTime& now) {
  QList<bool> bundles;
  for (const QString& path : paths) bundles.append(KelvraBundleManager::shared().isBundle(path));
  return addCheckedBundles(paths, bundles, now).added;
}

RepertoireStore::AddedBundles RepertoireStore::addCheckedBundles(const QStringList& paths, const QList<bool>& isBundle,
                                                                 const QDateTime& now) {
  QList<Entry> list = repertoireEntries();
  AddedBundles result;
  for (qsizetype i = 0; i < paths.size(); ++i) {
    const QString& path = paths.at(i);
    // Searches the growing `list`, so a path given twice is caught the second time. For paths a,
    // a, b with answers true, true, false, one is added and two are skipped.
    const bool listed = std::any_of(list.cbegin(), list.cend(), [&](const Entry& e) { return e.value(kPath) == path; });
    // A path without an answer, when `isBundle` is shorter than `paths`, counts as no bundle; the
    // size test must come before at().
    if (i >= isBundle.size() || !isBundle.at(i) || listed) {
      ++result.skipped;
      continue;
    }
    list.append(Entry{{kPath, path}, {kCategory, categoryOf(path)}, {kCreatedDate, isoDate(now)}});
    ++result.added;
  }
  storeRepertoireEntries(list);
  postDidCreate();
  return result;
}

void RepertoireStore::postDidCreate() { m_center.post(kDidCreate); }

void RepertoireStore::postOpenRepertoireItem(const QString& filePath, const QString& fileName) {
  m_center.post(kOpenRepertoireItem, {}, QVariantMap{{kFilePath, filePath}, {kFileName, fileName}});
}

// "/x/Jazz_trio.kelvra/" gives "Jazz_trio": without cutting the trailing slash, the part after the
// last one would be empty. A bare name has no slash, so lastIndexOf() gives -1 and mid(0) keeps
// all of it. "/" gives an empty name.
QString RepertoireStore::displayName(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  QString name = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
  name.remove(QStringLiteral(".kelvra"));
  name.remove(QStringLiteral(".zelmar"));
  return name;
}

QString RepertoireStore::categoryOf(const QString& nameOrPath) {
  const QString name = displayName(nameOrPath);
  const qsizetype underscore = name.indexOf(QLatin1Char('_'));
  // "Jazz_trio" gives "Jazz"; a name starting with "_" gives an empty category.
  return underscore < 0 ? name : name.left(underscore);
}

QString RepertoireStore::isoDate(const QDateTime& when) {
  // The quoted 'Z' is literal text, so the time must be converted to UTC first: 10:05 at UTC+2 is
  // written as 08:05. repertoires() reads this form back with Qt::ISODate.
  return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// 1572864 bytes become 1536.0 K, then 1.5 M, and print as "1.50M"; 10240 bytes print as "10.0K".
// Zero and negative sizes also give "1K".
QString RepertoireStore::formatFileSize(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("1K");
  static const char units[] = {'K', 'M', 'G', 'T'};
  double value = double(bytes) / 1024.0;
  int unit = 0;
  // The bound on `unit` keeps the index inside `units`, so larger values stay in T with a growing
  // number.
  while (unit < 3 && value >= 1024.0) {
    value /= 1024.0;
    ++unit;
  }
  return QString::asprintf(value >= 10.0 ? "%.1f%c" : "%.2f%c", value, units[unit]);
}

// "+3" gives 3; an empty text, a lone sign or a number beyond 64 bits gives nothing.
std::optional<qint64> RepertoireStore::parsePosition(const QString& text) {
  qsizetype i = 0;
  if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) i = 1;
  if (i >= text.size()) return std::nullopt;
  // toLongLong() would tolerate surrounding spaces, so each character is checked before it.
  for (qsizetype j = i; j < text.size(); ++j)
    if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

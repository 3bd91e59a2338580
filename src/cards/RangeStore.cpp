/*
 * Keeps the list of remembered disks and writes it to the user defaults whenever a method here
 * changes it. The list is loaded on construction; after that a method finds its entry, changes it
 * through `remembered` and saves the whole list. Entries are found in two ways: by exact id, or
 * through indexOfDisk(), which also accepts a similar disk when the id is not a full UUID.
 */
#include "cards/RangeStore.h"

#include <QRegularExpression>

#include "platform/UserDefaults.h"

namespace {

// Both absent, or both present, non-empty and equal.
bool agree(const std::optional<QString>& a, const std::optional<QString>& b) {
  if (!a && !b) return true;
  return a && b && !a->isEmpty() && !b->isEmpty() && *a == *b;
}

template <typename T>
void takeIfPresent(std::optional<T>& stored, const std::optional<T>& fresh) {
  // Keeps the stored value when the new one is absent, so a probe that could not read the model
  // does not wipe the one known.
  if (fresh) stored = fresh;
}

}  // namespace

RangeStore& RangeStore::shared() {
  static RangeStore* store = new RangeStore(UserDefaults::standard());
  return *store;
}

RangeStore::RangeStore(UserDefaults& defaults, QObject* parent) : Observable(parent), m_defaults(defaults) { load(); }

void RangeStore::load() {
  const QVariant value = m_defaults.object(QLatin1String(storageKey));
  // Nothing stored, or a value of another type, leaves the list empty.
  if (value.typeId() != QMetaType::QByteArray) return;
  const QByteArray data = value.toByteArray();
  const auto decoded = RememberedDiskCoding::decode(data);
  // The next save() overwrites the stored bytes with the readable entries alone, so data that
  // could not be decoded in full are copied to the backup key first. Comparing before writing
  // avoids storing the same backup at each start.
  if ((!decoded.arrayReadable || decoded.unreadable > 0) &&
      m_defaults.object(QLatin1String(unreadableBackupKey)).toByteArray() != data)
    m_defaults.set(QLatin1String(unreadableBackupKey), data);
  remembered = decoded.disks;
}

void RangeStore::save() {
  const QByteArray data = RememberedDiskCoding::encode(remembered);
  if (data.isEmpty()) return;  // a speed that is not a number: keep what is stored
  m_defaults.set(QLatin1String(storageKey), data);
}

int RangeStore::indexOfId(const QString& id) const {
  for (int i = 0; i < remembered->size(); ++i)
    if (remembered->at(i).id == id) return i;
  return -1;
}

// Accepts only the long 8-4-4-4-12 form. A FAT volume id such as "1A2B-3C4D" does not match, so
// indexOfDisk() goes on to compare such disks by their features.
bool RangeStore::isUUIDForm(const QString& id) {
  static const QRegularExpression uuid(
      QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
  return uuid.match(id).hasMatch();
}

// Judges likeness for disks whose id does not settle the matter: size and card kind have to fit,
// and then either vendor and model or the name.
bool RangeStore::isSameDisk(const RememberedDisk& r, const MountedDisk& d) {
  const qint64 difference =
      r.totalCapacity > d.totalCapacity ? r.totalCapacity - d.totalCapacity : d.totalCapacity - r.totalCapacity;
  const qint64 larger = std::max(r.totalCapacity, d.totalCapacity);
  // The sizes must differ by less than one percent of the larger. For 64,000,000,000 bytes the
  // limit is 640,000,000, so 63,500,000,000 passes and 63,000,000,000 does not. Two sizes of 0
  // fail, as 0 is not less than 0.
  if (!(difference < larger / 100)) return false;
  if (r.cardType != d.cardType) return false;
  if (agree(r.vendor, d.vendor) && agree(r.model, d.model)) return true;
  // Reached when vendor or model differ or are known on one side only; the same name then decides.
  return r.name == d.name;
}

// An exact id goes before likeness, and among similar entries the first in the list wins.
std::optional<int> RangeStore::indexOfDisk(const MountedDisk& disk) const {
  if (const int i = indexOfId(disk.id); i >= 0) return i;
  if (isUUIDForm(disk.id)) return std::nullopt;  // a UUID is trusted: another UUID is another disk
  for (int i = 0; i < remembered->size(); ++i)
    if (isSameDisk(remembered->at(i), disk)) return i;
  return std::nullopt;
}

void RangeStore::remember(const MountedDisk& d) {
  // A disk already known, by id or by likeness, is left as it is; updating it is the task of
  // refresh().
  if (indexOfId(d.id) >= 0 || indexOfDisk(d)) return;
  RememberedDisk r;
  r.id = d.id;
  r.name = d.name;
  r.lastKnownMountPath = d.mountPath;
  r.rememberedAt = QDateTime::currentDateTimeUtc();
  r.format = d.format;
  r.totalCapacity = d.totalCapacity;
  r.availableCapacity = d.availableCapacity;
  r.vendor = d.vendor;
  r.model = d.model;
  r.connectionType = d.connectionType;
  r.cardType = d.cardType;
  r.readSpeed = d.readSpeed;
  r.writeSpeed = d.writeSpeed;
  r.cardReadSpeed = d.cardReadSpeed;
  r.cardWriteSpeed = d.cardWriteSpeed;
  remembered.modify([&](QList<RememberedDisk>& list) { list.append(r); });
  save();
}

// Brings a remembered disk up to date. Its stored id, the time it was remembered, camera type and
// statistics stay untouched, the id even when the entry was found by likeness.
void RangeStore::refresh(const MountedDisk& d) {
  const auto index = indexOfDisk(d);
  if (!index) return;
  remembered.modify([&](QList<RememberedDisk>& list) {
    RememberedDisk& r = list[*index];
    r.name = d.name;
    r.lastKnownMountPath = d.mountPath;
    r.format = d.format;
    r.totalCapacity = d.totalCapacity;
    r.availableCapacity = d.availableCapacity;
    // From here on a missing value means "not found this time", unlike the fields above, which are
    // overwritten.
    takeIfPresent(r.vendor, d.vendor);
    takeIfPresent(r.model, d.model);
    takeIfPresent(r.connectionType, d.connectionType);
    takeIfPresent(r.cardType, d.cardType);
    takeIfPresent(r.readSpeed, d.readSpeed);
    takeIfPresent(r.writeSpeed, d.writeSpeed);
    takeIfPresent(r.cardReadSpeed, d.cardReadSpeed);
    takeIfPresent(r.cardWriteSpeed, d.cardWriteSpeed);
  });
  save();
}

void RangeStore::forget(const QString& id) {
  const int i = indexOfId(id);
  if (i < 0) return;
  remembered.modify([&](QList<RememberedDisk>& list) { list.removeAt(i); });
  save();
}

// Uses the wider search, so a disk whose combination identifier has changed can still be marked.
void RangeStore::markEjected(const MountedDisk& d) {
  const auto index = indexOfDisk(d);
  if (!index) return;
  remembered.modify([&](QList<RememberedDisk>& list) { list[*index].lastEjectedAt = QDateTime::currentDateTimeUtc(); });
  save();
}

// Matches by exact id only, so a camera type is not put on a merely similar disk; a disk that is
// not remembered is ignored.
void RangeStore::setCameraType(const QString& diskId, const QString& cameraType) {
  const int i = indexOfId(diskId);
  if (i < 0) return;
  remembered.modify([&](QList<RememberedDisk>& list) { list[i].cameraType = cameraType; });
  save();
}

// Passing no statistics clears the stored ones.
void RangeStore::setCardStats(const QString& diskId, const std::optional<DigitalCardStats>& stats) {
  const int i = indexOfId(diskId);
  if (i < 0) return;
  remembered.modify([&](QList<RememberedDisk>& list) { list[i].cardStats = stats; });
  save();
}

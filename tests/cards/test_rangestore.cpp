/*
 * Checks RangeStore, the list of remembered disks, against a real UserDefaults in a temporary
 * folder. Each test makes a Store and builds a RangeStore on its defaults, so it can compare the
 * list in memory with the bytes that were stored. The list is read when a RangeStore is
 * constructed, so a second one on the same defaults stands for a restart. The tests cover the JSON
 * that is written, damaged data that is read back, and the rules that decide whether a mounted
 * disk is one already held.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestSupport.h"
#include "cards/RangeStore.h"
#include "platform/ReferenceDate.h"
#include "platform/UserDefaults.h"

namespace {

// Free space is half the capacity, and vendor, model and card type are fixed. Two disks made here
// therefore differ just in id, capacity and name, which the matching tests rely on.
MountedDisk disk(const QString& id, qint64 capacity, const QString& name = QStringLiteral("CARD")) {
  MountedDisk d;
  d.id = id;
  d.name = name;
  d.mountPath = QStringLiteral("/media/u/") + name;
  d.isExternal = true;
  d.format = QStringLiteral("ExFAT");
  d.totalCapacity = capacity;
  d.availableCapacity = capacity / 2;
  d.vendor = QStringLiteral("Generic");
  d.model = QStringLiteral("STORAGE DEVICE");
  d.cardType = QStringLiteral("SDXC");
  return d;
}

// The path must stay declared before the defaults, since members are initialised in that order.
// Both readers go back to the defaults on each call, so they show the latest write.
struct Store {
  QString path = TestSupport::makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/defaults.plist");
  UserDefaults defaults{path};
  QByteArray blob() const { return defaults.data(QLatin1String(RangeStore::storageKey)); }
  QJsonArray array() const { return QJsonDocument::fromJson(blob()).array(); }
};

}  // namespace

TEST(RangeStore, StoredBlobIsCompactJsonWithReferenceDatesAndNoNulls) {
  Store s;
  RangeStore store(s.defaults);
  EXPECT_TRUE(store.remembered->isEmpty());
  EXPECT_FALSE(s.defaults.contains(RangeStore::storageKey));  // first launch writes nothing

  // The second call with the same id must not add a second entry.
  store.remember(disk("Generic_STORAGE DEVICE_64GB_USB3.2GEN2_SDXC", 64000000000));
  store.remember(disk("Generic_STORAGE DEVICE_64GB_USB3.2GEN2_SDXC", 64000000000));
  ASSERT_EQ(store.remembered->size(), 1);
  EXPECT_EQ(s.defaults.object(RangeStore::storageKey).typeId(), QMetaType::QByteArray);
  EXPECT_FALSE(s.blob().contains('\n'));

  // A fixed UTC time makes the stored number exact: from 2001-01-01 to 2024-06-01 is 8552 days,
  // and 8552 * 86400 + 43200 = 738936000 seconds.
  store.remembered.modify(
      [](QList<RememberedDisk>& l) { l[0].rememberedAt = QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC); });
  store.save();
  const QJsonObject o = s.array().at(0).toObject();
  EXPECT_EQ(o.value("rememberedAt").toDouble(), 738936000.0);
  // The number read as a double would look the same with an exponent, so the text itself is
  // checked too.
  EXPECT_TRUE(s.blob().contains("\"rememberedAt\":738936000"));
  EXPECT_FALSE(o.contains("lastEjectedAt"));
  EXPECT_FALSE(o.contains("readSpeed"));
  EXPECT_FALSE(s.blob().contains("null"));
  EXPECT_EQ(o.value("totalCapacity").toInteger(), 64000000000);

  store.setCardStats(o.value("id").toString(),
                     DigitalCardStats{"Canon R", 2, QStringLiteral("CR3"), 1, QStringLiteral("MP4"), 1, std::nullopt});
  const QJsonObject stats = s.array().at(0).toObject().value("cardStats").toObject();
  // QJsonObject keeps its keys sorted, so the expected text is in alphabetical order. The last
  // field was given as nullopt and leaves no key.
  EXPECT_EQ(
      QJsonDocument(stats).toJson(QJsonDocument::Compact),
      QByteArray(
          R"({"cameraType":"Canon R","jpgCount":2,"rawCount":1,"rawFormat":"CR3","videoCount":1,"videoFormat":"MP4"})"));

  RangeStore reloaded(s.defaults);
  EXPECT_EQ(reloaded.remembered.get(), store.remembered.get());
}

TEST(RangeStore, OneBadEntryCostsOnlyItselfAndTheBlobIsKept) {
  Store s;
  QJsonObject good{{"id", "A"},
                   {"name", "CARD"},
                   {"lastKnownMountPath", "/media/u/CARD"},
                   {"rememberedAt", 738936000.5},
                   {"format", "ExFAT"},
                   {"totalCapacity", qint64(64000000000)},
                   {"availableCapacity", 1},
                   {"vendor", QJsonValue()}};
  QJsonObject bad = good;
  // The format is required, so entry B is dropped.
  bad.remove("format");
  bad["id"] = "B";
  QJsonObject badStats = good;
  badStats["id"] = "C";
  // These statistics have no jpgCount. Entry C is dropped whole, not kept without its statistics.
  badStats["cardStats"] = QJsonObject{{"cameraType", "Canon R"}, {"rawCount", 0}, {"videoCount", 0}};
  QJsonObject farDate = good;  // would wrap in the millisecond conversion
  farDate["id"] = "E";
  farDate["rememberedAt"] = 9.2e15;
  QJsonObject farEject = good;
  farEject["id"] = "F";
  // The ejection date may be absent, but a value out of range in it still costs the entry.
  farEject["lastEjectedAt"] = -9.2e15;
  const QByteArray stored =
      QJsonDocument(QJsonArray{good, bad, badStats, farDate, farEject}).toJson(QJsonDocument::Compact);
  s.defaults.set(RangeStore::storageKey, stored);

  RangeStore store(s.defaults);
  ASSERT_EQ(store.remembered->size(), 1);
  EXPECT_EQ(store.remembered->at(0).id, "A");
  EXPECT_EQ(store.remembered->at(0).vendor, std::nullopt);  // null reads as absent
  // The backup holds the stored bytes as they were, so the four dropped entries can still be
  // recovered from it.
  EXPECT_EQ(s.defaults.data(RangeStore::unreadableBackupKey), stored);

  // This save replaces the main blob with one readable entry and the new one. The backup must
  // survive it.
  store.remember(disk("D", 32000000000, "OTHER"));
  EXPECT_EQ(store.remembered->size(), 2);
  EXPECT_EQ(s.array().size(), 2);
  EXPECT_EQ(s.defaults.data(RangeStore::unreadableBackupKey), stored);

  s.defaults.set(RangeStore::storageKey, QByteArray("not json"));
  RangeStore broken(s.defaults);
  EXPECT_TRUE(broken.remembered->isEmpty());
  // A blob that cannot be parsed gives an empty list, and it takes the place of the older backup.
  EXPECT_EQ(s.defaults.data(RangeStore::unreadableBackupKey), QByteArray("not json"));
}

TEST(RangeStore, MatchingByIdentityAndProperties) {
  Store s;
  RangeStore store(s.defaults);
  store.remember(disk("SERIAL-1", 64000000000));
  // With another id the capacity decides: 600 million bytes of 64 billion is 0.94 % and still
  // matches, while 700 million is 1.09 % and does not.
  EXPECT_TRUE(RangeStore::isSameDisk(store.remembered->at(0), disk("SERIAL-2", 63400000000)));
  EXPECT_FALSE(RangeStore::isSameDisk(store.remembered->at(0), disk("SERIAL-2", 63300000000)));
  store.remember(disk("SERIAL-2", 63300000000));
  EXPECT_EQ(store.remembered->size(), 2);

  MountedDisk emptyVendor = disk("E", 64000000000, "OTHER");
  emptyVendor.vendor = QString();
  RememberedDisk r = store.remembered->at(0);
  r.vendor = QString();
  EXPECT_FALSE(RangeStore::isSameDisk(r, emptyVendor));  // two empty vendors do not agree; names differ
  emptyVendor.name = r.name;
  EXPECT_TRUE(RangeStore::isSameDisk(r, emptyVendor));
  // The names agree here, so it is the zero capacity that prevents the match.
  EXPECT_FALSE(RangeStore::isSameDisk(r, disk("X", 0)));

  // A UUID is trusted: a reformatted card is a new disk.
  const QString uuid = QStringLiteral("0B4C1A2E-1D3F-4A5B-8C6D-7E8F9A0B1C2D");
  EXPECT_EQ(store.indexOfDisk(disk(uuid, 64000000000)), std::nullopt);
  // This disk has the same properties as the one before. Its id is not a UUID, so the properties
  // are compared and entry 0 is found.
  EXPECT_EQ(store.indexOfDisk(disk("SERIAL-3", 64000000000)), 0);

  // Refresh keeps stored speeds when the disk has none and never adds entries.
  store.remembered.modify([](QList<RememberedDisk>& l) { l[0].readSpeed = 1000; });
  MountedDisk moved = disk("SERIAL-1", 64000000000, "RENAMED");
  moved.vendor = QStringLiteral("Generic");
  store.refresh(moved);
  EXPECT_EQ(store.remembered->at(0).name, "RENAMED");
  EXPECT_EQ(store.remembered->at(0).readSpeed, 1000);
  // Neither call may write anything for a disk that is not in the list, so the stored bytes are
  // compared as a whole.
  const QByteArray before = s.blob();
  store.refresh(disk(uuid, 64000000000));
  store.markEjected(disk(uuid, 64000000000));
  EXPECT_EQ(s.blob(), before);

  store.markEjected(moved);
  EXPECT_TRUE(store.remembered->at(0).lastEjectedAt.has_value());
  // By its properties SERIAL-3 would lead to entry 0, as indexOfDisk showed above, so an unset
  // camera type proves that they were not used.
  store.setCameraType("SERIAL-3", "Canon R 系列");  // by exact id only
  EXPECT_FALSE(store.remembered->at(0).cameraType.has_value());
  store.forget("SERIAL-1");
  EXPECT_EQ(store.remembered->size(), 1);
}

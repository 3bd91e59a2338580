#pragma once
#include <QList>
#include <QString>
#include <optional>

#include "cards/MountedDisk.h"
#include "cards/RememberedDisk.h"
#include "platform/Observable.h"

class UserDefaults;

// The disks and cards the user chose to remember, in the order they were
// remembered, kept as one JSON array (data) under "qel.range.remembered_disks"
// and rewritten in full after every change. Main thread only.
class RangeStore : public Observable {
  Q_OBJECT
 public:
  enum Field { RememberedField };
  static constexpr const char* storageKey = "qel.range.remembered_disks";
  // Where stored data that could not be read is kept, so a later save never
  // loses it.
  static constexpr const char* unreadableBackupKey = "qel.range.remembered_disks.unreadable";

  static RangeStore& shared();
  explicit RangeStore(UserDefaults& defaults, QObject* parent = nullptr);

  Published<QList<RememberedDisk>> remembered{this, RememberedField};

  void load();
  void save();
  void remember(const MountedDisk& disk);
  void refresh(const MountedDisk& disk);
  void forget(const QString& id);
  void markEjected(const MountedDisk& disk);
  void setCameraType(const QString& diskId, const QString& cameraType);
  void setCardStats(const QString& diskId, const std::optional<DigitalCardStats>& stats);
  std::optional<int> indexOfDisk(const MountedDisk& disk) const;
  static bool isSameDisk(const RememberedDisk& remembered, const MountedDisk& mounted);
  static bool isUUIDForm(const QString& id);

 private:
  int indexOfId(const QString& id) const;
  UserDefaults& m_defaults;
};

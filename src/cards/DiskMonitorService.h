#pragma once
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <memory>

#include "cards/CardReco.h"
#include "cards/DigitalCardStats.h"
#include "cards/DiskProbe.h"
#include "cards/MountedDisk.h"
#include "cards/device/DiskDeviceSource.h"
#include "platform/Observable.h"

namespace Background {
class OwnedPool;
}

class RangeStore;

// Keeps the list of mounted volumes with their identity, connection, card
// kind and nominal speeds, and recognises camera cards among them. Device
// and mount events ask for a refresh; refreshes run one at a time on the
// monitor's worker and publish on the main thread (camera results before
// the list). A request that arrives while a refresh runs runs one more.
class DiskMonitorService : public Observable {
  Q_OBJECT
 public:
  enum Field { MountedDisksField, CameraTypesField, CardStatsField };

  // The system's devices (udev, /proc/self/mountinfo, UDisks2).
  static DiskMonitorService& shared();
  // Any device source; the store receives recognised cards.
  DiskMonitorService(std::unique_ptr<DiskDeviceSource> source, RangeStore& store, QObject* parent = nullptr);
  ~DiskMonitorService() override;

  Published<QList<MountedDisk>> mountedDisks{this, MountedDisksField};
  Published<QHash<QString, QString>> cameraTypes{this, CameraTypesField};       // disk id -> "Canon R 系列", ...
  Published<QHash<QString, DigitalCardStats>> cardStats{this, CardStatsField};  // disk id -> statistics

  void requestRefresh();
  // A refresh that also examines every connected card again: files copied
  // onto a mounted card are otherwise counted only when it mounts.
  void requestRecount();
  // Examines one disk for a camera card on the monitor's worker, for a page
  // that finds no type for it; a card found is published as a refresh
  // publishes it.
  void requestRecognition(const MountedDisk& disk);
  // Unmounts and powers off the volume's drive; `completion` runs later on
  // the main thread, with a user-facing reason when it failed.
  void eject(const MountedDisk& disk, DiskDeviceSource::EjectCompletion completion);

  DiskDeviceSource& source() { return *m_source; }
  // Blocks until queued refreshes have run (tests, benchmarks).
  void waitForIdle();

  static QString combinationIdentifier(const QString& name, qint64 totalCapacity, const DiskProperties& probe);
  // "vfat" -> "FAT32", "exfat" -> "ExFAT", ...; "Unknown" when empty.
  static QString formatName(const QString& fsType, const QString& fsVersion);

 private:
  struct Recognized {
    QString id;
    CardReco::Detection detection;
    std::optional<CardReco::Recognition> recognition;
  };
  void startEventSources();
  void onMountsChanged();
  QSet<QString> mountPointsUnderRoots();  // worker
  void refreshDisks();
  void publishCardRecognition(const Recognized& r);
  void logNewDisk(const MountedDisk& disk, const DiskProperties& probe);

  std::unique_ptr<DiskDeviceSource> m_source;
  RangeStore& m_store;
  std::unique_ptr<Background::OwnedPool> m_queue;  // one refresh at a time

  QMutex m_requestMutex;
  bool m_refreshPending = false;
  bool m_requestedWhileRunning = false;
  bool m_recountRequested = false;
  bool m_stopping = false;

  // Worker only.
  QSet<QString> m_previousIds;
  QSet<QString> m_loggedDiskUUIDs;
  QSet<QString> m_recognizedDiskIds;
  // Mount points under the roots, for the insert/remove lines.
  QSet<QString> m_knownMountPoints;
};

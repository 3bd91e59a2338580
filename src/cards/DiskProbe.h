#pragma once
#include <QSet>
#include <QString>
#include <optional>

#include "cards/DiskDescription.h"

// What the probe tells about one volume: labels and nominal speeds of its
// connection and card kind, the device's names and its hardware identity.
struct DiskProperties {
  std::optional<double> readSpeed;
  std::optional<double> writeSpeed;
  std::optional<double> cardReadSpeed;
  std::optional<double> cardWriteSpeed;
  std::optional<QString> connectionType;
  std::optional<QString> cardType;
  std::optional<QString> model;
  std::optional<QString> vendor;
  bool isRemovable = false;
  std::optional<QString> hardwareUUID;  // volume UUID, else media UUID, else device UUID, else serial
  std::optional<QString> serialNumber;
};

namespace DiskProbe {
// Probes the volume at `mountPath` from its device's description (none: the
// block device it is mounted from (`device`, as the mount table names it)
// could not be found: said once, the empty result). `loggedKeys` remembers
// which lines were printed; the identity and speed lines are printed only for
// volumes under a removable mount root (`underMountRoot`).
DiskProperties diskProperties(const std::optional<DiskDescription>& description, const QString& mountPath,
                              const QString& device, bool underMountRoot, QSet<QString>& loggedKeys);
}  // namespace DiskProbe

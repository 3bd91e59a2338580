#pragma once
#include <QString>
#include <optional>

// One mounted volume as the disk monitor lists it: where it is, its capacity,
// its identity and what the probe found about connection, card kind and
// nominal speeds (megabytes per second). A volume outside the removable
// mount roots is not probed: its eight probe fields stay absent.
struct MountedDisk {
  QString id;          // hardware identifier, else the combination identifier
  QString name;        // volume label, else the mount folder's name
  QString devicePath;  // always empty in the monitor's records
  QString mountPath;
  bool isExternal = false;   // mounted under a removable mount root
  bool isRemovable = false;  // the medium's removable flag
  QString format = QStringLiteral("Unknown");
  qint64 totalCapacity = 0;
  qint64 availableCapacity = 0;
  std::optional<QString> vendor;
  std::optional<QString> model;
  std::optional<QString> connectionType;
  std::optional<QString> cardType;
  std::optional<double> readSpeed;
  std::optional<double> writeSpeed;
  std::optional<double> cardReadSpeed;
  std::optional<double> cardWriteSpeed;

  bool operator==(const MountedDisk&) const = default;
};

#pragma once
#include <QMap>
#include <QString>
#include <optional>

// What the system says about the block device under one volume, gathered
// from udev properties, a few sysfs attributes and UDisks2 (see
// device/DiskDeviceSource.h). The classification and the probe read only
// this, so tests feed them recorded values.
struct DiskDescription {
  QString sysName;       // kernel name of the mounted device ("sdb1")
  QString bus;           // ID_BUS, or the subsystem it sits on: "usb", "ata", "nvme", "mmc", ...
  int usbSpeedMbps = 0;  // the USB device's negotiated speed; 0 unknown
  bool onThunderbolt = false;
  int pcieGeneration = 0;           // PCI Express link generation of an NVMe drive; 0 unknown
  std::optional<QString> model;     // ID_MODEL
  std::optional<QString> vendor;    // ID_VENDOR
  std::optional<QString> revision;  // ID_REVISION
  std::optional<QString> serial;    // ID_SERIAL_SHORT, else the USB device's serial
  bool serialFromUsbDevice = false;
  std::optional<QString> volumeUUID;  // ID_FS_UUID (FAT: XXXX-XXXX)
  std::optional<QString> mediaUUID;   // ID_PART_ENTRY_UUID
  std::optional<QString> deviceUUID;  // ID_WWN
  bool removable = false;             // the disk's sysfs "removable"
  std::optional<qint64> mediaSize;    // the whole medium, bytes
  // The drive's own word for its medium: UDisks2 Drive.Media or the udev
  // ID_DRIVE_MEDIA_FLASH_* / ID_DRIVE_FLASH_* flags ("flash_sd", "flash_sdhc",
  // "flash_sdxc", "flash_cf", ...); empty when unknown.
  QString mediaKind;
  // Every property as read, for the log of a volume without identity.
  QMap<QString, QString> properties;
};

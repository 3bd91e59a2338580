#pragma once
#include <QString>
#include <optional>

// A stable identifier of this computer for the account service: made once,
// stored under "kelvra_device_id", returned unchanged ever after (signing out
// keeps it).
class DeviceIdManager {
 public:
  static DeviceIdManager& shared();

  const QString deviceIdKey = QStringLiteral("kelvra_device_id");

  QString getDeviceId() const;
  // Linux gives an ordinary user no hardware serial number (the DMI serial is
  // root-only), and the machine id is not ours to hand out, so there is none
  // and the identifier comes from a random UUID.
  std::optional<QString> platformSerialNumber() const;

 private:
  DeviceIdManager() = default;
};

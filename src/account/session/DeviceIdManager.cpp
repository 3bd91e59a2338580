/*
 * Returns the stored identifier, or makes one and stores it before returning; an empty stored
 * value counts as none.
 */
#include "account/session/DeviceIdManager.h"

#include <QUuid>

#include "platform/UserDefaults.h"

DeviceIdManager& DeviceIdManager::shared() {
  static DeviceIdManager instance;
  return instance;
}

QString DeviceIdManager::getDeviceId() const {
  auto& defaults = UserDefaults::standard();
  const QString stored = defaults.string(deviceIdKey);
  if (!stored.isEmpty()) return stored;
  const auto serial = platformSerialNumber();
  // Without a serial number this is "mac-" plus a 36-character upper-case UUID, 40 characters in
  // all.
  const QString id = QStringLiteral("mac-") +
                     (serial ? *serial : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
  defaults.set(deviceIdKey, id);
  return id;
}

std::optional<QString> DeviceIdManager::platformSerialNumber() const { return std::nullopt; }

/*
 * Turns the description of a block device into the labels, nominal speeds and hardware identity of
 * one volume. The identity is the first identifier present, and the labels and speeds come from
 * DiskClassification, where the connection and card kind found first are the keys to the speed
 * tables. The only state is the caller's set of logged keys, which has to live on between calls to
 * keep repeated probes from repeating their log lines.
 */
#include "cards/DiskProbe.h"

#include <QStringList>

#include "cards/DiskClassification.h"
#include "platform/Log.h"

namespace {

QString orUnknown(const std::optional<QString>& v) { return v ? *v : QStringLiteral("Unknown"); }
QString probeLastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty); }
// Cuts off the fraction instead of rounding: 1250.9 is shown as 1250.
QString wholeNumber(double v) { return QString::number(qint64(v)); }

// Prints the four identifiers in the order in which diskProperties() tries them, then the
// properties as read, to show why the volume ended up without an identity.
void logMissingIdentity(const DiskDescription& d, const QString& name) {
  Log::line(QStringLiteral("⚠️ No hardware UUID available for ") + name);
  Log::line(QStringLiteral("   尝试的键: DAVolumeUUID=") + Log::orNil(d.volumeUUID) + QStringLiteral(", DAMediaUUID=") +
            Log::orNil(d.mediaUUID) + QStringLiteral(", DADeviceUUID=") + Log::orNil(d.deviceUUID) +
            QStringLiteral(", DADeviceSerialNumber=") + Log::orNil(d.serial));
  Log::line(QStringLiteral("   设备信息: Vendor=") + Log::orNil(d.vendor) + QStringLiteral(", Model=") + Log::orNil(d.model) +
            QStringLiteral(", Revision=") + Log::orNil(d.revision));
  Log::line(QStringLiteral("   将使用组合 ID (vendor_model_capacity_cardType)"));
  Log::line(QStringLiteral("   所有可用的描述键:"));
  for (auto it = d.properties.constBegin(); it != d.properties.constEnd(); ++it)  // QMap: keys ascending
    Log::line(QStringLiteral("     ") + it.key() + QStringLiteral(": ") + it.value());
}

}  // namespace

namespace DiskProbe {

DiskProperties diskProperties(const std::optional<DiskDescription>& description, const QString& mountPath,
                              const QString& device, bool underMountRoot, QSet<QString>& loggedKeys) {
  if (!description) {
    // Told once per volume and device: the monitor looks again at every refresh.
    const QString key = QStringLiteral("no-device|") + mountPath + QLatin1Char('|') + device;
    if (!loggedKeys.contains(key)) {
      const QString why = device.startsWith(QLatin1String("/dev/"))
                              ? device + QStringLiteral(" is not a block device udev knows")
                              : QStringLiteral("it is mounted from \"") + device + QStringLiteral("\", not from a device");
      Log::line(QStringLiteral("❌ No device description for ") + mountPath + QStringLiteral(": ") + why +
                QStringLiteral("; vendor, model, serial and speeds unknown, the volume is told apart by name and size"));
      loggedKeys.insert(key);
    }
    // With the fields absent, the monitor builds the volume's id from its name and size.
    return {};
  }
  const DiskDescription& d = *description;
  const QString name = probeLastComponent(mountPath);
  DiskProperties p;
  p.model = d.model;
  p.vendor = d.vendor;
  p.isRemovable = d.removable;
  p.connectionType = DiskClassification::connectionType(d);
  p.serialNumber = d.serial;
  // The first identifier present wins, from the volume's own to the device's. Two partitions of
  // one drive thus stay apart by their volume UUIDs, though they share the serial; the serial
  // serves only when the three UUIDs are absent.
  for (const auto* candidate : {&d.volumeUUID, &d.mediaUUID, &d.deviceUUID, &d.serial}) {
    if (*candidate) {
      p.hardwareUUID = *candidate;
      break;
    }
  }

  if (underMountRoot) {
    if (!p.hardwareUUID) {
      // Once a volume: the monitor probes again at every device event, and
      // the block would fill the log with the same lines.
      if (!loggedKeys.contains(QStringLiteral("no-uuid|") + name)) {
        logMissingIdentity(d, name);
        loggedKeys.insert(QStringLiteral("no-uuid|") + name);
      }
    } else if (!loggedKeys.contains(*p.hardwareUUID)) {
      // Holds only when the identity equals a serial read from the USB device; a volume identified
      // by a differing UUID does not get this line.
      if (d.serialFromUsbDevice && d.serial == p.hardwareUUID)
        Log::line(QStringLiteral("🔑 IOKit 序列号获取成功并用作硬件ID: ") + orUnknown(d.model) + QStringLiteral(" -> ") +
                  *p.hardwareUUID);
      Log::line(QStringLiteral("🔑 Hardware UUID found for ") + name + QStringLiteral(": ") + *p.hardwareUUID);
      loggedKeys.insert(*p.hardwareUUID);
    }
  }

  p.cardType = DiskClassification::cardType(d, p.model, p.vendor, d.mediaSize);
  // A connection the table does not know leaves the speeds absent, so callers can tell "unknown"
  // from a speed of 0.
  if (const auto speeds = DiskClassification::nominalSpeeds(p.connectionType, p.isRemovable)) {
    p.readSpeed = speeds->read;
    p.writeSpeed = speeds->write;
  }
  if (p.cardType) {
    // The card's speeds are kept beside those of the connection, not merged with them: a fast card
    // in a slow reader shows both pairs.
    if (const auto card = DiskClassification::cardSpeeds(*p.cardType, p.model)) {
      p.cardReadSpeed = card->read;
      p.cardWriteSpeed = card->write;
    }
  }

  if (underMountRoot) {
    const QString key = p.hardwareUUID.value_or(name);
    if (!loggedKeys.contains(key)) {
      QString line = QStringLiteral("💾 ") + name + QStringLiteral(": ") + orUnknown(p.model) + QStringLiteral(" (") +
                     orUnknown(p.connectionType) + QStringLiteral(")");
      if (p.cardType) line += QStringLiteral(" [") + *p.cardType + QStringLiteral("]");
      // Figures are printed only in complete pairs, and the card's only next to the connection's;
      // with the connection's speeds unknown the line ends after the labels.
      const bool known = p.readSpeed && p.writeSpeed;
      if (known && p.cardReadSpeed && p.cardWriteSpeed)
        line += QStringLiteral(" - 连接: R:%1MB/s W:%2MB/s | 卡类型: R:%3MB/s W:%4MB/s")
                    .arg(wholeNumber(*p.readSpeed), wholeNumber(*p.writeSpeed), wholeNumber(*p.cardReadSpeed),
                         wholeNumber(*p.cardWriteSpeed));
      else if (known)
        line += QStringLiteral(" - R:%1MB/s W:%2MB/s").arg(wholeNumber(*p.readSpeed), wholeNumber(*p.writeSpeed));
      Log::line(line);
      loggedKeys.insert(key);
    }
  }
  return p;
}

}  // namespace DiskProbe

/*
 * Turns raw facts from udev, sysfs and the mount table into the values the disk monitor works
 * with. BlockDeviceRecord::description() reads only the record's own name and maps, so equal
 * records give equal descriptions, and MountTable::parse() likewise works on text alone.
 * volumeSpace() asks the file system itself and may block. isUnderMountRoot() compares paths
 * purely as text with the roots the derived class names.
 */
#include "cards/device/DiskDeviceSource.h"

#include <sys/statvfs.h>

#include <QFile>

#include "platform/Blocking.h"

namespace {

// A missing key, an empty value and one of blanks alone all come out as none.
std::optional<QString> nonEmpty(const QMap<QString, QString>& map, const QString& key) {
  const QString v = map.value(key).trimmed();
  return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
}

// udev writes blanks in names as underscores in ID_MODEL; ID_MODEL_ENC keeps
// them as \x20.
std::optional<QString> decodedName(const QMap<QString, QString>& p, const QString& key) {
  const QString enc = p.value(key + QStringLiteral("_ENC"));
  if (!enc.isEmpty()) {
    QByteArray out;
    const QByteArray in = enc.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
      // An escape takes four bytes, so i + 3 must still lie inside the text; i then moves by 3 and
      // the loop adds the fourth. "SD\x20Card" becomes "SD Card". Bytes are gathered first and
      // read as UTF-8 afterwards, because one character may span several escapes.
      if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
        bool ok = false;
        const int c = in.mid(i + 2, 2).toInt(&ok, 16);
        if (ok) {
          out.append(char(c));
          i += 3;
          continue;
        }
      }
      out.append(in[i]);
    }
    const QString text = QString::fromUtf8(out).trimmed();
    if (!text.isEmpty()) return text;
  }
  return nonEmpty(p, key);
}

int pcieGenerationOf(const QString& linkSpeed) {
  // The first word is the rate: "16.0 GT/s PCIe" gives 16 and so generation 4, and 2.5 gives 1.
  // The tests must run from the highest down, since each is only a lower bound. Text that is no
  // number reads as 0, meaning unknown.
  const double gts = linkSpeed.section(QLatin1Char(' '), 0, 0).toDouble();
  if (gts >= 64) return 6;
  if (gts >= 32) return 5;
  if (gts >= 16) return 4;
  if (gts >= 8) return 3;
  if (gts >= 5) return 2;
  return gts > 0 ? 1 : 0;
}

QString mediaKindOf(const BlockDeviceRecord& r) {
  // UDisks2's answer wins when there is one. In the flag lists SDXC and SDHC come before SD, so a
  // medium flagged as both SDHC and SD is reported as "flash_sdhc".
  const QString udisks = r.attributes.value(BlockDeviceRecord::udisksMedia);
  if (!udisks.isEmpty()) return udisks;
  const auto& p = r.properties;
  // The medium's own flags first, then the drive's (a reader for that kind).
  for (const char* kind : {"SDXC", "SDHC", "SD", "CF"})
    if (p.value(QStringLiteral("ID_DRIVE_MEDIA_FLASH_") + QLatin1String(kind)) == QLatin1String("1"))
      return QStringLiteral("flash_") + QString::fromLatin1(kind).toLower();
  const QString mmc = r.attributes.value(BlockDeviceRecord::mmcType);
  if (mmc == QLatin1String("SD")) return QStringLiteral("flash_sd");
  if (mmc == QLatin1String("MMC")) return QStringLiteral("flash_mmc");
  for (const char* kind : {"SDXC", "SDHC", "SD", "CF"})
    if (p.value(QStringLiteral("ID_DRIVE_FLASH_") + QLatin1String(kind)) == QLatin1String("1"))
      return QStringLiteral("flash_") + QString::fromLatin1(kind).toLower();
  return {};
}

QString unescapeMountField(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // The kernel writes a blank in a path as \040, which is octal for 32. This has to happen after
    // the line is split at blanks, or the path would fall apart into several fields.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int c = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out.append(char(c));
        i += 3;
        continue;
      }
    }
    out.append(field[i]);
  }
  return QFile::decodeName(out);
}

}  // namespace

DiskDeviceSource::EjectTarget DiskDeviceSource::ejectTarget(const QString& mountPath) { return {mountPath, {}, {}}; }

DiskDescription BlockDeviceRecord::description() const {
  DiskDescription d;
  const auto& p = properties;
  d.sysName = sysName;
  d.bus = p.value(QStringLiteral("ID_BUS"));
  // The kernel name decides only when udev gives no bus: "mmcblk0p1" then counts as "mmc".
  if (d.bus.isEmpty() && sysName.startsWith(QLatin1String("mmcblk"))) d.bus = QStringLiteral("mmc");
  if (d.bus.isEmpty() && sysName.startsWith(QLatin1String("nvme"))) d.bus = QStringLiteral("nvme");
  // Fractions are cut off, so "1.5" becomes 1 and "480" stays 480; a missing or unreadable speed
  // becomes 0.
  d.usbSpeedMbps = attributes.value(usbSpeed).toDouble() >= 1 ? int(attributes.value(usbSpeed).toDouble()) : 0;
  d.onThunderbolt = attributes.value(thunderbolt) == QLatin1String("1");
  d.pcieGeneration = pcieGenerationOf(attributes.value(pciLinkSpeed));
  d.model = decodedName(p, QStringLiteral("ID_MODEL"));
  d.vendor = decodedName(p, QStringLiteral("ID_VENDOR"));
  d.revision = nonEmpty(p, QStringLiteral("ID_REVISION"));
  d.serial = nonEmpty(p, QStringLiteral("ID_SERIAL_SHORT"));
  // The USB device's serial is only a fallback, and the flag records that it was used.
  if (!d.serial) {
    d.serial = nonEmpty(attributes, usbSerial);
    d.serialFromUsbDevice = d.serial.has_value();
  }
  d.volumeUUID = nonEmpty(p, QStringLiteral("ID_FS_UUID"));
  d.mediaUUID = nonEmpty(p, QStringLiteral("ID_PART_ENTRY_UUID"));
  d.deviceUUID = nonEmpty(p, QStringLiteral("ID_WWN"));
  d.removable = attributes.value(removable) == QLatin1String("1");
  bool ok = false;
  const qint64 bytes = attributes.value(size).toLongLong(&ok);
  if (ok && bytes > 0) d.mediaSize = bytes;
  d.mediaKind = mediaKindOf(*this);
  d.properties = p;
  return d;
}

std::optional<VolumeSpace> DiskDeviceSource::volumeSpace(const QString& mountPath) {
  Blocking::assertAllowed("DiskDeviceSource::volumeSpace");
  struct statvfs s {};
  if (::statvfs(QFile::encodeName(mountPath).constData(), &s) != 0) return std::nullopt;
  // statvfs counts in units of f_frsize, not bytes. f_bavail leaves out blocks reserved for root,
  // so total minus available can exceed what files occupy.
  return VolumeSpace{qint64(s.f_blocks) * qint64(s.f_frsize), qint64(s.f_bavail) * qint64(s.f_frsize)};
}

bool DiskDeviceSource::isUnderMountRoot(const QString& mountPath) const {
  const qsizetype slash = mountPath.lastIndexOf(QLatin1Char('/'));
  // Refuses a path without a slash, one directly under "/", and one ending in a slash. With the
  // root "/media/user", "/media/user/CARD" is accepted and "/media/user/CARD/DCIM" is not.
  if (slash <= 0 || slash == mountPath.size() - 1) return false;
  const QString parent = mountPath.left(slash);
  for (QString root : mountRoots()) {
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    if (parent == root) return true;
  }
  return false;
}

namespace MountTable {

QList<MountEntry> parse(const QByteArray& mountinfo) {
  QList<MountEntry> entries;
  for (const QByteArray& line : mountinfo.split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // A varying number of optional fields stands before the lone "-", so type and source are found
    // from it. In "36 35 98:0 / /mnt rw - ext4 /dev/sdb1 rw" the dash is field 6, the type 7 and
    // the source 8. The blank line at the end has a single field and is skipped.
    const qsizetype dash = fields.indexOf(QByteArray("-"));
    if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size()) continue;
    entries.append(
        {unescapeMountField(fields[4]), unescapeMountField(fields[dash + 2]), QString::fromLatin1(fields[dash + 1])});
  }
  return entries;
}

}  // namespace MountTable

/*
 * Checks how a disk's description is turned into the labels, card kinds, speeds and identity shown
 * for it. The DiskClassification functions are tested with tables of hand-made descriptions,
 * without a device. DiskProbe::diskProperties then puts these answers together for one mounted
 * volume, picks its hardware identity and writes log lines. The set passed to it as the last
 * argument remembers what has been logged, so calls that share the set do not repeat themselves.
 * Without a hardware identity, DiskMonitorService::combinationIdentifier builds one from the
 * properties, the volume's name and its size.
 */
#include <gtest/gtest.h>

#include "CardFixtures.h"
#include "TestSupport.h"
#include "cards/DiskClassification.h"
#include "cards/DiskMonitorService.h"
#include "cards/DiskProbe.h"

using namespace DiskClassification;

namespace {
// 32 * 1024 * 1024 * 1024 bytes, the largest size that still counts as SDHC.
constexpr qint64 kGiB32 = 34359738368;

// Removable is the default here, so a case about a fixed disk has to say so. A usbSpeed of 0
// stands for a link speed that is not known.
DiskDescription described(std::optional<QString> model, std::optional<QString> vendor = std::nullopt, QString bus = {},
                          int usbSpeed = 0, bool removable = true) {
  DiskDescription d;
  d.model = std::move(model);
  d.vendor = std::move(vendor);
  d.bus = std::move(bus);
  d.usbSpeedMbps = usbSpeed;
  d.removable = removable;
  return d;
}
}  // namespace

TEST(DiskClassification, ConnectionLabels) {
  struct Case {
    const char* what;
    DiskDescription d;
    QString label;
  };
  // No bus and no model are set: the Thunderbolt flag alone has to decide the label.
  DiskDescription tb;
  tb.onThunderbolt = true;
  DiskDescription nvme4 = described(QStringLiteral("Samsung SSD 990 PRO"), std::nullopt, "nvme");
  nvme4.pcieGeneration = 4;
  // A known link speed decides the USB label. Without one the words of model and vendor are used,
  // but Extreme Pro counts only together with a vendor: alone it gives USB 3.0, with Acme USB 3.2
  // GEN2. For NVMe, too, the label can come from the link's generation or from a word in the
  // model.
  const QList<Case> cases{
      {"USB 2 link", described("Reader", "Generic", "usb", 480), "USB 2.0"},
      {"5 Gbps link", described("Reader", "Generic", "usb", 5000), "USB 3.1 GEN1"},
      {"10 Gbps link", described("Reader", "Generic", "usb", 10000), "USB 3.2 GEN2"},
      {"20 Gbps link", described("X", "Y", "usb", 20000), "USB 3.2 GEN2X2"},
      {"USB4 link", described("X", "Y", "usb", 40000), "USB 4.0"},
      {"unknown speed, model only", described("Extreme Pro", std::nullopt, "usb"), "USB 3.0"},
      {"unknown speed, model words", described("Extreme Pro", "Acme", "usb"), "USB 3.2 GEN2"},
      {"unknown speed, vendor words", described("Disk", "SanDisk", "usb"), "USB 3.2 GEN2"},
      {"thunderbolt", tb, "THUNDERBOLT 3"},
      {"nvme gen 4 link", nvme4, "PCIE 4.0"},
      {"nvme model gen5", described("Drive Gen5", std::nullopt, "nvme"), "PCIE 5.0"},
      {"nvme plain", described(std::nullopt, std::nullopt, "nvme"), "NVME"},
      {"sata ssd", described("Crucial MX500 SSD", std::nullopt, "ata"), "SATA SSD"},
      {"sata disk", described("WDC WD40", std::nullopt, "ata"), "SATA"},
      {"built-in sd slot", described(std::nullopt, std::nullopt, "mmc"), "Secure Digital"},
      {"nothing known", DiskDescription{}, "External"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(connectionType(c.d), c.label);
  }
  EXPECT_EQ(thunderboltGeneration("thunderbolt4"), "THUNDERBOLT 4");
  // Without a number in the text the answer is THUNDERBOLT 3, the same as for the bare flag in the
  // table.
  EXPECT_EQ(thunderboltGeneration("Thunderbolt"), "THUNDERBOLT 3");
  // The generation named in the first argument goes before the model's words, which would have
  // given USB 3.2 GEN2.
  EXPECT_EQ(usbGeneration("gen1", QStringLiteral("Extreme Pro"), QStringLiteral("X")), "USB 3.1 GEN1");
}

TEST(DiskClassification, CardKinds) {
  struct Case {
    const char* what;
    DiskDescription d;
    std::optional<qint64> size;
    std::optional<QString> kind;
  };
  // The next three descriptions differ only in the media kind reported by the drive, so their
  // results show what that field does. The last table entry has the same texts without a media
  // kind and gets no card kind.
  DiskDescription sdReader = described(QStringLiteral("STORAGE DEVICE"), "Generic", "usb", 10000);
  sdReader.mediaKind = QStringLiteral("flash_sd");
  DiskDescription sdxc = sdReader;
  sdxc.mediaKind = QStringLiteral("flash_sdxc");
  DiskDescription cfReader = sdReader;
  cfReader.mediaKind = QStringLiteral("flash_cf");
  // The SD limits are inclusive: 2147483648 bytes is still SD and 34359738368 still SDHC, one byte
  // more is SDXC. A drive that says sdxc itself is believed even at 8 GB. CF kinds go by size as
  // well, and the CF word is looked at before the SD words, so a microSD CF Reader is CF. The
  // letters SD inside SSD must not count as a card.
  const QList<Case> cases{
      {"exactly 32 GiB", sdReader, kGiB32, "SDHC"},
      {"one byte more", sdReader, kGiB32 + 1, "SDXC"},
      {"2 GiB", sdReader, 2147483648, "SD"},
      {"no size", sdReader, std::nullopt, "SD"},
      {"drive says sdxc", sdxc, 8000000000, "SDXC"},
      {"cf reader 32 GiB", cfReader, kGiB32, "CF"},
      {"cf reader 128 GB", cfReader, 128000000000, "CFast"},
      {"cf reader 256 GB", cfReader, 256000000000, "CFexpress"},
      {"micro word", described("microSD Reader"), 64000000000, "TF (SDXC)"},
      {"tf word", described("TF Card"), 16000000000, "TF (SDHC)"},
      {"sd word", described("USB3.0 SD/MMC"), 1000000000, "SD"},
      {"cf before sd", described("microSD CF Reader"), std::nullopt, "CF"},
      {"SSD is no SD", described("Portable SSD T7", "Samsung"), 1000204886016, std::nullopt},
      {"fixed Samsung drive", described("T7", "Samsung", "usb", 10000, false), 1000204886016, std::nullopt},
      {"removable SanDisk stick", described("Ultra", "SanDisk"), 64000000000, "SDXC"},
      {"plain reader without media", described("STORAGE DEVICE", "Generic"), 64000000000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Model and vendor are passed next to the description they come from, so both must be taken
    // from the same case.
    EXPECT_EQ(cardType(c.d, c.d.model, c.d.vendor, c.size), c.kind);
  }
}

TEST(DiskClassification, NominalAndCardSpeeds) {
  // The label is matched without regard to case, but as a whole: USB 3 in the list below finds
  // nothing.
  EXPECT_EQ(nominalSpeeds(QStringLiteral("usb 3.0"), false), (Speeds{500, 400}));
  EXPECT_EQ(nominalSpeeds(QStringLiteral("PCIE 5.0"), false), (Speeds{14000, 11000}));
  EXPECT_EQ(nominalSpeeds(QStringLiteral("SATA HDD"), false), (Speeds{180, 150}));
  // A connection the table does not know gets no figure, removable or not.
  for (const std::optional<QString>& unknown :
       {std::optional<QString>(QStringLiteral("External")), std::optional<QString>(QStringLiteral("Secure Digital")),
        std::optional<QString>(QStringLiteral("USB 3")), std::optional<QString>()}) {
    SCOPED_TRACE(unknown.value_or("none").toStdString());
    EXPECT_EQ(nominalSpeeds(unknown, true), std::nullopt);
    EXPECT_EQ(nominalSpeeds(unknown, false), std::nullopt);
  }
  // The UHS class is read from the model text and raises the figures of the card kind.
  EXPECT_EQ(cardSpeeds("TF (SDXC)", QStringLiteral("Extreme PRO UHS-II")), (Speeds{300, 250}));
  // UHS-III contains the text UHS-II, so the longer one has to be looked for first; otherwise this
  // card would get 300 and 250.
  EXPECT_EQ(cardSpeeds("SDXC", QStringLiteral("UHS-III")), (Speeds{600, 500}));
  // The TF form is handled like the SD kind in its brackets.
  EXPECT_EQ(cardSpeeds("TF (SD)", std::nullopt), (Speeds{25, 20}));
  EXPECT_EQ(cardSpeeds("CFexpress", std::nullopt), (Speeds{1500, 1200}));
  EXPECT_EQ(cardSpeeds("MMC", std::nullopt), std::nullopt);
}

TEST(DiskProbe, IdentityOrderAndCombinationIdentifiers) {
  BlockDeviceRecord reader = CardFixtures::sdReaderRecord();
  QSet<QString> logged;
  // The false says that the volume is not below a mount root. It is still classified in full, but
  // nothing is logged for it, as the empty set at the end confirms.
  DiskProperties p = DiskProbe::diskProperties(reader.description(), "/media/u/CARD", "/dev/sdb1", false, logged);
  EXPECT_EQ(p.hardwareUUID, std::nullopt);
  EXPECT_EQ(p.vendor, QStringLiteral("Generic"));
  EXPECT_EQ(p.model, QStringLiteral("STORAGE DEVICE"));
  EXPECT_EQ(p.connectionType, QStringLiteral("USB 3.2 GEN2"));
  EXPECT_EQ(p.cardType, QStringLiteral("SDXC"));
  EXPECT_EQ(p.cardReadSpeed, 100);
  // 63864569856 bytes are 63.86 decimal gigabytes, rounded to 64GB. The connection loses its
  // spaces in the identifier while the model keeps its own. Remembered cards may be found by this
  // text, so a change of form would make a known card look new.
  EXPECT_EQ(DiskMonitorService::combinationIdentifier("CARD", 63864569856, p),
            QStringLiteral("Generic_STORAGE DEVICE_64GB_USB3.2GEN2_SDXC"));
  // With empty properties only name and size remain. Halves are rounded up, 2.5 to 3, and a volume
  // below half a gigabyte becomes 0GB.
  for (const auto& [bytes, id] :
       QList<std::pair<qint64, QString>>{{1500000000, "CARD_2GB"}, {2500000000, "CARD_3GB"}, {400000000, "CARD_0GB"}}) {
    SCOPED_TRACE(id.toStdString());
    EXPECT_EQ(DiskMonitorService::combinationIdentifier("CARD", bytes, DiskProperties{}), id);
  }

  // From here on each identifier is added while the earlier ones stay in place, so every result
  // shows that the new one takes precedence. The order from weakest to strongest is serial number,
  // WWN, partition UUID, file system UUID.
  reader.properties.insert("ID_SERIAL_SHORT", "000000001404");
  EXPECT_EQ(DiskProbe::diskProperties(reader.description(), "/x", "/dev/sdb1", false, logged).hardwareUUID, "000000001404");
  reader.properties.insert("ID_WWN", "0x5002538e40000001");
  EXPECT_EQ(DiskProbe::diskProperties(reader.description(), "/x", "/dev/sdb1", false, logged).hardwareUUID, "0x5002538e40000001");
  reader.properties.insert("ID_PART_ENTRY_UUID", "6d1b2c3a-01");
  EXPECT_EQ(DiskProbe::diskProperties(reader.description(), "/x", "/dev/sdb1", false, logged).hardwareUUID, "6d1b2c3a-01");
  reader.properties.insert("ID_FS_UUID", "1A2B-3C4D");
  EXPECT_EQ(DiskProbe::diskProperties(reader.description(), "/x", "/dev/sdb1", false, logged).hardwareUUID, "1A2B-3C4D");
  EXPECT_TRUE(logged.isEmpty());  // nothing printed outside the mount roots
}

// The monitor probes again at every device event: each block is told once a
// volume, the missing identity too (not a block of lines each time).
TEST(DiskProbe, LogLinesOncePerIdentityAndMissingIdentityOncePerVolume) {
  TestSupport::LogCapture log;
  // This set lives through the whole test; the counts below depend on its being handed to each
  // probe.
  QSet<QString> logged;
  BlockDeviceRecord reader = CardFixtures::sdReaderRecord();
  for (int probe = 0; probe < 3; ++probe)
    DiskProbe::diskProperties(reader.description(), "/media/u/CARD", "/dev/sdb1", true, logged);
  EXPECT_EQ(log.count("⚠️ No hardware UUID available for CARD"), 1);
  EXPECT_EQ(log.count("   将使用组合 ID (vendor_model_capacity_cardType)"), 1);
  EXPECT_EQ(log.count("     ID_BUS: usb"), 1);
  // The same reader under another mount path is another volume, so the missing identity is
  // reported again.
  DiskProbe::diskProperties(reader.description(), "/media/u/OTHER", "/dev/sdc1", true, logged);
  EXPECT_EQ(log.count("⚠️ No hardware UUID available for OTHER"), 1);
  EXPECT_EQ(
      log.count(
          "💾 CARD: STORAGE DEVICE (USB 3.2 GEN2) [SDXC] - 连接: R:1000MB/s W:800MB/s | 卡类型: R:100MB/s W:80MB/s"),
      1);

  // This empties the captured lines but not the set, so what was told before stays told.
  log.clear();
  reader.properties.insert("ID_FS_UUID", "1A2B-3C4D");
  DiskProbe::diskProperties(reader.description(), "/media/u/CARD", "/dev/sdb1", true, logged);
  DiskProbe::diskProperties(reader.description(), "/media/u/CARD", "/dev/sdb1", true, logged);
  // The complete log is compared: the new identity is reported once over two probes, and the
  // unchanged property lines do not come back.
  EXPECT_EQ(log.lines(), QStringList{"🔑 Hardware UUID found for CARD: 1A2B-3C4D"});

  // A device nothing is known of: no made-up speeds, in its properties or its line.
  log.clear();
  // Only the device node is known, with no bus, model or vendor. This differs from having no
  // description at all, which is tested further down: here the connection still gets the label
  // External.
  BlockDeviceRecord bare;
  bare.sysName = QStringLiteral("sdc1");
  bare.properties = {{QStringLiteral("DEVNAME"), QStringLiteral("/dev/sdc1")}};
  const DiskProperties unknown = DiskProbe::diskProperties(bare.description(), "/media/u/STICK", "/dev/sdc1", true, logged);
  EXPECT_EQ(unknown.connectionType, QStringLiteral("External"));
  EXPECT_FALSE(unknown.readSpeed);
  EXPECT_FALSE(unknown.writeSpeed);
  EXPECT_EQ(log.count("💾 STICK: Unknown (External)"), 1);

  // No device to describe: what could not be read and why, once per volume
  // however often the monitor looks again.
  const struct {
    // Two reasons are told apart by the mount's source: a device node that udev does not know, and
    // a network share that is no device.
    const char* mount;
    const char* device;
    const char* line;
  } missing[] = {
      {"/media/u/GONE", "/dev/sdd1",
       "❌ No device description for /media/u/GONE: /dev/sdd1 is not a block device udev knows; vendor, model, serial "
       "and speeds unknown, the volume is told apart by name and size"},
      {"/media/u/SHARE", "//nas/photos",
       "❌ No device description for /media/u/SHARE: it is mounted from \"//nas/photos\", not from a device; vendor, "
       "model, serial and speeds unknown, the volume is told apart by name and size"},
  };
  for (const auto& m : missing) {
    SCOPED_TRACE(m.mount);
    log.clear();
    // Probing with no description yields properties without a connection type. Since the log is
    // emptied for each case, the single expected line also shows that the repeats stay silent.
    for (int refresh = 0; refresh < 3; ++refresh)
      EXPECT_FALSE(DiskProbe::diskProperties(std::nullopt, m.mount, m.device, true, logged).connectionType);
    EXPECT_EQ(log.lines(), QStringList{QString::fromUtf8(m.line)});
  }
}

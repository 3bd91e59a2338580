/*
 * Derives display labels for a disk's connection and card type from its description, and looks up
 * a pair of speed figures for such a label. connectionType chooses the rule by bus and passes it a
 * hint text, falling back on words of the model and vendor. nominalSpeeds and cardSpeeds then take
 * the finished labels, so the label texts tie the functions together: a label reworded in one
 * place must be reworded in the tables too. Everything is computed from the arguments alone.
 */
#include "cards/DiskClassification.h"

#include <QRegularExpression>
#include <QStringList>

namespace DiskClassification {
namespace {

constexpr double kGiB = 1073741824.0;

// Finds the words anywhere in the text, inside longer words too, and minds the case; the words are
// lower case, so the text must be as well.
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.contains(QLatin1String(w))) return true;
  return false;
}

// The lower-cased words of a text, split at everything but letters and digits.
QStringList wordsOf(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
  return text.toLower().split(separators, Qt::SkipEmptyParts);
}

// Compares whole words, which short ones need: "Samsung SSD 870" splits into samsung, ssd and 870,
// so "sd" is not found in it, though containsAny would find it inside "ssd".
bool hasWord(const QStringList& words, std::initializer_list<const char*> wanted) {
  for (const char* w : wanted)
    if (words.contains(QLatin1String(w))) return true;
  return false;
}

// A guess from capacity, with each bound belonging to the smaller family. A card of 64,000,000,000
// bytes is 59.6 GiB and gives "CFast"; one of 32,000,000,000 bytes is 29.8 GiB and gives "CF".
QString cfFamily(std::optional<qint64> size) {
  if (!size) return QStringLiteral("CF");
  const double g = double(*size) / kGiB;
  if (g > 128) return QStringLiteral("CFexpress");
  if (g > 32) return QStringLiteral("CFast");
  return QStringLiteral("CF");
}

// Works in the same way with bounds of 32 and 2 GiB: 29.8 GiB gives "SDHC" and 59.6 GiB "SDXC", or
// "TF (SDXC)" for a micro card.
QString sdFamily(std::optional<qint64> size, bool micro) {
  if (!size) return micro ? QStringLiteral("TF") : QStringLiteral("SD");
  const double g = double(*size) / kGiB;
  if (g > 32) return micro ? QStringLiteral("TF (SDXC)") : QStringLiteral("SDXC");
  if (g > 2) return micro ? QStringLiteral("TF (SDHC)") : QStringLiteral("SDHC");
  return micro ? QStringLiteral("TF (SD)") : QStringLiteral("SD");
}

// The hint text the USB rules read, from the negotiated link speed.
QString usbHint(int mbps) {
  // Fastest first, as a fast link passes the lower bounds too. The texts must be ones
  // usbGeneration looks for: 10000 gives "gen2" and so "USB 3.2 GEN2". An unknown speed gives no
  // hint.
  if (mbps >= 40000) return QStringLiteral("usb4");
  if (mbps >= 20000) return QStringLiteral("gen2x2");
  if (mbps >= 10000) return QStringLiteral("gen2");
  if (mbps >= 5000) return QStringLiteral("gen1");
  return {};
}

QString protocolLabel(const QString& bus) {
  if (bus == QLatin1String("ata")) return QStringLiteral("SATA");
  if (bus == QLatin1String("scsi")) return QStringLiteral("SCSI");
  if (bus == QLatin1String("mmc")) return QStringLiteral("Secure Digital");
  if (bus == QLatin1String("ieee1394")) return QStringLiteral("FireWire");
  return bus.toUpper();
}

}  // namespace

// The order decides: a USB or Thunderbolt link is named before the drive behind it, so an NVMe
// drive on Thunderbolt gets the Thunderbolt label.
QString connectionType(const DiskDescription& d) {
  if (d.bus == QLatin1String("usb")) {
    // A known speed below SuperSpeed is USB 2; an unknown one leaves the
    // generation to the model and vendor words.
    if (d.usbSpeedMbps > 0 && d.usbSpeedMbps < 5000) return QStringLiteral("USB 2.0");
    return usbGeneration(usbHint(d.usbSpeedMbps), d.model, d.vendor);
  }
  if (d.onThunderbolt) return thunderboltGeneration(QString());
  // A generation of 4 becomes "pcie4" and so "PCIE 4.0". One that pcieGeneration has no rule for,
  // such as 2, falls through to the model's words.
  if (d.bus == QLatin1String("nvme") || d.sysName.startsWith(QLatin1String("nvme")))
    return pcieGeneration(d.pcieGeneration > 0 ? QStringLiteral("pcie%1").arg(d.pcieGeneration) : QString(), d.model);
  if (d.model) {
    const QString m = d.model->toLower();
    // This comes before the bus label, so a drive on bus "scsi" whose model says SSD is "SATA SSD"
    // and not "SCSI".
    if (m.contains(QLatin1String("ssd")) && !m.contains(QLatin1String("nvme"))) return QStringLiteral("SATA SSD");
  }
  if (!d.bus.isEmpty()) return protocolLabel(d.bus);
  return QStringLiteral("External");
}

QString usbGeneration(const QString& h, const std::optional<QString>& model, const std::optional<QString>& vendor) {
  if (containsAny(h, {"usb4", "usb-4"})) return QStringLiteral("USB 4.0");
  // Must be asked before "gen2", which "gen2x2" also contains.
  if (h.contains(QLatin1String("gen2x2"))) return QStringLiteral("USB 3.2 GEN2X2");
  if (containsAny(h, {"gen2", "gen-2"})) return QStringLiteral("USB 3.2 GEN2");
  if (containsAny(h, {"gen1", "gen-1"})) return QStringLiteral("USB 3.1 GEN1");
  // From here on the hint has said nothing. The words are tried only when both model and vendor
  // are known; either one may then raise the label.
  if (!model || !vendor) return QStringLiteral("USB 3.0");
  if (containsAny(model->toLower(), {"game drive", "extreme", "pro", "ultra"})) return QStringLiteral("USB 3.2 GEN2");
  if (containsAny(vendor->toLower(), {"samsung", "sandisk", "wd", "western digital"}))
    return QStringLiteral("USB 3.2 GEN2");
  return QStringLiteral("USB 3.0");
}

QString thunderboltGeneration(const QString& h) {
  if (containsAny(h, {"thunderbolt5", "thunderbolt-5"})) return QStringLiteral("THUNDERBOLT 5");
  if (containsAny(h, {"thunderbolt4", "thunderbolt-4"})) return QStringLiteral("THUNDERBOLT 4");
  return QStringLiteral("THUNDERBOLT 3");
}

// The hint outranks the model. A model that names neither gen5 nor gen4 gives "NVME", which
// nominalSpeeds treats like "PCIE 3.0".
QString pcieGeneration(const QString& h, const std::optional<QString>& model) {
  if (containsAny(h, {"pcie5", "pcie-5"})) return QStringLiteral("PCIE 5.0");
  if (containsAny(h, {"pcie4", "pcie-4"})) return QStringLiteral("PCIE 4.0");
  if (containsAny(h, {"pcie3", "pcie-3"})) return QStringLiteral("PCIE 3.0");
  if (!model) return QStringLiteral("NVME");
  const QString m = model->toLower();
  if (containsAny(m, {"gen5", "gen-5"})) return QStringLiteral("PCIE 5.0");
  if (containsAny(m, {"gen4", "gen-4"})) return QStringLiteral("PCIE 4.0");
  return QStringLiteral("NVME");
}

// Tries three sources, the surest first: the reported medium, the words of the model, then the
// vendor. None means the disk is not taken for a card.
std::optional<QString> cardType(const DiskDescription& d, const std::optional<QString>& model,
                                const std::optional<QString>& vendor, std::optional<qint64> size) {
  const QString m = model.value_or(QString()).toLower();
  const QString v = vendor.value_or(QString()).toLower();
  const QStringList words = wordsOf(m);
  const bool micro = m.contains(QLatin1String("micro")) || hasWord(words, {"tf"});

  // The drive says what its medium is: that beats any word of its name.
  const QString kind = d.mediaKind.toLower();
  if (kind.startsWith(QLatin1String("flash_cf"))) return cfFamily(size);
  // The exact kinds come before the "flash_sd" prefix below, which would match them too and let
  // the size decide: with no size known, "flash_sdxc" would then end up as "SD".
  if (kind == QLatin1String("flash_sdxc")) return micro ? QStringLiteral("TF (SDXC)") : QStringLiteral("SDXC");
  if (kind == QLatin1String("flash_sdhc")) return micro ? QStringLiteral("TF (SDHC)") : QStringLiteral("SDHC");
  if (kind.startsWith(QLatin1String("flash_sd"))) return sdFamily(size, micro);

  if (m.contains(QLatin1String("compactflash")) || hasWord(words, {"cf", "cfast", "cfexpress"})) return cfFamily(size);
  if (hasWord(words, {"sd", "sdhc", "sdxc", "sduc", "microsd", "microsdhc", "microsdxc", "minisd", "tf", "sdcard"}))
    return sdFamily(size, micro);
  // A card maker's name alone names a card only for removable media that
  // is no drive: "Samsung SSD" on a fixed USB enclosure is not an SDXC card.
  const bool namesDrive = m.contains(QLatin1String("ssd")) || hasWord(words, {"nvme", "hdd"});
  if (d.removable && !namesDrive && containsAny(v, {"sandisk", "samsung", "kingston", "lexar", "toshiba", "panasonic"}))
    return sdFamily(size, micro);
  return std::nullopt;
}

std::optional<Speeds> nominalSpeeds(const std::optional<QString>& connection, bool isRemovable) {
  Q_UNUSED(isRemovable);
  const QString c = connection.value_or(QString()).toUpper();
  auto is = [&](std::initializer_list<const char*> labels) {
    for (const char* l : labels)
      if (c == QLatin1String(l)) return true;
    return false;
  };
  // Labels are compared whole, after upper-casing. One without a row here, such as "External" or
  // "SCSI", gives none, as does a missing connection.
  if (is({"USB", "USB 2.0"})) return Speeds{35, 30};
  if (is({"USB 3.0", "USB 3.1 GEN1"})) return Speeds{500, 400};
  if (is({"USB 3.1 GEN2", "USB 3.2 GEN2"})) return Speeds{1000, 800};
  if (is({"USB 3.2 GEN2X2", "USB 4.0"})) return Speeds{2000, 1500};
  if (is({"THUNDERBOLT 3", "THUNDERBOLT 4"})) return Speeds{2800, 2200};
  if (is({"THUNDERBOLT 5"})) return Speeds{4000, 3000};
  if (is({"NVME", "PCIE 3.0"})) return Speeds{3500, 2800};
  if (is({"PCIE 4.0"})) return Speeds{7000, 5500};
  if (is({"PCIE 5.0"})) return Speeds{14000, 11000};
  if (is({"SATA", "SATA SSD"})) return Speeds{550, 500};
  if (is({"SATA HDD"})) return Speeds{180, 150};
  return std::nullopt;
}

// Looks for parts of the label, so "TF (SDXC)" is treated like "SDXC". The longer names must come
// first, because "SDXC" and "SDHC" both contain "SD".
std::optional<Speeds> cardSpeeds(const QString& cardType, const std::optional<QString>& model) {
  const QString k = cardType.toUpper();
  const QString m = model.value_or(QString()).toLower();
  if (k.contains(QLatin1String("CFEXPRESS"))) return Speeds{1500, 1200};
  if (k.contains(QLatin1String("CFAST"))) return Speeds{550, 450};
  if (k == QLatin1String("CF")) return Speeds{150, 120};
  if (k.contains(QLatin1String("SDXC"))) {
    // "uhs-iii" contains "uhs-ii", so the faster class has to be tested first.
    if (containsAny(m, {"uhs-iii", "uhs3"})) return Speeds{600, 500};
    if (containsAny(m, {"uhs-ii", "uhs2"})) return Speeds{300, 250};
    return Speeds{100, 80};
  }
  if (k.contains(QLatin1String("SDHC"))) return Speeds{95, 75};
  if (k.contains(QLatin1String("SD")) || k.contains(QLatin1String("TF"))) return Speeds{25, 20};
  return std::nullopt;
}

}  // namespace DiskClassification

#pragma once
#include <QString>
#include <optional>

#include "cards/DiskDescription.h"

// Short labels and nominal speeds of a disk: a connection label ("USB 3.2
// GEN2", "THUNDERBOLT 4", "NVME", "SATA SSD", ...), a memory-card kind
// ("SDXC", "TF (SDHC)", "CFexpress", ...) and table speeds in megabytes per
// second. Guesses from keywords, the drive's own media kind and the medium's
// size; pure functions that never fail.
namespace DiskClassification {

struct Speeds {
  double read = 0;
  double write = 0;
  bool operator==(const Speeds&) const = default;
};

// Never empty: falls back to the bus name, then "External".
QString connectionType(const DiskDescription& description);
// Keyword rules on a hint text ("gen2", "usb4", ...); the model and vendor
// words are asked only when both are present.
QString usbGeneration(const QString& hint, const std::optional<QString>& model, const std::optional<QString>& vendor);
QString thunderboltGeneration(const QString& hint);
QString pcieGeneration(const QString& hint, const std::optional<QString>& model);

// Card kind, or none when the volume is not taken for a memory card. Words
// are whole words ("SSD" is no "SD"); the drive's media kind goes first.
std::optional<QString> cardType(const DiskDescription& description, const std::optional<QString>& model,
                                const std::optional<QString>& vendor, std::optional<qint64> mediaSize);

// The table's speeds of a connection; none for a connection it does not
// know ("External", a bare protocol name): no figure is made up.
std::optional<Speeds> nominalSpeeds(const std::optional<QString>& connectionType, bool isRemovable);
std::optional<Speeds> cardSpeeds(const QString& cardType, const std::optional<QString>& model);

}  // namespace DiskClassification

#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "cards/CardImportService.h"
#include "cards/DigitalCardStats.h"
#include "cards/MountedDisk.h"
#include "cards/RememberedDisk.h"

// The texts and rules of the storage page, its rows, badges and card tiles:
// pure functions, so every wording and threshold is checked without a screen.
namespace StorageTexts {

// Capacity badge: "--", "128 M", "64 G", "4 T" (decimal units, nearest power of two).
qint64 nominalPowerOfTwo(double x);
QString capacityText(qint64 capacityBytes);

// Identity shown by the identifier popover: the parts of a combination
// identity ("Generic_Reader_64GB_USB3.2GEN2_SDXC"); none for a hardware UUID
// or an identity without "_".
std::optional<QStringList> identifierParts(const QString& id);

// Used share of a volume in percent, 0 when the capacity is unknown.
double usedPercent(qint64 totalCapacity, qint64 availableCapacity);
enum class FillLevel { low, medium, high };  // green, orange, red
FillLevel fillLevel(double percent);
QString usedText(double percent);  // "已用 36.0%"

// Nominal speeds in megabytes per second: "读500MB/s 写400MB/s"; empty with neither.
struct SpeedText {
  QString text;
  bool writeOnly = false;  // drawn in orange
};
SpeedText speedText(const std::optional<double>& read, const std::optional<double>& write);

// Card kind in medium weight, else "Drive - " + vendor, else nothing.
struct KindText {
  QString text;
  bool isCardKind = false;
};
std::optional<KindText> kindOrVendorText(const std::optional<QString>& cardType, const std::optional<QString>& vendor);

// "上次使用 2024-06-01 18:20:00" in the user's time zone.
QDateTime lastUse(const RememberedDisk& disk);
QString lastUseText(const RememberedDisk& disk);

// "记住的磁盘 - 3 个 - 512GB" / "... - 1.5TB".
QString rememberedSectionHeader(const QList<RememberedDisk>& disks);

// The page's own test of whether a mounted disk and a remembered entry are
// the same disk: same name, capacity within 1 % of the entry's, and vendor
// and model equal where both are known.
bool diskMatches(const MountedDisk& mounted, const RememberedDisk& remembered);
bool isSameOrMatches(const MountedDisk& mounted, const RememberedDisk& remembered);

// Most recent last use first; entries with equal last use keep their order.
QList<RememberedDisk> sortedByLastUse(QList<RememberedDisk> disks);

// The lines of a camera card tile.
struct CardTileTexts {
  QString title;
  bool titleIsModel = false;  // the camera model: one line; a camera type may wrap
  QStringList countItems;     // "JPG 120", "•", "CR3 118"
  std::optional<QString> videoRow;
};
CardTileTexts cardTileTexts(const DigitalCardStats& stats);
// How a card's import starts: the tile's and its row's tooltip.
QString importHint();
QString rowImportHint();

// "JPG · 120 个文件": a folder an import filled, named, with its count.
QString typeFolderText(const CardImportService::TypeFolder& folder);

// The JPG folder of roll `rollNumber` under a card import's base folder.
QString jpgFolderPath(const QString& destinationBase, int rollNumber);

// The import dialog's lines on what stays on the card (none when all is taken):
// skipped files, renamed ones, other kinds and parts that could not be read.
QStringList importNotes(const QString& cardPath, const CardImportService::NewFileInfo& info);
// "DCIM/101CANON、DCIM/102CANON 等": paths below the card, the first few.
QString cardPathsText(const QString& cardPath, const QList<CardImportService::ReadProblem>& problems);
// The lines on what was not taken from the card: folders or files that could
// not be read, and names that are not UTF-8; `imported` words them for after.
QStringList problemLines(const QString& cardPath, const QList<CardImportService::ReadProblem>& problems, bool imported);
// The completion sheet's line on a partial import.
QString partialImportText(const QString& cardPath, const QList<CardImportService::ReadProblem>& problems);

// "12 / 240 个文件 · 1.2 GB / 8.4 GB"
QString importCountsText(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal);

}  // namespace StorageTexts

/*
 * Turns disk, card and import figures into the wording shown to the user, and decides when a
 * mounted disk and a remembered entry are the same one. The functions keep no state and work from
 * their arguments, apart from lastUseText(), which also reads the system time zone. Rules are
 * shared: lastUse() serves both the text and the sort order, and importNotes() and
 * partialImportText() both build on problemLines(), so that wording changes in one place.
 */
#include "cards/views/StorageTexts.h"

#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "cards/CardImportService.h"

namespace StorageTexts {

// Rounds the exponent, so nearest is meant on a logarithmic scale: 62.5 has log2 5.97 and gives
// 64, while the step from 64 to 128 lies near 90.5. The negated test also sends NaN to 1, and the
// max keeps values such as 0.3 from becoming 0.
qint64 nominalPowerOfTwo(double x) {
  if (!(x > 0)) return 1;
  const double exponent = std::round(std::log2(x));  // halves away from zero
  return std::max<qint64>(1, qint64(std::pow(2.0, exponent)));
}

QString capacityText(qint64 c) {
  if (c < 1) return QStringLiteral("--");
  const double g = double(c) / 1e9;
  if (g < 1.0) return QString::number(nominalPowerOfTwo(double(c) / 1e6)) + QStringLiteral(" M");
  // From 950 up the terabyte branch takes over: 960e9 bytes give 0.96, whose exponent rounds to 0,
  // hence "1 T" and not "1024 G".
  if (g < 950.0) return QString::number(nominalPowerOfTwo(g)) + QStringLiteral(" G");
  return QString::number(nominalPowerOfTwo(double(c) / 1e12)) + QStringLiteral(" T");
}

std::optional<QStringList> identifierParts(const QString& id) {
  const bool hardwareUUID = id.contains(QLatin1Char('-')) && id.size() > 31;
  if (!id.contains(QLatin1Char('_')) || hardwareUUID) return std::nullopt;
  // Empty parts are kept so that later parts hold their position: "A__B" gives three.
  const QStringList parts = id.split(QLatin1Char('_'), Qt::KeepEmptyParts);
  if (parts.isEmpty()) return std::nullopt;
  return parts;
}

double usedPercent(qint64 total, qint64 available) {
  if (total < 1) return 0.0;
  return double(total - available) / double(total) * 100.0;
}

// Each limit belongs to the level above it: 36.0 is medium, 80.0 is high.
FillLevel fillLevel(double percent) {
  if (percent < 36.0) return FillLevel::low;
  if (percent < 80.0) return FillLevel::medium;
  return FillLevel::high;
}

QString usedText(double percent) { return QStringLiteral("已用 ") + QString::asprintf("%.1f", percent) + QLatin1Char('%'); }

SpeedText speedText(const std::optional<double>& read, const std::optional<double>& write) {
  // Nominal speeds are megabytes per second.
  auto figure = [](double v) { return QString::asprintf("%.0f", v) + QStringLiteral("MB/s"); };
  if (read && write) return {QStringLiteral("读") + figure(*read) + QStringLiteral(" 写") + figure(*write), false};
  if (read) return {QStringLiteral("读") + figure(*read), false};
  if (write) return {QStringLiteral("写") + figure(*write), true};
  return {};
}

std::optional<KindText> kindOrVendorText(const std::optional<QString>& cardType, const std::optional<QString>& vendor) {
  if (cardType) return KindText{*cardType, true};
  if (vendor) return KindText{QStringLiteral("Drive - ") + *vendor, false};
  return std::nullopt;
}

// A disk with no recorded eject counts from when it was remembered, so there is always a date to
// sort by.
QDateTime lastUse(const RememberedDisk& disk) { return disk.lastEjectedAt.value_or(disk.rememberedAt); }

QString lastUseText(const RememberedDisk& disk) {
  return QStringLiteral("上次使用 ") +
         lastUse(disk).toTimeZone(QTimeZone::systemTimeZone()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString rememberedSectionHeader(const QList<RememberedDisk>& disks) {
  qint64 total = 0;
  for (const RememberedDisk& d : disks) total += d.totalCapacity;
  const double g = double(total) / 1e9;
  const QString capacity = g < 1000.0 ? QString::asprintf("%.0fGB", g) : QString::asprintf("%.1fTB", g / 1000.0);
  return QStringLiteral("记住的磁盘 - %1 个 - ").arg(disks.size()) + capacity;
}

bool diskMatches(const MountedDisk& m, const RememberedDisk& r) {
  if (m.name != r.name) return false;
  const qint64 difference = m.totalCapacity > r.totalCapacity ? m.totalCapacity - r.totalCapacity
                                                              : r.totalCapacity - m.totalCapacity;
  // The limit is one percent of the entry, in whole bytes and exclusive: for 64e9 it is 640e6, so
  // 63.5e9 passes and 63.3e9 does not. An entry below 100 bytes, zero included, has a limit of 0
  // and can be found by id alone.
  if (!(difference < r.totalCapacity / 100)) return false;
  // An unknown vendor or model on either side does not speak against a match.
  if (m.vendor && r.vendor && *m.vendor != *r.vendor) return false;
  if (m.model && r.model && *m.model != *r.model) return false;
  return true;
}

bool isSameOrMatches(const MountedDisk& m, const RememberedDisk& r) { return m.id == r.id || diskMatches(m, r); }

QList<RememberedDisk> sortedByLastUse(QList<RememberedDisk> disks) {
  std::stable_sort(disks.begin(), disks.end(),
                   [](const RememberedDisk& a, const RememberedDisk& b) { return lastUse(a) > lastUse(b); });
  return disks;
}

CardTileTexts cardTileTexts(const DigitalCardStats& s) {
  CardTileTexts t;
  if (s.cameraMakeModel && !s.cameraMakeModel->isEmpty()) {
    t.title = *s.cameraMakeModel;
    t.titleIsModel = true;
  } else {
    t.title = s.cameraType;
  }
  const bool hasJpg = s.jpgCount >= 1;
  if (hasJpg) t.countItems << QStringLiteral("JPG %1").arg(s.jpgCount);
  // Adds a count, with a bullet before it only if a JPG count precedes: 120 JPG and 118 CR3 give
  // "JPG 120", "•", "CR3 118".
  auto second = [&](const QString& format, qint64 count) {
    if (hasJpg) t.countItems << QStringLiteral("•");
    t.countItems << QStringLiteral("%1 %2").arg(format).arg(count);
  };
  // At most one format joins the JPG count here, and RAW goes before video.
  if (s.rawFormat && s.rawCount >= 1)
    second(*s.rawFormat, s.rawCount);
  else if (s.videoFormat && s.videoCount >= 1)
    second(*s.videoFormat, s.videoCount);
  if (s.rawFormat && s.videoFormat && s.videoCount >= 1)
    t.videoRow = QStringLiteral("%1 %2").arg(*s.videoFormat).arg(s.videoCount);
  return t;
}

QString importHint() { return QStringLiteral("双击导入存储卡上的新文件"); }
QString rowImportHint() { return QStringLiteral("双击此行或选中后按回车键，导入存储卡上的新文件"); }

QString typeFolderText(const CardImportService::TypeFolder& folder) {
  return QStringLiteral("%1 · %2 个文件").arg(folder.path.section(QLatin1Char('/'), -1)).arg(folder.count);
}

QString jpgFolderPath(const QString& base, int rollNumber) {
  return CardImportService::rollFolderPath(base, rollNumber) + QStringLiteral("/JPG");
}

QString importCountsText(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal) {
  return QStringLiteral("%1 / %2 个文件 · %3 / %4")
      .arg(filesDone)
      .arg(filesTotal)
      .arg(CardImportService::formatFileSize(bytesDone), CardImportService::formatFileSize(bytesTotal));
}

QString cardPathsText(const QString& cardPath, const QList<CardImportService::ReadProblem>& problems) {
  constexpr int kShown = 3;
  // The closing slash keeps neighbours apart: for /media/CARD the path /media/CARD2/a is left
  // whole, while /media/CARD/DCIM becomes DCIM.
  const QString prefix = cardPath.endsWith(QLatin1Char('/')) ? cardPath : cardPath + QLatin1Char('/');
  QStringList paths;
  for (const CardImportService::ReadProblem& p : problems.mid(0, kShown))
    paths << (p.path.startsWith(prefix) ? p.path.mid(prefix.size()) : p.path);
  QString text = paths.join(QStringLiteral("、"));
  if (problems.size() > kShown) text += QStringLiteral(" 等");
  return text;
}

QStringList problemLines(const QString& cardPath, const QList<CardImportService::ReadProblem>& problems, bool imported) {
  QList<CardImportService::ReadProblem> unreadable, notUtf8;
  // Split by cause first, so that each cause gets one line with its own count and its own sample
  // paths; a cause without entries adds no line.
  for (const CardImportService::ReadProblem& p : problems) (p.nameNotUtf8 ? notUtf8 : unreadable).append(p);
  QStringList lines;
  if (!unreadable.isEmpty())
    lines << QStringLiteral("%1 个文件夹或文件无法读取，其中的文件%2导入：")
                     .arg(unreadable.size())
                     .arg(imported ? QStringLiteral("未") : QStringLiteral("不会")) +
                 cardPathsText(cardPath, unreadable);
  // The same words as every other tool for a name no path reaches.
  if (!notUtf8.isEmpty())
    lines << QStringLiteral("%1 个文件夹或文件的名称不是有效的 UTF-8，%2导入：")
                     .arg(notUtf8.size())
                     .arg(imported ? QStringLiteral("未") : QStringLiteral("不会")) +
                 cardPathsText(cardPath, notUtf8);
  return lines;
}

QStringList importNotes(const QString& cardPath, const CardImportService::NewFileInfo& info) {
  QStringList notes;
  if (info.alreadyImported > 0) notes << QStringLiteral("跳过 %1 个已导入的文件").arg(info.alreadyImported);
  if (info.sameNameDifferent > 0)
    notes << QStringLiteral("%1 个文件与 roll 中的同名文件内容不同，将以新名称导入").arg(info.sameNameDifferent);
  if (!info.otherKinds.isEmpty()) {
    QStringList kinds;
    for (auto it = info.otherKinds.constBegin(); it != info.otherKinds.constEnd(); ++it)
      kinds << it.key() + QLatin1Char(' ') + QString::number(it.value());
    notes << QStringLiteral("%1 个其他类型的文件留在卡上：").arg(info.otherKindCount()) + kinds.join(QStringLiteral("、"));
  }
  // False picks the wording for an import that has yet to run; partialImportText() passes true.
  notes << problemLines(cardPath, info.unreadable, false);
  return notes;
}

QString partialImportText(const QString& cardPath, const QList<CardImportService::ReadProblem>& problems) {
  return problemLines(cardPath, problems, true).join(QLatin1Char('\n'));
}

}  // namespace StorageTexts

#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "cards/DigitalCardStats.h"

// A disk or card the user chose to remember, kept while it is unplugged.
// Stored as one compact JSON object per entry (dates in seconds since
// 2001-01-01 UTC, optional fields left out when absent).
struct RememberedDisk {
  QString id;
  QString name;
  QString lastKnownMountPath;
  QDateTime rememberedAt;
  std::optional<QDateTime> lastEjectedAt;
  QString format;
  qint64 totalCapacity = 0;
  qint64 availableCapacity = 0;
  std::optional<QString> vendor;
  std::optional<QString> model;
  std::optional<QString> connectionType;
  std::optional<QString> cardType;
  std::optional<double> readSpeed;
  std::optional<double> writeSpeed;
  std::optional<double> cardReadSpeed;
  std::optional<double> cardWriteSpeed;
  std::optional<QString> cameraType;
  std::optional<DigitalCardStats> cardStats;

  bool operator==(const RememberedDisk&) const = default;

  // False when a speed is not a finite number (it cannot be written).
  bool toJson(QJsonObject& out) const;
  static std::optional<RememberedDisk> fromJson(const QJsonObject& object);
};

namespace RememberedDiskCoding {
// The stored array: compact UTF-8 JSON; empty on an encoding failure.
QByteArray encode(const QList<RememberedDisk>& disks);
struct Decoded {
  QList<RememberedDisk> disks;  // the readable entries, in stored order
  int unreadable = 0;           // entries that could not be read
  bool arrayReadable = true;    // false: not a JSON array at all
};
// Reads entry by entry: one bad entry never costs the others.
Decoded decode(const QByteArray& data);
}  // namespace RememberedDiskCoding

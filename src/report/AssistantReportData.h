#pragma once
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/BackgroundAnswers.h"

class QThreadPool;

// The statistics of one shoot: plain values, copied in and out.
struct AssistantReportData {
  struct LensEntry {
    qint64 focalMm = 0;  // always one of standardFocalLengths()
    qint64 count = 0;    // files, at least 1
    bool operator==(const LensEntry&) const = default;
  };

  // Entries in ascending focalMm, one per distinct focal value.
  struct LensBucket {
    QList<LensEntry> entries;
    bool operator==(const LensBucket&) const = default;
  };

  struct LensStats {
    LensBucket wide;      // 10..30
    LensBucket standard;  // 31..65
    LensBucket portrait;  // 66..99
    LensBucket tele;      // 100..200
    qint64 coveredCount = 0;
    qint64 unknownCount = 0;
    qint64 totalCount = 0;
    // Camera name -> files counted unknown; files without a name are left out.
    QMap<QString, qint64> unknownByCamera;
    bool operator==(const LensStats&) const = default;
  };

  qint64 validShutters = 0;
  qint64 estimatedShots = 0;
  qint64 durationMinutes = 0;
  qint64 scheduleDurationMinutes = 0;
  double shotDensity = 0;  // files per minute, one decimal
  double density = 0;      // estimated shots per file, one decimal ("efficiency")
  LensStats lensAll;
  LensStats lensRed;
  std::optional<LensStats> lensGreen;  // only when >= 5 % of validShutters
  LensStats lensBlue;
  qint64 horizontalCount = 0;
  qint64 verticalCount = 0;

  bool operator==(const AssistantReportData&) const = default;
};

using LensStats = AssistantReportData::LensStats;
using LensBucket = AssistantReportData::LensBucket;
using LensEntry = AssistantReportData::LensEntry;

namespace AssistantReport {

inline const QString kRedTag = QStringLiteral("红色");
inline const QString kGreenTag = QStringLiteral("绿色");
inline const QString kBlueTag = QStringLiteral("蓝色");

// 10, 14, 16, 17, 18, 20, 24, 35, 40, 50, 70, 75, 85, 100, 135, 166, 200.
const std::array<qint64, 17>& standardFocalLengths();
// The nearest standard focal length; on a tie the smaller (30 -> 35, 60 -> 50, 183 -> 166).
qint64 snapFocalLength(qint64 roundedMm);
// Rounded (halves away from zero) and snapped, or nothing when it falls outside 10..200.
std::optional<qint64> bucketFocal(double focalMm);

// Name less its extension and its trailing run of number characters.
QString counterPrefix(const QString& fileName);
// That trailing run as a number; nothing when empty or not parsable.
std::optional<qint64> trailingCounter(const QString& fileName);
// Shutter releases from the first and the last counter (9990 -> 10 gives 21).
qint64 estimatedShots(const QString& firstName, const QString& lastName, qint64 validShutters);
// "yyyy:MM:dd HH:mm:ss", local time.
std::optional<QDateTime> parseExifDate(const QString& text);
// Whole minutes of shooting per shooting day (05:00 to 05:00), summed. Dates sorted.
qint64 shootingDayMinutes(const QList<QDateTime>& sortedDates);
// The camera name's number characters, "X" when it has none ("Canon EOS R5" -> "5").
QString cameraCode(const QString& cameraName);

// What the report needs of one file, read once and cached.
struct FileFacts {
  bool readable = false;  // opened as an image with properties
  int pixelWidth = 0;     // as stored; 0 when unknown
  int pixelHeight = 0;
  std::optional<quint32> orientation;
  std::optional<double> focalLength;  // 35 mm equivalent when stated, else the real one
  std::optional<QString> cameraName;  // "make model"
  std::optional<QDateTime> exifDate;  // DateTimeOriginal, else DateTimeDigitized
  std::optional<QDateTime> fileDate;  // the file's creation (birth) time
  std::optional<QDateTime> captureDate() const { return exifDate ? exifDate : fileDate; }
  bool operator==(const FileFacts&) const = default;
};

// Blocking: the facts of one file through the process-wide cache (path + size +
// modification time + inode); any thread.
FileFacts fileFacts(const QString& path);
// Blocking, no cache: what fileFacts() keeps.
FileFacts readFileFacts(const QString& path);
// Test hook: how many files were read (not served by the cache) so far.
qint64 fileReadCount();
void clearCache();
// Reader threads of a build (1: all on the build's own worker); at most 4.
void setReadThreads(int threads);
// The lane of those helper readers (tests occupy it).
QThreadPool* readLane();

// Pure: the report from facts (one per name, same order) and each file's tags.
// File counters are read from the names without a "_G<n>_" group tag.
AssistantReportData makeReport(const std::optional<QString>& folderPath, const QStringList& fileNames,
                               const QList<FileFacts>& facts, const QList<QStringList>& tags);

// Reads every file's metadata (through the cache above) on a worker and the
// read lane's helpers; the answer comes on the GUI thread, dropped when
// context is gone; progress on the GUI thread, `done` ascending. The reads
// are chained, not awaited: whichever reader ends the last file makes the
// report and hands it over.
void buildAsync(const std::optional<QString>& folderPath, const QStringList& fileNames, const QObject* context,
                Background::Progress progress,
                std::function<void(const AssistantReportData&)> done);

// Blocking: the EXIF capture time of one file, without a file-date fallback.
std::optional<QDateTime> exifCaptureDate(const std::optional<QString>& folderPath, const QString& fileName);

// The shoot's start and end for the clock; both absent without a folder,
// with an empty list or where no file has an EXIF capture time.
struct ShootDates {
  std::optional<QDateTime> start;
  std::optional<QDateTime> end;
};
// The earliest and latest EXIF capture time among the files. Blocking, from the cache; on a worker only.
ShootDates shootDates(const std::optional<QString>& folderPath, const QStringList& fileNames);
void shootDatesAsync(const std::optional<QString>& folderPath, const QStringList& fileNames, const QObject* context,
                     std::function<void(const ShootDates&)> done);

}  // namespace AssistantReport

#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "report/AssistantReportData.h"

// The report's two exports: the JSON file beside the folder and the text for
// the clipboard.
namespace AssistantReportFile {

// Entry objects {"count", "focal"} in the bucket's order.
QJsonArray lensEntryObjects(const QList<LensEntry>& entries);
// {"portrait", "standard", "tele", "unknownByCamera", "wide"}.
QJsonObject lensStatsObject(const LensStats& stats);
// The 15 top-level keys of the report file.
QJsonObject reportDictionary(const AssistantReportData& report, const QString& folderPath);
// Pretty-printed, keys sorted at every level.
QByteArray reportJson(const AssistantReportData& report, const QString& folderPath);

// Grandparent, parent and folder names joined with "_" ("a_b_JPG").
QString folderNames(const QString& folderPath);
// "yyyy_MMddHH" in local time ("2025_030514").
QString reportTimeStamp(const QDateTime& date);
// Blocking: the first file's EXIF capture time, else now.
QString reportTimeStamp(const std::optional<QString>& folderPath, const QStringList& fileNames);
// "report_a_b_JPG_2025_030514_01.json" for counter 1.
QString reportFileName(const QString& folderPath, const QString& timeStamp, int counter);

struct SaveResult {
  QString path;   // the file written; empty on failure
  QString error;  // why nothing was written; empty on success or without a folder
  bool ok() const { return !path.isEmpty(); }
};

// Blocking: writes the report file in the folder's parent under the first free
// counter, atomically and never over an existing entry. Nothing without a folder.
SaveResult save(const AssistantReportData& report, const std::optional<QString>& folderPath,
                const QStringList& fileNames);
// On a worker; `done` on the GUI thread, dropped when `context` is gone.
void saveAsync(const AssistantReportData& report, const std::optional<QString>& folderPath,
               const QStringList& fileNames, const QObject* context, std::function<void(const SaveResult&)> done);

// "--- title ---", the focal lines and the camera lines of one set.
void appendLensLines(const LensStats& stats, const QString& title, QStringList& lines);
// The clipboard text, lines joined with "\n".
QString text(const AssistantReportData& report, const std::optional<QString>& folderPath);

}  // namespace AssistantReportFile

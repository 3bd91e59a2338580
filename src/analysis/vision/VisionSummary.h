#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "analysis/vision/VisionRecords.h"

// A folder's tag statistics from an index run's results, and the
// vision_summary JSON: exactly "generatedAt", "imageTags", "sourceFolderName",
// "sourceFolderPath", "tags" ([{count, tag}]) and "totalTags".

// For each tag of the objects and scene lists (text is not one), the number
// of pictures carrying it, largest count first; equal counts keep the order
// of first appearance.
std::vector<VisionTagSummary> visionTagSummaries(const std::vector<VisionRecognitionResult>& results);

// File name -> its distinct objects and scene labels (its text lines when it
// has none), sorted by code point. Files without any tag are left out.
QMap<QString, QStringList> visionImageTags(const std::vector<VisionRecognitionResult>& results);

namespace VisionSummaryFile {
QJsonObject summaryObject(const std::vector<VisionTagSummary>& tags, const QMap<QString, QStringList>& imageTags,
                          const QString& folderPath, const QDateTime& generatedAt);
// Nothing when the bytes are not an object with a "tags" array of objects.
std::optional<VisionSummaryFileData> decode(const QByteArray& bytes, const QString& sourcePath);
}  // namespace VisionSummaryFile

#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "analysis/vision/VisionRecords.h"

// The vision_index JSON: one object with "generatedAt", "results" (one object
// per image, "objects"/"scene"/"text" left out when empty), "sourceFolderName",
// "sourceFolderPath" and the totals "totalImages", "totalObjects", "totalScenes",
// "totalText".
namespace VisionIndexFile {

QJsonObject resultObject(const VisionRecognitionResult& result);
QJsonObject indexObject(const std::vector<VisionRecognitionResult>& results, const QString& folderPath,
                        const QDateTime& generatedAt);

// Nothing when the bytes are not a JSON object with a "results" array of
// objects. Elements without a string "fileName" and "filePath" are dropped;
// missing lists read empty, numbers 0, the MARK label "MARK_UNTAG".
std::optional<VisionIndexFileData> decode(const QByteArray& bytes, const QString& sourcePath);

}  // namespace VisionIndexFile

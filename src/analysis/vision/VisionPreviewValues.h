#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "analysis/vision/VisionRecords.h"

// What the creative preview shows of a picture's Vision analysis: its tags,
// its mark, whether it is of people, and the file reads behind them, which
// run on a worker and answer on the GUI thread.
namespace VisionPreviewValues {

// Objects and scene labels together, or else the recognised texts; distinct
// and sorted.
QStringList visionTags(const VisionRecognitionResult& result);
// The mark without surrounding white space; nothing when that is empty.
std::optional<QString> trimmedMark(const QString& mark);
// "MARK_PEOPLE", "MARK_PEOPLE_PORTRAIT" and "MARK_PEOPLE_SCREENSHOT" only.
bool isPeopleMark(const std::optional<QString>& mark);

// The folder's newest index, read on a worker; the answer (nothing when
// none is found) runs on the GUI thread unless `context` is gone.
void loadIndexAsync(const QString& folderPath, const QStringList& fileNames, const QObject* context,
                    std::function<void(std::optional<VisionIndexFileData>)> done);
// The summary's non-empty tag list for one file, read on a worker.
void summaryTagsAsync(const QString& folderPath, const QString& fileName, const QObject* context,
                      std::function<void(std::optional<QStringList>)> done);

}  // namespace VisionPreviewValues

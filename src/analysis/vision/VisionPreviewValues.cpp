/*
 * Supplies the tags, mark and index data shown for a picture. The small helpers work on values in
 * hand, while the two loaders read through the index and summary services on one shared serial
 * pool and pass the answer to the caller's callback.
 */
#include "analysis/vision/VisionPreviewValues.h"

#include <algorithm>

#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionSummaryService.h"
#include "platform/Background.h"
#include "platform/WorkerPools.h"

namespace VisionPreviewValues {
namespace {

QThreadPool* pool() {
  // Small reads for the selected picture; only the newest answer matters.
  static QThreadPool* p = WorkerPools::newSerialPool("VisionPreviewValues", WorkerPools::Queued::drop);
  return p;
}

QStringList distinctSorted(QStringList list) {
  // Sorting comes first because std::unique removes only neighbouring duplicates.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

}  // namespace

QStringList visionTags(const VisionRecognitionResult& result) {
  QStringList tags = distinctSorted(result.recognizedObjects + result.sceneClassification);
  // Recognised text is a fallback only: objects "sky", "cat" with scene "sky" give "cat", "sky",
  // and any text is ignored.
  if (tags.isEmpty()) tags = distinctSorted(result.recognizedText);
  return tags;
}

std::optional<QString> trimmedMark(const QString& mark) {
  const QString t = mark.trimmed();
  // A mark of spaces alone counts as no mark.
  if (t.isEmpty()) return std::nullopt;
  return t;
}

bool isPeopleMark(const std::optional<QString>& mark) {
  // Whole, case-sensitive matches: an untrimmed mark or another name starting with MARK_PEOPLE is
  // not accepted, and no mark gives false.
  return mark && (*mark == QLatin1String("MARK_PEOPLE") || *mark == QLatin1String("MARK_PEOPLE_PORTRAIT") ||
                  *mark == QLatin1String("MARK_PEOPLE_SCREENSHOT"));
}

void loadIndexAsync(const QString& folderPath, const QStringList& fileNames, const QObject* context,
                    std::function<void(std::optional<VisionIndexFileData>)> done) {
  Background::run(
      pool(), context, [folderPath, fileNames] { return VisionIndexService::shared().findLatest(folderPath, fileNames); },
      std::move(done));
}

void summaryTagsAsync(const QString& folderPath, const QString& fileName, const QObject* context,
                      std::function<void(std::optional<QStringList>)> done) {
  Background::run(
      pool(), context,
      [folderPath, fileName] {
        std::optional<QStringList> tags;
        const auto summary = VisionSummaryService::shared().findLatestSummary(folderPath, {fileName});
        // A picture missing from the summary reads as an empty list, so it and one stored without
        // tags both answer nothing; a list handed to the callback has at least one tag.
        if (summary && !summary->imageTags.value(fileName).isEmpty()) tags = summary->imageTags.value(fileName);
        return tags;
      },
      std::move(done));
}

}  // namespace VisionPreviewValues

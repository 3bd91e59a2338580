// A folder's vision index and summary files (read from `_index` beside it).
#include "FuzzSupport.h"
#include "analysis/vision/VisionIndexFile.h"
#include "analysis/vision/VisionSummary.h"

#include <QJsonDocument>

namespace {
// The seeds are built for this folder and each decode is given the same one, so the seeds' file
// paths lie inside the folder they are read for.
const QString kFolder = QStringLiteral("/photos/roll01");
// A fixed moment, so the seeds have the same bytes on each run.
const QDateTime kWhen = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);
}  // namespace

QList<QByteArray> fuzz::seeds() {
  // One result has most fields filled, the other only its name and path, so the seeds also show
  // how unset fields are written.
  VisionRecognitionResult a;
  a.fileName = QStringLiteral("IMG_0001.JPG");
  a.filePath = kFolder + QStringLiteral("/IMG_0001.JPG");
  a.recognizedObjects = {QStringLiteral("person"), QStringLiteral("sky")};
  a.sceneClassification = a.recognizedObjects;
  a.recognizedText = {QStringLiteral("ID: AbcUser01")};
  a.confidence = 0.8;
  a.pixelWidth = 6000;
  a.pixelHeight = 4000;
  a.classificationMark = QStringLiteral("MARK_PEOPLE");
  VisionRecognitionResult b;
  b.fileName = QStringLiteral("IMG_0002.JPG");
  b.filePath = kFolder + QStringLiteral("/IMG_0002.JPG");
  const std::vector<VisionRecognitionResult> results{a, b};
  // The app's own writers make the seeds, so these follow the format when it changes.
  const QByteArray index = QJsonDocument(VisionIndexFile::indexObject(results, kFolder, kWhen)).toJson();
  const QByteArray summary = QJsonDocument(VisionSummaryFile::summaryObject(visionTagSummaries(results),
                                                                          visionImageTags(results), kFolder, kWhen))
                                 .toJson();
  return {index, summary};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  // An index that decodes goes on to the tag functions. Their results are dropped: the run only
  // looks for crashes there.
  if (const auto index = VisionIndexFile::decode(bytes, kFolder)) {
    const std::vector<VisionRecognitionResult> results(index->results.cbegin(), index->results.cend());
    visionTagSummaries(results);
    visionImageTags(results);
  }
  VisionSummaryFile::decode(bytes, kFolder);
  return 0;
}

/*
 * Converts a folder's recognition results to the JSON object of its Vision index and reads such an
 * index back from bytes. For writing, indexObject() calls resultObject() for each image and adds
 * the folder, the date and the totals. For reading, decode() is strict about the overall shape but
 * lenient about single fields, and it keys the results by file name. The totals are not read back,
 * so they serve other readers of the index only.
 */
#include "analysis/vision/VisionIndexFile.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "analysis/vision/ClassificationMark.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionJson.h"

namespace VisionIndexFile {

QJsonObject resultObject(const VisionRecognitionResult& r) {
  QJsonObject o;
  o.insert(QStringLiteral("classification"), r.classificationMark);
  o.insert(QStringLiteral("confidence"), r.confidence);
  o.insert(QStringLiteral("fileName"), r.fileName);
  o.insert(QStringLiteral("filePath"), r.filePath);
  o.insert(QStringLiteral("pixelHeight"), r.pixelHeight);
  o.insert(QStringLiteral("pixelWidth"), r.pixelWidth);
  // The three lists are written only when they have entries, so a missing key is normal in an
  // index and no sign of damage.
  if (!r.recognizedObjects.isEmpty()) o.insert(QStringLiteral("objects"), VisionJson::stringArray(r.recognizedObjects));
  if (!r.sceneClassification.isEmpty()) o.insert(QStringLiteral("scene"), VisionJson::stringArray(r.sceneClassification));
  if (!r.recognizedText.isEmpty()) o.insert(QStringLiteral("text"), VisionJson::stringArray(r.recognizedText));
  return o;
}

QJsonObject indexObject(const std::vector<VisionRecognitionResult>& results, const QString& folderPath,
                        const QDateTime& generatedAt) {
  QJsonArray array;
  // Sums of list lengths, not numbers of images: two results with 3 and 0 objects give
  // totalObjects 3 but totalImages 2.
  qint64 objects = 0, scenes = 0, texts = 0;
  for (const auto& r : results) {
    array.append(resultObject(r));
    objects += r.recognizedObjects.size();
    scenes += r.sceneClassification.size();
    texts += r.recognizedText.size();
  }
  QJsonObject top;
  top.insert(QStringLiteral("generatedAt"), VisionJson::formatDate(generatedAt));
  top.insert(QStringLiteral("results"), array);
  top.insert(QStringLiteral("sourceFolderName"), VisionIndexFolder::lastPathComponent(folderPath));
  top.insert(QStringLiteral("sourceFolderPath"), folderPath);
  // The cast is needed because QJsonValue has no constructor for size_t, and the call would be
  // ambiguous.
  top.insert(QStringLiteral("totalImages"), qint64(results.size()));
  top.insert(QStringLiteral("totalObjects"), objects);
  top.insert(QStringLiteral("totalScenes"), scenes);
  top.insert(QStringLiteral("totalText"), texts);
  return top;
}

std::optional<VisionIndexFileData> decode(const QByteArray& bytes, const QString& sourcePath) {
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  // Bytes that do not parse give a null document, so they end here as well as a top-level array
  // does.
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject top = doc.object();
  const QJsonValue results = top.value(QStringLiteral("results"));
  if (!results.isArray()) return std::nullopt;
  const QJsonArray array = results.toArray();
  // Checked over the whole array before anything is decoded: one entry that is not an object, such
  // as the 5 in [{...}, 5], rejects the entire index. An empty array passes and gives data without
  // results.
  for (const QJsonValue& v : array)
    if (!v.isObject()) return std::nullopt;

  VisionIndexFileData data;
  for (const QJsonValue& v : array) {
    const QJsonObject o = v.toObject();
    const QJsonValue name = o.value(QStringLiteral("fileName"));
    const QJsonValue path = o.value(QStringLiteral("filePath"));
    // An entry without both strings is skipped alone and the rest still load; an empty string is
    // accepted.
    if (!name.isString() || !path.isString()) continue;
    VisionRecognitionResult r;
    r.fileName = name.toString();
    r.filePath = path.toString();
    r.recognizedObjects = VisionJson::strings(o.value(QStringLiteral("objects")));
    r.recognizedText = VisionJson::strings(o.value(QStringLiteral("text")));
    r.sceneClassification = VisionJson::strings(o.value(QStringLiteral("scene")));
    const QJsonValue confidence = o.value(QStringLiteral("confidence"));
    r.confidence = confidence.isDouble() ? confidence.toDouble() : 0;
    r.pixelWidth = VisionJson::integer(o.value(QStringLiteral("pixelWidth"))).value_or(0);
    r.pixelHeight = VisionJson::integer(o.value(QStringLiteral("pixelHeight"))).value_or(0);
    const QJsonValue mark = o.value(QStringLiteral("classification"));
    // A missing or non-string mark falls back to the untagged mark, as the numbers above fall back
    // to 0.
    r.classificationMark = mark.isString() ? mark.toString() : ClassificationMark::untag();
    data.results.insert(r.fileName, r);
  }
  const QJsonValue generated = top.value(QStringLiteral("generatedAt"));
  if (generated.isString()) data.generatedAt = VisionJson::parseDate(generated.toString());
  const QJsonValue folder = top.value(QStringLiteral("sourceFolderPath"));
  if (folder.isString()) data.sourceFolderPath = folder.toString();
  // Comes from the caller, not from the JSON, unlike sourceFolderPath, which keeps its default
  // when the index has no such string.
  data.sourceURL = sourcePath;
  return data;
}

}  // namespace VisionIndexFile

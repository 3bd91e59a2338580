/*
 * Condenses the results of an index run into tag counts and per-file tag lists, and converts both
 * to and from the summary's JSON object. visionTagSummaries and visionImageTags walk the results
 * independently; summaryObject packs such data with the folder and the time, and decode reads it
 * back. Decoding is stricter about the tag rows, which can reject the whole file, than about the
 * per-file map, which can only end up empty.
 */
#include "analysis/vision/VisionSummary.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>

#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionJson.h"

std::vector<VisionTagSummary> visionTagSummaries(const std::vector<VisionRecognitionResult>& results) {
  std::vector<VisionTagSummary> rows;
  // Maps a tag to its index in rows; an index stays valid when the vector grows, where a pointer
  // or iterator might not.
  QHash<QString, size_t> row;
  const auto count = [&](const QString& tag) {
    const auto it = row.constFind(tag);
    if (it != row.cend()) {
      ++rows[*it].count;
    } else {
      row.insert(tag, rows.size());
      rows.push_back({tag, 1});
    }
  };
  for (const auto& r : results) {
    // The two lists carry the same labels: a picture counts once per tag.
    QSet<QString> seen;
    for (const QString& t : r.recognizedObjects + r.sceneClassification)
      if (!seen.contains(t)) {
        seen.insert(t);
        count(t);
      }
  }
  // Rows stand in order of first appearance, so cat 2, sky 5, dog 2 become sky, cat, dog; an
  // unstable sort could swap cat and dog.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return rows;
}

QMap<QString, QStringList> visionImageTags(const std::vector<VisionRecognitionResult>& results) {
  QMap<QString, QStringList> out;
  for (const auto& r : results) {
    QSet<QString> set;
    // Composed and decomposed spellings of one word become the same string here, so the set keeps
    // one entry for them.
    for (const QString& t : r.recognizedObjects + r.sceneClassification) set.insert(t.normalized(QString::NormalizationForm_C));
    if (set.isEmpty())
      for (const QString& t : r.recognizedText) set.insert(t.normalized(QString::NormalizationForm_C));
    if (set.isEmpty()) continue;
    QStringList tags(set.begin(), set.end());
    // QString's own order compares UTF-16 units, which puts characters above U+FFFF before those
    // from U+E000 to U+FFFF; UTF-32 gives true code point order. The sort is also what makes the
    // list repeatable, as QSet has no defined order.
    std::sort(tags.begin(), tags.end(), [](const QString& a, const QString& b) {
      const auto ua = a.toUcs4(), ub = b.toUcs4();
      return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    });
    // Results that share a file name share one key: the later one replaces the earlier.
    out.insert(r.fileName, tags);
  }
  return out;
}

namespace VisionSummaryFile {

QJsonObject summaryObject(const std::vector<VisionTagSummary>& tags, const QMap<QString, QStringList>& imageTags,
                          const QString& folderPath, const QDateTime& generatedAt) {
  QJsonArray tagArray;
  for (const auto& t : tags) tagArray.append(QJsonObject{{QStringLiteral("count"), t.count}, {QStringLiteral("tag"), t.tag}});
  QJsonObject images;
  for (auto it = imageTags.cbegin(); it != imageTags.cend(); ++it) images.insert(it.key(), VisionJson::stringArray(it.value()));
  QJsonObject top;
  top.insert(QStringLiteral("generatedAt"), VisionJson::formatDate(generatedAt));
  top.insert(QStringLiteral("imageTags"), images);
  top.insert(QStringLiteral("sourceFolderName"), VisionIndexFolder::lastPathComponent(folderPath));
  top.insert(QStringLiteral("sourceFolderPath"), folderPath);
  top.insert(QStringLiteral("tags"), tagArray);
  top.insert(QStringLiteral("totalTags"), qint64(tags.size()));
  return top;
}

std::optional<VisionSummaryFileData> decode(const QByteArray& bytes, const QString& sourcePath) {
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject top = doc.object();
  const QJsonValue tags = top.value(QStringLiteral("tags"));
  if (!tags.isArray()) return std::nullopt;
  VisionSummaryFileData data;
  for (const QJsonValue& v : tags.toArray()) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue tag = o.value(QStringLiteral("tag"));
    const auto count = VisionJson::integer(o.value(QStringLiteral("count")));
    // An object without a string tag or a usable count is skipped, whereas an element that is no
    // object has already rejected the file.
    if (tag.isString() && count) data.tagSummaries.push_back({tag.toString(), *count});
  }
  const QJsonValue images = top.value(QStringLiteral("imageTags"));
  if (images.isObject()) {
    const QJsonObject o = images.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
      const QStringList list = VisionJson::strings(it.value());
      // One member of another shape empties the whole map.
      if (!it.value().isArray() || (list.isEmpty() && !it.value().toArray().isEmpty())) {
        data.imageTags.clear();
        break;
      }
      data.imageTags.insert(it.key(), list);
    }
  }
  const QJsonValue generated = top.value(QStringLiteral("generatedAt"));
  if (generated.isString()) data.generatedAt = VisionJson::parseDate(generated.toString());
  const QJsonValue folder = top.value(QStringLiteral("sourceFolderPath"));
  if (folder.isString()) data.sourceFolderPath = folder.toString();
  data.sourceURL = sourcePath;
  return data;
}

}  // namespace VisionSummaryFile

#pragma once
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Plain records of a folder's Vision analysis: one image's result, the index
// file as read back, and the tag summary.

// One image's analysis by an index run.
struct VisionRecognitionResult {
  QString fileName;                 // last path component
  QString filePath;                 // full path
  QStringList recognizedObjects;    // kept classifier identifiers, classifier order
  QStringList recognizedText;       // one string per text region
  QStringList sceneClassification;  // the same identifiers as recognizedObjects
  double confidence = 0;            // sum of the kept confidences / (objects + scene)
  qint64 pixelWidth = 0;            // as stored (before orientation)
  qint64 pixelHeight = 0;
  QString classificationMark;       // MARK label

  bool operator==(const VisionRecognitionResult&) const = default;
};

// A folder's Vision index as read back from one index file.
struct VisionIndexFileData {
  QMap<QString, VisionRecognitionResult> results;  // by file name
  std::optional<QDateTime> generatedAt;
  QString sourceURL;                      // path of the index file that was read
  std::optional<QString> sourceFolderPath;
};

// One row of a folder's tag statistics.
struct VisionTagSummary {
  QString tag;
  qint64 count = 0;

  bool operator==(const VisionTagSummary&) const = default;
};

// A folder's tag summary as read back from one summary file.
struct VisionSummaryFileData {
  std::vector<VisionTagSummary> tagSummaries;  // file order
  QMap<QString, QStringList> imageTags;        // file name -> its tags
  std::optional<QDateTime> generatedAt;
  QString sourceURL;                           // path of the summary file that was read
  std::optional<QString> sourceFolderPath;
};

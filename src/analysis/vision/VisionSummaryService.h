#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/vision/VisionRecords.h"

// Writes, finds and reads a folder's tag summary files
// ("vision_summary_<stamp>_<key>.json" in the folder's `_index` folder).
// Holds no state; safe to call from any thread.
class VisionSummaryService {
 public:
  static VisionSummaryService& shared();
  virtual ~VisionSummaryService() = default;

  // Atomic write; false (logged) when the file cannot be written.
  virtual bool saveSummary(const std::vector<VisionTagSummary>& tagSummaries, const QMap<QString, QStringList>& imageTags,
                           const QString& folderPath, const QString& outputPath);

  // The newest summary of the folder: files of the current launch's key
  // first, then older launches' files; the first that reads and whose stored
  // folder path is `folderPath` (without one: that shares a name with
  // `fileNames`) wins.
  virtual std::optional<VisionSummaryFileData> findLatestSummary(const QString& folderPath,
                                                                 const QStringList& fileNames = {});

  virtual std::optional<VisionSummaryFileData> parseSummary(const QString& path);

  // findLatestSummary on a worker; `done` runs on the GUI thread unless
  // `context` is gone by then.
  void findLatestSummaryAsync(const QString& folderPath, const QObject* context,
                              std::function<void(std::optional<VisionSummaryFileData>)> done);
};

#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

#include "AllowBlocking.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionIndexService.h"

namespace TestSupport {

// A Vision index beside `folder` that gives each named file its MARK label,
// as an index run would have left it.
inline void writeIndexMarks(const QString& folder, const QList<std::pair<QString, QString>>& marks) {
  std::vector<VisionRecognitionResult> results;
  for (const auto& [name, mark] : marks) {
    VisionRecognitionResult r;
    r.fileName = name;
    r.filePath = QDir(folder).filePath(name);
    r.classificationMark = mark;
    results.push_back(r);
  }
  const QString indexFolder = VisionIndexFolder::indexFolderPath(folder);
  QDir().mkpath(indexFolder);
  ScopedAllowBlockingForTesting fixture;
  ASSERT_TRUE(VisionIndexService::shared().writeIndexJSON(
      results, folder,
      QDir(indexFolder)
          .filePath(VisionIndexFolder::fileName(VisionIndexFolder::kIndexPrefix, "0101000000", visionIndexKey(folder)))));
}

}  // namespace TestSupport

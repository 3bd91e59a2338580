/*
 * Carries a folder's tag summary between memory and disk. saveSummary serializes the data and
 * writes one file; findLatestSummary walks the candidate paths in the order VisionIndexFolder
 * returns them and parses each until one belongs to the folder. Both work on the calling thread,
 * so findLatestSummaryAsync offers the same search on a pool of its own.
 */
#include "analysis/vision/VisionSummaryService.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionJson.h"
#include "analysis/vision/VisionSummary.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

VisionSummaryService& VisionSummaryService::shared() {
  // Allocated once and never deleted, so queued work that captured the pointer can still use it
  // while the program exits.
  static VisionSummaryService* service = new VisionSummaryService;
  return *service;
}

bool VisionSummaryService::saveSummary(const std::vector<VisionTagSummary>& tagSummaries,
                                       const QMap<QString, QStringList>& imageTags, const QString& folderPath,
                                       const QString& outputPath) {
  const QByteArray bytes = VisionJson::serialize(
      VisionSummaryFile::summaryObject(tagSummaries, imageTags, folderPath, QDateTime::currentDateTimeUtc()));
  QString error;
  if (!VisionJson::writeAtomically(outputPath, bytes, &error)) {
    Log::line(QStringLiteral("VISION_SUMMARY - 保存摘要失败: ") + error);
    return false;
  }
  return true;
}

std::optional<VisionSummaryFileData> VisionSummaryService::findLatestSummary(const QString& folderPath,
                                                                             const QStringList& fileNames) {
  const QSet<QString> names(fileNames.begin(), fileNames.end());
  const QStringList candidates = VisionIndexFolder::candidateFiles(
      VisionIndexFolder::indexFolderPath(folderPath), VisionIndexFolder::kSummaryPrefix, visionIndexKey(folderPath));
  for (const QString& path : candidates) {
    auto summary = parseSummary(path);
    // A file that cannot be read or decoded, or that belongs to another folder, only moves the
    // search on to the next candidate.
    if (summary && VisionIndexFolder::belongsToFolder(summary->sourceFolderPath, summary->imageTags.keys(), folderPath, names))
      return summary;
  }
  return std::nullopt;
}

std::optional<VisionSummaryFileData> VisionSummaryService::parseSummary(const QString& path) {
  Blocking::assertAllowed("VisionSummaryService::parseSummary");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return VisionSummaryFile::decode(file.readAll(), path);
}

void VisionSummaryService::findLatestSummaryAsync(const QString& folderPath, const QObject* context,
                                                  std::function<void(std::optional<VisionSummaryFileData>)> done) {
  static QThreadPool* lane = WorkerPools::newSerialPool("VisionSummaries", WorkerPools::Queued::drop);
  // The search gets no file names here, so a summary that stores no folder path is checked against
  // an empty set of names.
  Background::run(lane, context, [this, folderPath] { return findLatestSummary(folderPath); }, std::move(done));
}

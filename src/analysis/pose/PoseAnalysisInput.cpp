/*
 * Loads a picture, upright and bounded in size, for the detectors, and logs which step failed.
 */
#include "analysis/pose/PoseAnalysisInput.h"

#include <QFileInfo>

#include "platform/ImageSource.h"
#include "platform/Log.h"

namespace {
constexpr int kAnalysisSide = 2048;
}

QImage loadUprightForAnalysis(const QString& imagePath, const QString& logPrefix, const std::atomic<bool>* cancel) {
  const QString name = QFileInfo(imagePath).fileName();
  ImageSource source(imagePath);
  if (!source.isValid()) {
    Log::line(logPrefix + QStringLiteral("无法加载图像: ") + name);
    return {};
  }
  source.setCancelFlag(cancel);
  const QImage image = source.thumbnail(kAnalysisSide, /*applyOrientation=*/true);
  // A null image after cancelling is expected and not logged as a failure. The pointer may be
  // null, so it is tested before being read.
  if (image.isNull() && !(cancel && cancel->load())) Log::line(logPrefix + QStringLiteral("CGImage 创建失败: ") + name);
  return image;
}

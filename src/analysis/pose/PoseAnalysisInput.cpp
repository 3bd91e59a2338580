#include "analysis/pose/PoseAnalysisInput.h"

#include <QFileInfo>

#include "platform/ImageSource.h"
#include "platform/Log.h"

namespace {
constexpr int kAnalysisSide = 2048;
}

QImage loadUprightForAnalysis(const QString& imagePath, const QString& logPrefix) {
  const QString name = QFileInfo(imagePath).fileName();
  ImageSource source(imagePath);
  if (!source.isValid()) {
    Log::line(logPrefix + QStringLiteral("无法加载图像: ") + name);
    return {};
  }
  const QImage image = source.thumbnail(kAnalysisSide, /*applyOrientation=*/true);
  if (image.isNull()) Log::line(logPrefix + QStringLiteral("CGImage 创建失败: ") + name);
  return image;
}

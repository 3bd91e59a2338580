#pragma once
// What the pose and face analyses start from: the picture and the detectors.
#include <QImage>
#include <QString>
#include <atomic>

// The picture the pose and face analyses look at: the file's first image with
// its EXIF orientation applied, at most 2048 pixels on its long side (more
// than the detectors use; JPEGs decode scaled down to it directly).
// On failure it logs `logPrefix` + "无法加载图像: " or "CGImage 创建失败: "
// + the file name and gives a null image. Once `*cancel` turns true the
// decode stops and gives a null image, logging nothing.
QImage loadUprightForAnalysis(const QString& imagePath, const QString& logPrefix,
                              const std::atomic<bool>* cancel = nullptr);

// The detector call of a shared vision service (`detect(const QImage&)`), with
// `missingText` as its error when the service's models are not installed.
template <class Service>
auto installedDetector(Service& (*shared)(), const QString& missingText) {
  return [shared, missingText](const QImage& upright, QString* error) {
    auto& service = shared();
    if (!service.isAvailable()) {
      *error = missingText;
      return decltype(service.detect(upright)){};
    }
    return service.detect(upright);
  };
}

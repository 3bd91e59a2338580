/*
 * Locates the model files and turns pictures into the RGB matrices the detectors read. A file goes
 * through loadUpright() to an upright QImage, then toRgbMat() flattens, shrinks and converts it,
 * with limitSize() doing the shrinking.
 */
#include "platform/vision/VisionSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QSet>
#include <opencv2/imgproc.hpp>

#include "platform/Blocking.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"

namespace vision::detail {

QString defaultModelDirectory() {
  Blocking::assertAllowed("vision::defaultModelDirectory");
  const QByteArray env = qgetenv("QEL_VISION_MODELS");
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
#ifdef QEL_VISION_MODEL_DIR
  if (QFileInfo(QStringLiteral(QEL_VISION_MODEL_DIR)).isDir()) return QStringLiteral(QEL_VISION_MODEL_DIR);
#endif
  // applicationDirPath() needs an application object; without one the path is left relative to the
  // working directory.
  if (QCoreApplication::instance())
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("models/vision"));
  return QStringLiteral("models/vision");
}

bool checkModelFile(const QString& component, const QString& path) {
  Blocking::assertAllowed("vision: a model file checked");
  const QFileInfo info(path);
  if (info.isFile() && info.isReadable() && info.size() > 0) return true;
  // Shared by all callers, so a path is logged once per run, while the answer is still false each
  // time.
  static QMutex mutex;
  static QSet<QString> told;
  QMutexLocker lock(&mutex);
  if (!told.contains(path)) {
    told.insert(path);
    Log::line(component + QStringLiteral(" - ⚠️ 模型文件缺失: ") + path +
              QStringLiteral(" (scripts/setup.sh 安装)，该识别不返回结果"));
  }
  return false;
}

LoadedImage loadUpright(const QString& path, int maxSide, QString* error) {
  return loadUpright(path, [maxSide](QSize) { return maxSide; }, error);
}

LoadedImage loadUpright(const QString& path, const std::function<int(QSize)>& maxSideFor, QString* error) {
  LoadedImage out;
  ImageSource source(path);
  // The limit is chosen from the size after rotation, so a portrait photo stored sideways is
  // judged as portrait.
  out.image = source.thumbnail(maxSideFor(source.properties().orientedSize()), /*applyOrientation=*/true);
  if (out.image.isNull()) {
    if (error) *error = source.errorString().isEmpty() ? QStringLiteral("cannot read image") : source.errorString();
    return out;
  }
  const auto& props = source.properties();
  out.cameraMetadata = !props.make.trimmed().isEmpty() || !props.model.trimmed().isEmpty();
  if (error) error->clear();
  return out;
}

cv::Mat toRgbMat(const QImage& image, int maxSide) {
  if (image.isNull()) return {};
  QImage src = image;
  if (src.hasAlphaChannel()) {
    // Transparent parts count as white paper, the way screenshots and
    // drawings are seen.
    QImage flat(src.size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and drawImage() blends over what is there, so the white
    // must come first.
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, src);
    p.end();
    src = flat;
  }
  // Scale first on the pixels as they are (cheap for 24 MP photos), then
  // convert the small result.
  int cvType = -1, code = -1;
  switch (src.format()) {
    case QImage::Format_RGB32: cvType = CV_8UC4; code = cv::COLOR_BGRA2RGB; break;  // little-endian BGRA bytes
    case QImage::Format_RGB888: cvType = CV_8UC3; break;
    case QImage::Format_BGR888: cvType = CV_8UC3; code = cv::COLOR_BGR2RGB; break;
    case QImage::Format_Grayscale8: cvType = CV_8UC1; code = cv::COLOR_GRAY2RGB; break;
    default:
      src = src.convertToFormat(QImage::Format_RGB888);
      cvType = CV_8UC3;
  }
  // The matrix borrows the pixels of `src`, which must live until the conversion below. The row
  // stride is passed because QImage pads rows to 4 bytes: 5 RGB888 pixels take 15 bytes in a row
  // of 16.
  cv::Mat view(src.height(), src.width(), cvType, const_cast<uchar*>(src.constBits()), size_t(src.bytesPerLine()));
  cv::Mat small = maxSide > 0 ? limitSize(view, maxSide) : view;
  cv::Mat out;
  // Either way `out` owns its pixels. Without the clone, an RGB888 picture that needed no scaling
  // would still point into `src`, gone on return.
  if (code >= 0) cv::cvtColor(small, out, code);
  else out = small.clone();
  return out;
}

// A picture that already fits comes back sharing its pixels, not copied. `maxSide` must be above
// 0, or the halving loop would not end.
cv::Mat limitSize(const cv::Mat& rgb, int maxSide) {
  int side = std::max(rgb.cols, rgb.rows);
  if (side <= maxSide || side == 0) return rgb;
  // Halve with a Gaussian pyramid while that stays above the target (much
  // cheaper than one large area filter on a 24 MP picture), then area-filter.
  cv::Mat src = rgb;
  // For 6000x4000 and a limit of 2048, one halving gives 3000x2000; the next would give 1500,
  // below the limit, so the area filter finishes at 2048x1365.
  while (side / 2 >= maxSide) {
    cv::Mat half;
    cv::pyrDown(src, half);
    src = half;
    side = std::max(src.cols, src.rows);
  }
  if (side <= maxSide) return src;
  const double s = double(maxSide) / side;
  cv::Mat out;
  cv::resize(src, out, cv::Size(std::max(1, int(std::lround(src.cols * s))), std::max(1, int(std::lround(src.rows * s)))), 0, 0,
             cv::INTER_AREA);
  return out;
}

}  // namespace vision::detail

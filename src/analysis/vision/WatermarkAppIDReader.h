#pragma once
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/vision/WatermarkMosaics.h"

// Reads the App IDs that a platform prints as a text watermark near the
// bottom-right corner of its pictures: cuts that strip out of each picture,
// recognises its text through the vision layer, and hands texts and strips to
// the watermark text file and mosaics in the `_index` folder.

// Where a platform's watermark lies, as fractions of the upright picture's
// width and height measured from its top-left corner.
struct WatermarkRegion {
  QRectF rect;
  QString platform;
};

// What was cut out of one file.
struct WatermarkRecognitionResult {
  QString fileName;
  QString filePath;
  QImage watermarkImage;    // null when nothing could be cut
  WatermarkRegion region;   // zero rect when the file or its size cannot be read
  bool success = false;     // exactly when watermarkImage is present
  QStringList recognizedTexts;  // left empty: a reading keeps texts in its own map
};

class WatermarkAppIDReader {
 public:
  virtual ~WatermarkAppIDReader() = default;
  virtual QString platform() const = 0;
  virtual WatermarkRegion watermarkRegion() const = 0;
  virtual WatermarkRecognitionResult extractWatermark(const QString& filePath) const = 0;
};

// "XHS": the rightmost 30 % of the width, the bottom 8 % of the height.
class WatermarkAppIDReaderXHS : public WatermarkAppIDReader {
 public:
  QString platform() const override { return QStringLiteral("XHS"); }
  WatermarkRegion watermarkRegion() const override;
  // Cut from the upright picture (the orientation tag applied).
  WatermarkRecognitionResult extractWatermark(const QString& filePath) const override;
  // The strip of a W × H picture in pixels, each product truncated; empty
  // when either side would be under one pixel. 4000 × 3000 → (2800, 2760, 1200, 240).
  static QRect stripRect(int width, int height);
};

class WatermarkAppIDReaderService {
 public:
  static WatermarkAppIDReaderService& shared();
  WatermarkAppIDReaderService();

  QMap<QString, std::shared_ptr<WatermarkAppIDReader>> readers;

  using Completion = std::function<void(const QStringList& mosaics)>;
  // Recognised text lines of a strip; the vision layer's unless replaced.
  using TextRecognizer = std::function<QStringList(const QImage& strip)>;
  void setTextRecognizer(TextRecognizer recognizer);

  // Starts a reading of `fileNames` (plain names inside `folderPath`; other
  // names are passed over) and returns once every file is queued for the
  // reader lane (four at a time); call it off the GUI thread (it makes the
  // `_index` folder). Files not started when the quit comes are not read,
  // and nothing is written for a reading cut short there.
  // Progress (the files read of all, then the mosaic stage's own, starting
  // again from none) and the one completion come on the GUI thread: the mosaics
  // written, or empty when cancelled, failed or nothing was cut. The mosaics
  // hold the strips in the order of `fileNames`, whichever worker finished
  // first. With a context object, callbacks are dropped once it is destroyed.
  void readWatermarks(const std::shared_ptr<WatermarkAppIDReaderTask>& task, Completion completion,
                      const std::optional<QString>& platform, const QString& folderPath, const QStringList& fileNames,
                      Background::Progress progress, const QObject* context = nullptr);

  // The `_index` folder beside `folderPath`, made when missing.
  static std::optional<QString> createIndexDirectory(const QString& folderPath);

  // Blocking; the lines in recognition order, unfiltered.
  QStringList recognizeWatermarkText(const QImage& strip) const;

  static constexpr int kWorkers = 4;

 private:
  // Replaced while workers may still be inside the previous one: each call
  // holds the one it started with.
  mutable QMutex m_recognizerLock;
  std::shared_ptr<const TextRecognizer> m_recognizer;
};

#pragma once
#include <QImage>
#include <QSize>
#include <QStringList>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/vision/VisionTypes.h"

namespace cv {
class Mat;
}

namespace vision {

// Text recognition: Chinese and English lines (tesseract, LSTM engine,
// "chi_sim+eng"), one observation per line with its confidence and box.
// Small strips such as watermarks are enlarged before recognition. Each
// picture is read with a local threshold (pages, screens, text on coloured
// panels and in uneven light), with the global threshold of the tesseract
// command line when that finds few lines (captions and signs in photos), and
// its bottom-right corner once more, contrast-stretched and enlarged, for
// watermark IDs: rows of light marks read with their ground cleared and
// light text, then dark, then both at half that size, until one reading
// gives a word; lines read twice keep the more confident reading. Lines
// taller than the engine reads well are read again smaller. In a photo,
// boards (signs, notices, also seen at an angle) are rectified and read
// alone, and caption rows of light or dark letters are read with their
// ground cleared. Lines on a textured ground (fur, foliage) must read as
// words and show the gaps between signs that writing has.
//
// Thread-safe: each request borrows its own engine from a pool, so several
// workers recognise at once; the language data is loaded once per engine, the
// English dictionary (for words run together) once for all of them, when a
// request first needs them; they stay until the model store lets them go
// (ModelStore.h).
class TextRecognizer {
 public:
  static TextRecognizer& shared();

  // `tessdataDir` empty: the system's language data.
  explicit TextRecognizer(const QString& tessdataDir = QString(),
                          const QString& languages = QStringLiteral("chi_sim+eng"));
  ~TextRecognizer();
  TextRecognizer(const TextRecognizer&) = delete;
  TextRecognizer& operator=(const TextRecognizer&) = delete;

  // False when the language data cannot be loaded (logged once).
  bool isAvailable() const;

  // Loads the language data into one more engine when fewer than `engines`
  // exist, so that the requests of that many workers find theirs ready; a
  // batch's workers call it before their first picture. Whether one was made.
  bool prepareEngine(int engines) const;

  // `image` is taken as upright. A null image gives no observations. Once
  // `*cancel` turns true the engine stops within its current pass and the
  // request gives no observations (nullptr: never).
  std::vector<TextObservation> recognize(const QImage& image, const std::atomic<bool>* cancel = nullptr) const;
  // The file's upright picture. On an unreadable file: no observations and
  // `error` (when given) says why.
  std::vector<TextObservation> recognize(const QString& filePath, QString* error = nullptr) const;
  // 8-bit RGB pixels (used by the other vision services).
  std::vector<TextObservation> recognizeRgb(const cv::Mat& rgb, const std::atomic<bool>* cancel = nullptr) const;

  // Joins what the engine spaces out between Chinese characters and trims.
  static QString cleanLine(const QString& text);
  // One line from its words: one blank between words, none next to Chinese.
  static QString joinWords(const QStringList& words);
  // The long side a picture of `pixelSize` is read at: 3072, or more for a
  // panorama strip, whose letters would otherwise shrink to a few pixels.
  // Callers that prepare the picture themselves scale it to this.
  static int textSide(QSize pixelSize);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace vision

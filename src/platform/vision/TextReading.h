#pragma once
// The text recogniser's reading steps, shared by its source files
// (TextRecognizer.cpp: the engine, the whole picture and the watermark
// corner; TextPasses.cpp: tall lines, boards and caption rows). Not for use
// elsewhere.
#include <tesseract/publictypes.h>

#include <QString>
#include <atomic>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

namespace vision::text {

// Lines the engine is less sure of than this are mostly texture read as
// letters (brick walls, foliage, fabric).
inline constexpr float kMinLineConfidence = 0.45f;

// The English dictionary that words run together are cut with.
class Dictionary;

// One line as read, in the pixels of the picture given to the engine.
struct Line {
  QString text;
  float confidence = 0;
  cv::Rect box;
  // Read from a copy where the ground around it was cleared or the board it
  // stands on rectified: the texture test of the whole picture's lines does
  // not apply.
  bool isolated = false;
};

enum class Threshold { global = 0, local = 2 };  // Otsu (the command line's) / Sauvola

// What one request reads with: its engine, the dictionary words run together
// are cut with (null: none), and its cancel flag (null: never), which every
// pass stops on, within the pass through the engine's monitor.
struct Reader {
  tesseract::TessBaseAPI& api;
  Dictionary* english = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// Reads `img` (8-bit, 1 or 3 channels): its lines at least `minConfidence`
// sure.
std::vector<Line> readLines(const Reader& reader, const cv::Mat& img, Threshold threshold, tesseract::PageSegMode mode,
                            float minConfidence);
// Two readings of the same line.
bool sameLine(const cv::Rect& a, const cv::Rect& b);
// Adds `more` to `lines`: a line read twice keeps the more confident reading.
void mergeLines(std::vector<Line>& lines, std::vector<Line> more);
int wordCharacters(const QString& s);
// A run of four letters or digits, or two Chinese characters.
bool looksLikeWords(const QString& s);
// The bottom-right strip where watermark IDs stand.
cv::Rect cornerOf(const cv::Mat& rgb);

// Passes over a photo (TextPasses.cpp), each adding to or replacing `lines`:
// lines too tall to read well, read again smaller;
void rereadTallLines(const Reader& reader, const cv::Mat& rgb, std::vector<Line>& lines);
// boards (signs, notices), seen at an angle or not, rectified and read alone;
void readBoards(const Reader& reader, const cv::Mat& rgb, std::vector<Line>& lines);
// caption rows of light or dark letters, read with their ground cleared.
void readCaptionRows(const Reader& reader, const cv::Mat& rgb, std::vector<Line>& lines);
// The rows of thin light or dark marks in `rgb` that read as words, each
// boxed by its row; rows that `skip` (when given) names are not read.
std::vector<Line> readMarkRows(const Reader& reader, const cv::Mat& rgb, bool light,
                               const std::function<bool(const cv::Rect&)>& skip);

}  // namespace vision::text

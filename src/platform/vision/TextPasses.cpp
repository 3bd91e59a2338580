#include <tesseract/baseapi.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "platform/vision/TextReading.h"
#include "platform/vision/TextRegions.h"

namespace vision::text {

namespace {
// The recogniser reads letters much taller than about 40 pixels badly, the
// Chinese ones worst (关 as 天, 门 as |) and English words run together:
// lines taller than kTallLine are read again from a copy scaled to bring
// them to kReadLineHeight.
constexpr int kTallLine = 90;
constexpr double kReadLineHeight = 40;
constexpr float kRereadTolerance = 0.02f;
// Boards (signs, notices) are rectified to this height, with a band of
// kBoardHeader of it above for a header in another colour, and read alone.
constexpr int kMaxBoards = 2;
constexpr double kBoardHeight = 240, kBoardHeader = 0.35;
// Caption rows (thin marks of one polarity in a row) are found on a copy at
// most kCaptionSide long (captions are large; the search costs 35-55 ms a
// megapixel and polarity); each is read alone with its ground cleared, at
// kCaptionRowHeight.
constexpr int kCaptionSide = 1024, kMaxCaptionRows = 3;
constexpr double kCaptionRowHeight = 36;
// A line read from a board counts when it is this sure and reads as words;
// a caption row, cleared of its ground, somewhat less sure.
constexpr float kMinRegionConfidence = 0.75f, kMinCaptionConfidence = 0.7f;

cv::Rect scaledRect(const cv::Rect& r, double f) {
  return cv::Rect(int(std::floor(r.x * f)), int(std::floor(r.y * f)), int(std::ceil(r.width * f)), int(std::ceil(r.height * f)));
}

bool readsAsWords(const Line& l, float minConfidence) { return l.confidence >= minConfidence && looksLikeWords(l.text); }

}  // namespace

// Lines taller than kTallLine are read again at about kReadLineHeight. The
// tall reading's confidence says little (关 read as 天 scores as high as the
// right letter does at the good size), so the reading at the good size
// replaces it unless it is clearly less sure.
void rereadTallLines(const Reader& reader, const cv::Mat& work, std::vector<Line>& lines) {
  std::vector<int> heights;
  for (const Line& l : lines)
    if (l.box.height > kTallLine) heights.push_back(l.box.height);
  if (heights.empty()) return;
  std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
  const double f = std::clamp(kReadLineHeight / heights[heights.size() / 2], 0.1, 0.7);
  cv::Mat small;
  cv::resize(work, small, cv::Size(), f, f, cv::INTER_AREA);
  for (Line& again : readLines(reader, small, Threshold::local, tesseract::PSM_AUTO, kMinLineConfidence)) {
    again.box = scaledRect(again.box, 1 / f) & cv::Rect(0, 0, work.cols, work.rows);
    for (Line& l : lines)
      if (l.box.height > kTallLine && sameLine(l.box, again.box)) {
        if (again.confidence >= l.confidence - kRereadTolerance) l = again;
        break;
      }
  }
}

// Boards (signs, notices) seen at an angle, each rectified and read alone.
// A board that gives a confident line of words replaces what the
// whole-picture reading made of it, except confident lines of words that no
// line of the board covers.
void readBoards(const Reader& reader, const cv::Mat& work, std::vector<Line>& lines) {
  cv::Mat grey;
  cv::cvtColor(work, grey, cv::COLOR_RGB2GRAY);
  for (const detail::Quad& q : detail::findBoards(grey, kMaxBoards)) {
    if (reader.cancelled()) return;
    const double h = std::max(cv::norm(q[3] - q[0]), cv::norm(q[2] - q[1]));
    const double w = std::max(cv::norm(q[1] - q[0]), cv::norm(q[2] - q[3])) * kBoardHeight / h;
    const float top = float(kBoardHeight * kBoardHeader), right = float(w), bottom = float(top + kBoardHeight);
    const std::vector<cv::Point2f> from(q.begin(), q.end()), to = {{0, top}, {right, top}, {right, bottom}, {0, bottom}};
    const cv::Mat m = cv::getPerspectiveTransform(from, to);
    cv::Mat flat;
    cv::warpPerspective(work, flat, m, cv::Size(int(std::ceil(right)), int(std::ceil(bottom))), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // A board whose letters the local threshold finds is read with the
    // global one too: a header on a coloured band is found by one or the
    // other depending on its colours. Windows, tiles and panels give nothing.
    std::vector<Line> got = readLines(reader, flat, Threshold::local, tesseract::PSM_AUTO, kMinLineConfidence);
    if (std::none_of(got.begin(), got.end(), [](const Line& l) { return looksLikeWords(l.text); })) continue;
    mergeLines(got, readLines(reader, flat, Threshold::global, tesseract::PSM_AUTO, kMinLineConfidence));
    if (std::none_of(got.begin(), got.end(), [](const Line& l) { return readsAsWords(l, kMinRegionConfidence); })) continue;
    const cv::Mat back = m.inv();
    auto toWork = [&](const std::vector<cv::Point2f>& pts) {
      std::vector<cv::Point2f> mapped;
      cv::perspectiveTransform(pts, mapped, back);
      return mapped;
    };
    for (Line& l : got) {
      l.isolated = true;
      const cv::Rect b = l.box;
      const auto corners = toWork({cv::Point2f(float(b.x), float(b.y)), cv::Point2f(float(b.x + b.width), float(b.y)),
                                   cv::Point2f(float(b.x + b.width), float(b.y + b.height)), cv::Point2f(float(b.x), float(b.y + b.height))});
      l.box = cv::boundingRect(corners) & cv::Rect(0, 0, work.cols, work.rows);
    }
    const auto region = toWork({{0, 0}, {right, 0}, {right, bottom}, {0, bottom}});
    std::erase_if(lines, [&](const Line& l) {
      const cv::Point2f centre(l.box.x + l.box.width / 2.f, l.box.y + l.box.height / 2.f);
      if (cv::pointPolygonTest(region, centre, false) < 0) return false;
      const bool covered = std::any_of(got.begin(), got.end(), [&](const Line& g) { return sameLine(g.box, l.box); });
      return covered || !readsAsWords(l, 0.85f);
    });
    mergeLines(lines, std::move(got));
  }
}

// Rows of thin marks of one polarity in `rgb`, each read alone from a copy
// where everything but the marks is cleared, scaled to kCaptionRowHeight:
// the surest reading of each row that reads as words, boxed by the row.
// `skip` tells rows not to read.
std::vector<Line> readMarkRows(const Reader& reader, const cv::Mat& rgb, bool light,
                               const std::function<bool(const cv::Rect&)>& skip) {
  std::vector<Line> out;
  const detail::MarkRows found = detail::findMarkRows(rgb, light, kMaxCaptionRows);
  for (const detail::MarkRow& row : found.rows) {
    if (reader.cancelled()) break;
    if (skip && skip(row.box)) continue;
    // A margin of a letter at either end keeps a sign the row's test left
    // out (an @, a bracket) whole.
    const int mx = std::max(4, row.markHeight), my = std::max(4, row.markHeight / 2);
    const cv::Rect crop = cv::Rect(row.box.x - mx, row.box.y - my, row.box.width + 2 * mx, row.box.height + 2 * my) & cv::Rect(0, 0, rgb.cols, rgb.rows);
    const double s = std::clamp(kCaptionRowHeight / std::max(double(row.box.height), 1.4 * row.markHeight), 0.2, 3.0);
    cv::Mat img;
    cv::resize(found.ink(crop), img, cv::Size(), s, s, s < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    auto got = readLines(reader, img, Threshold::global, tesseract::PSM_SINGLE_LINE, kMinCaptionConfidence);
    std::erase_if(got, [](const Line& l) { return !looksLikeWords(l.text); });
    if (got.empty()) continue;
    Line best = got.front();
    for (const Line& g : got)
      if (g.confidence > best.confidence) best = g;
    best.box = row.box;
    best.isolated = true;
    out.push_back(std::move(best));
  }
  return out;
}

// Caption rows over a photo, found on a copy at most kCaptionSide long. A
// row that reads as words replaces the whole-picture readings that lie
// mostly on it and are less sure or hold fewer letters (a part of it).
void readCaptionRows(const Reader& reader, const cv::Mat& work, std::vector<Line>& lines) {
  const double f = std::min(1.0, double(kCaptionSide) / std::max(work.cols, work.rows));
  cv::Mat small;
  if (f < 1) cv::resize(work, small, cv::Size(), f, f, cv::INTER_AREA);
  else small = work;
  const cv::Rect all(0, 0, work.cols, work.rows);
  for (const bool light : {true, false}) {
    const auto skip = [&](const cv::Rect& r) {
      const cv::Rect box = scaledRect(r, 1 / f) & all;
      // The corner where IDs stand has its own reading; a row read whole
      // and surely already is not read again.
      return (box & cornerOf(work)).area() >= box.area() / 2 || std::any_of(lines.begin(), lines.end(), [&](const Line& l) {
               return readsAsWords(l, 0.85f) && sameLine(l.box, box) && (l.box & box).width >= 0.8 * box.width;
             });
    };
    for (Line& caption : readMarkRows(reader, small, light, skip)) {
      caption.box = scaledRect(caption.box, 1 / f) & all;
      const cv::Rect box = caption.box;
      std::erase_if(lines, [&](const Line& l) {
        return (l.box & box).area() >= 0.5 * std::min(l.box.area(), box.area()) &&
               (l.confidence < caption.confidence || wordCharacters(l.text) < wordCharacters(caption.text));
      });
      if (std::none_of(lines.begin(), lines.end(), [&](const Line& l) { return sameLine(l.box, box); })) lines.push_back(std::move(caption));
    }
  }
}

}  // namespace vision::text

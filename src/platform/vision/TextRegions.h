#pragma once
// Where text may stand in a photo, found from its shapes before anything is
// read (internal to the text recogniser; OpenCV only).
#include <array>
#include <opencv2/core.hpp>
#include <vector>

namespace vision::detail {

// A row of letter-sized marks of one polarity: a caption line over a photo.
struct MarkRow {
  cv::Rect box;     // in the pixels of the picture given
  int marks = 0;    // letter-sized marks in it
  int markHeight = 0;  // their median height
};

// Caption rows of light (white) or dark ink, and the picture prepared for
// reading them: dark ink on white, everything that is not a thin mark
// (sky, leaves, shadows: broad or large shapes) turned to ground.
struct MarkRows {
  std::vector<MarkRow> rows;  // most marks first, at most `maxRows`
  cv::Mat ink;                // 8-bit grey, same size as the picture
};
MarkRows findMarkRows(const cv::Mat& rgb, bool light, int maxRows);

// Four-cornered outlines (signs, boards, labels), possibly seen at an angle,
// largest first, none inside another: corners top-left, top-right,
// bottom-right, bottom-left, in the pixels of the picture given.
using Quad = std::array<cv::Point2f, 4>;
std::vector<Quad> findBoards(const cv::Mat& grey, int maxBoards);

}  // namespace vision::detail

#include "platform/vision/TextRegions.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace vision::detail {

namespace {
// Light ink is near white in every channel (a light but coloured ground,
// grass or sky, is not), dark ink dark in every channel.
constexpr int kLightInk = 230, kDarkInk = 60;
// A letter is at least this high, and its strokes are thin: the widest
// point of a mark is at most this share of its height (leaves, clouds,
// shadows are broad).
constexpr int kMinMarkHeight = 10;
constexpr double kMaxStrokeShare = 0.22;
// The share of a row's marks whose foot lies within kLineTolerance of their
// height of the row's (captions: 0.73-1; texture: mostly under 0.7).
constexpr double kLineTolerance = 0.2, kMinLined = 0.7;

int find(std::vector<int>& parent, int i) {
  while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
  return i;
}

double angleAt(cv::Point2f a, cv::Point2f b, cv::Point2f c) {
  const cv::Point2f u = a - b, v = c - b;
  return std::acos(std::clamp(u.dot(v) / (cv::norm(u) * cv::norm(v) + 1e-9), -1.0, 1.0)) * 180 / CV_PI;
}

bool inside(const Quad& q, cv::Point2f p) {
  const std::vector<cv::Point2f> poly(q.begin(), q.end());
  return cv::pointPolygonTest(poly, p, false) >= 0;
}
}  // namespace

MarkRows findMarkRows(const cv::Mat& rgb, bool light, int maxRows) {
  MarkRows out;
  std::vector<cv::Mat> ch;
  cv::split(rgb, ch);
  cv::Mat ink;
  if (light) {
    cv::Mat m = cv::min(cv::min(ch[0], ch[1]), ch[2]);
    cv::threshold(m, ink, kLightInk - 1, 255, cv::THRESH_BINARY);
    out.ink = 255 - m;
  } else {
    cv::Mat m = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    cv::threshold(m, ink, kDarkInk, 255, cv::THRESH_BINARY_INV);
    out.ink = m;
  }
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  // The widest point of each mark: its largest distance to the ground.
  cv::Mat dist;
  cv::distanceTransform(ink, dist, cv::DIST_L2, 3);
  std::vector<float> widest(size_t(n), 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    const float* d = dist.ptr<float>(y);
    for (int x = 0; x < labels.cols; ++x)
      if (l[x] && d[x] > widest[size_t(l[x])]) widest[size_t(l[x])] = d[x];
  }
  // Thin marks stay ink (strokes, dots, accents); broad or large shapes are
  // ground. Letter-sized thin marks are the ones rows are made of.
  std::vector<uchar> keep(size_t(n), 0);
  std::vector<int> letters;
  for (int i = 1; i < n; ++i) {
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    // Dots and accents are as wide as they are high.
    const bool thin = widest[size_t(i)] <= std::max(2.0, h < kMinMarkHeight ? 0.5 * h + 1 : kMaxStrokeShare * h);
    keep[size_t(i)] = thin && h <= rgb.rows / 4 && w <= rgb.cols / 4;
    if (keep[size_t(i)] && h >= kMinMarkHeight && w <= 4 * h && stats.at<int>(i, cv::CC_STAT_AREA) >= 12) letters.push_back(i);
  }
  cv::Mat far(ink.size(), CV_8U, cv::Scalar(255));
  for (int y = 0; y < labels.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    uchar* f = far.ptr(y);
    for (int x = 0; x < labels.cols; ++x)
      if (l[x] && keep[size_t(l[x])]) f[x] = 0;
  }
  // What lies more than two pixels from a kept mark is ground.
  cv::erode(far, far, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
  out.ink.setTo(255, far);

  // Rows: marks side by side that overlap vertically, of like heights and
  // at most a letter or so apart.
  auto rect = [&](int i) {
    return cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), stats.at<int>(i, cv::CC_STAT_WIDTH),
                    stats.at<int>(i, cv::CC_STAT_HEIGHT));
  };
  std::sort(letters.begin(), letters.end(), [&](int a, int b) { return rect(a).x < rect(b).x; });
  std::vector<int> parent(letters.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (size_t i = 0; i < letters.size(); ++i) {
    const cv::Rect a = rect(letters[i]);
    for (size_t j = i + 1; j < letters.size(); ++j) {
      const cv::Rect b = rect(letters[j]);
      const int hi = std::max(a.height, b.height), lo = std::min(a.height, b.height);
      if (b.x - (a.x + a.width) > 1.2 * hi) break;
      const int overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
      if (overlap < 0.5 * lo || hi > 2.5 * lo) continue;
      parent[size_t(find(parent, int(i)))] = find(parent, int(j));
    }
  }
  std::vector<std::vector<int>> groups(letters.size());
  for (size_t i = 0; i < letters.size(); ++i) groups[size_t(find(parent, int(i)))].push_back(letters[i]);
  for (const auto& g : groups) {
    if (g.size() < 4) continue;
    cv::Rect box = rect(g[0]);
    std::vector<int> heights;
    for (int i : g) {
      box |= rect(i);
      heights.push_back(rect(i).height);
    }
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    const int median = heights[heights.size() / 2];
    // A line of writing is long, no taller than its tallest letters and an
    // accent or descender, and most of its marks stand on one line
    // (scattered strokes of texture: taller, and ragged at the foot).
    if (box.width < 3 * median || box.height > 2.2 * median) continue;
    std::vector<int> feet;
    for (int i : g) feet.push_back(rect(i).y + rect(i).height);
    std::nth_element(feet.begin(), feet.begin() + long(feet.size() / 2), feet.end());
    const int foot = feet[feet.size() / 2];
    const auto lined = std::count_if(feet.begin(), feet.end(), [&](int y) { return std::abs(y - foot) <= kLineTolerance * median; });
    if (double(lined) < kMinLined * double(g.size())) continue;
    out.rows.push_back({box, int(g.size()), median});
  }
  std::sort(out.rows.begin(), out.rows.end(), [](const MarkRow& a, const MarkRow& b) { return a.marks > b.marks; });
  if (int(out.rows.size()) > maxRows) out.rows.resize(size_t(maxRows));
  return out;
}

std::vector<Quad> findBoards(const cv::Mat& grey, int maxBoards) {
  // Outlines are found on a small copy: a board holding readable text is
  // large, and its edges survive.
  const double f = std::min(1.0, 800.0 / std::max(grey.cols, grey.rows));
  cv::Mat small;
  if (f < 1) cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
  else small = grey;
  cv::Mat edges;
  cv::Canny(small, edges, 60, 160);
  cv::dilate(edges, edges, cv::Mat());
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  // A board covers 2 % to a third of the picture; its corners are not
  // sharper than 50 degrees however it is turned.
  const double total = double(small.total()), minArea = 0.02 * total, maxArea = total / 3;
  std::vector<std::pair<double, Quad>> found;
  for (const auto& c : contours) {
    if (std::abs(cv::contourArea(c)) < minArea) continue;
    std::vector<cv::Point> hull, poly;
    cv::convexHull(c, hull);
    cv::approxPolyDP(hull, poly, 0.03 * cv::arcLength(hull, true), true);
    if (poly.size() != 4) continue;
    const double area = cv::contourArea(poly);
    if (area < minArea || area > maxArea) continue;
    std::vector<cv::Point2f> q;
    for (const cv::Point& p : poly) q.emplace_back(float(p.x / f), float(p.y / f));
    bool square = true;
    for (int i = 0; i < 4; ++i) square = square && angleAt(q[size_t((i + 3) % 4)], q[size_t(i)], q[size_t((i + 1) % 4)]) >= 50;
    if (!square) continue;
    // Top two by height, each pair ordered left to right.
    std::sort(q.begin(), q.end(), [](const cv::Point2f& a, const cv::Point2f& b) { return a.y < b.y; });
    if (q[0].x > q[1].x) std::swap(q[0], q[1]);
    if (q[2].x < q[3].x) std::swap(q[2], q[3]);
    found.push_back({area, Quad{q[0], q[1], q[2], q[3]}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Quad> out;
  for (const auto& [area, q] : found) {
    const cv::Point2f centre = (q[0] + q[1] + q[2] + q[3]) * 0.25f;
    if (std::any_of(out.begin(), out.end(), [&](const Quad& o) { return inside(o, centre); })) continue;
    out.push_back(q);
    if (int(out.size()) >= maxBoards) break;
  }
  return out;
}

}  // namespace vision::detail

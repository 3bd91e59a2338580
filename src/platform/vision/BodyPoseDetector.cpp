#include "platform/vision/BodyPoseDetector.h"

#include <QDir>
#include <cmath>
#include <mutex>
#include <optional>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/DnnNet.h"
#include "platform/vision/SceneClassifier.h"
#include "platform/vision/VisionSupport.h"

namespace vision {

namespace {
const QString kPoseComponent = QStringLiteral("BodyPoseDetector");
const QString kModelFile = QStringLiteral("movenet_multipose.onnx");

// The network's long side (it was trained at 256; multiples of 32 only).
constexpr int kInputSide = 256;
constexpr int kPoseShrinkSide = 32;  // the smallest input its strides take
constexpr int kCandidates = 10;
constexpr int kKeypoints = 17;
// A person is reported when the detector is this sure of it and places at
// least kMinJoints of its keypoints.
constexpr float kPersonThreshold = 0.2f;
constexpr int kMinJoints = 4;
constexpr int kDecodeSide = 1024;
// People the object detector saw that are shorter than this part of the
// picture and were not found on the whole picture are looked for again on a
// square crop around them, where they fill the network's input.
constexpr double kSmallPerson = 0.5;
constexpr double kCropMargin = 2.2;
constexpr int kMinCrop = 96;
constexpr int kMaxCrops = 12;
// A person centre this likely, though no person was found there, is a hint
// that people too small for the network are in the picture.
constexpr float kPersonHint = 0.45f;

const std::vector<std::string> kOutputs = {"conv2d_4", "conv2d_5", "conv2d_6", "conv2d_7", "conv2d_8", "conv2d_9"};

struct Person {
  float score = 0;
  BodyPoseDetector::Keypoints kp;
};

// MoveNet MultiPose heads: centre heat [1,1,h,w], box scale [1,2,h,w], box
// offset [1,2,h,w], keypoint heat [1,17,h,w], keypoint regression [1,34,h,w],
// keypoint offset [1,34,h,w]. Locations come out normalised to the padded input.
std::vector<Person> decode(const std::vector<cv::Mat>& o, int inH, int inW, float* bestCentre) {
  const int h = o[0].size[2], w = o[0].size[3], HW = h * w, K = kKeypoints, N = kCandidates;
  const float stride = float(inW) / w;
  auto at = [&](const cv::Mat& m, int c, int y, int x) { return m.ptr<float>()[c * HW + y * w + x]; };
  std::vector<float> ctr(HW), heat(size_t(K) * HW);
  for (int i = 0; i < HW; ++i) ctr[i] = detail::sigmoid(o[0].ptr<float>()[i]);
  for (int i = 0; i < K * HW; ++i) heat[i] = detail::sigmoid(o[3].ptr<float>()[i]);

  // Centres: local maxima of the centre heat (3x3), best N.
  std::vector<std::pair<float, int>> cand;
  cand.reserve(HW);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = ctr[y * w + x];
      float mx = v;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int yy = y + dy, xx = x + dx;
          if (yy >= 0 && yy < h && xx >= 0 && xx < w) mx = std::max(mx, ctr[yy * w + xx]);
        }
      cand.push_back({v >= mx ? v : 0.f, y * w + x});
    }
  const int n = std::min<int>(N, int(cand.size()));
  std::partial_sort(cand.begin(), cand.begin() + n, cand.end(), [](auto& a, auto& b) { return a.first > b.first; });
  if (bestCentre) *bestCentre = n > 0 ? cand[0].first : 0.f;

  struct Inst {
    float cs, y0, x0, y1, x1;
    float ry[kKeypoints], rx[kKeypoints];
  };
  std::vector<Inst> inst(n);
  for (int i = 0; i < n; ++i) {
    Inst& I = inst[i];
    I.cs = cand[i].first;
    const int cy = cand[i].second / w, cx = cand[i].second % w;
    const float bh = std::max(0.f, at(o[1], 0, cy, cx)), bw = std::max(0.f, at(o[1], 1, cy, cx));
    const float by = cy + at(o[2], 0, cy, cx), bx = cx + at(o[2], 1, cy, cx);
    I.y0 = std::clamp(by - bh / 2, 0.f, float(h));
    I.y1 = std::clamp(by + bh / 2, 0.f, float(h));
    I.x0 = std::clamp(bx - bw / 2, 0.f, float(w));
    I.x1 = std::clamp(bx + bw / 2, 0.f, float(w));
    for (int k = 0; k < K; ++k) {
      I.ry[k] = cy + at(o[4], 2 * k, cy, cx);
      I.rx[k] = cx + at(o[4], 2 * k + 1, cy, cx);
    }
  }
  // Keypoint heat weighted by closeness to each person's regressed keypoint,
  // inside the person's box; a keypoint's score is the best over all people
  // at that spot, so one body's joint cannot be claimed by two people.
  const float sig2 = std::min(h, w) * 0.300048828125f;
  std::vector<float> weighted(size_t(n) * K * HW, 0.f), best(size_t(K) * HW, 0.f);
  for (int i = 0; i < n; ++i) {
    const Inst& I = inst[i];
    const int y0 = int(std::ceil(I.y0)), y1 = int(std::ceil(I.y1)), x0 = int(std::ceil(I.x0)), x1 = int(std::ceil(I.x1));
    for (int k = 0; k < K; ++k)
      for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
          const float d2 = (y - I.ry[k]) * (y - I.ry[k]) + (x - I.rx[k]) * (x - I.rx[k]);
          const float v = heat[size_t(k) * HW + y * w + x] * std::exp(-d2 / sig2);
          weighted[(size_t(i) * K + k) * HW + y * w + x] = v;
          float& b = best[size_t(k) * HW + y * w + x];
          b = std::max(b, v);
        }
  }
  std::vector<Person> out;
  for (int i = 0; i < n; ++i) {
    Person p;
    float sum = 0;
    int cnt = 0;
    for (int k = 0; k < K; ++k) {
      const float* m = &weighted[(size_t(i) * K + k) * HW];
      const int at0 = int(std::max_element(m, m + HW) - m), ky = at0 / w, kx = at0 % w;
      const float y = ky + at(o[5], 2 * k, ky, kx), x = kx + at(o[5], 2 * k + 1, ky, kx);
      p.kp.location[k] = QPointF(x * stride / inW, y * stride / inH);
      p.kp.score[k] = best[size_t(k) * HW + at0];
      if (p.kp.score[k] > 0.126953125f) {
        sum += inst[i].cs * p.kp.score[k];
        ++cnt;
      }
    }
    p.score = sum / std::max(cnt, 1);
    out.push_back(p);
  }
  return out;
}

// COCO keypoint index of each directly detected joint.
struct Direct {
  BodyJoint joint;
  int index;
};
constexpr Direct kDirect[] = {
    {BodyJoint::nose, 0},          {BodyJoint::leftEye, 1},       {BodyJoint::rightEye, 2},
    {BodyJoint::leftEar, 3},       {BodyJoint::rightEar, 4},      {BodyJoint::leftShoulder, 5},
    {BodyJoint::rightShoulder, 6}, {BodyJoint::leftElbow, 7},     {BodyJoint::rightElbow, 8},
    {BodyJoint::leftWrist, 9},     {BodyJoint::rightWrist, 10},   {BodyJoint::leftHip, 11},
    {BodyJoint::rightHip, 12},     {BodyJoint::leftKnee, 13},     {BodyJoint::rightKnee, 14},
    {BodyJoint::leftAnkle, 15},    {BodyJoint::rightAnkle, 16},
};
}  // namespace

struct BodyPoseDetector::Private {
  explicit Private(const QString& modelDir)
      : net(kModelFile, detail::dnnLoader(kPoseComponent, QDir(modelDir).filePath(kModelFile), kPoseShrinkSide)) {}
  detail::ModelSlot<detail::DnnNet> net;

  // `boxes` null: the object detector is asked when only small people (or a hint of people) are found.
  std::vector<BodyPoseObservation> detect(const cv::Mat& rgb, const std::vector<QRectF>* boxes);
};

BodyPoseDetector& BodyPoseDetector::shared() {
  static BodyPoseDetector* instance = new BodyPoseDetector(detail::defaultModelDirectory());
  return *instance;
}

BodyPoseDetector::BodyPoseDetector(const QString& modelDirectory) : d(new Private(modelDirectory)) {}
BodyPoseDetector::~BodyPoseDetector() = default;

bool BodyPoseDetector::isAvailable() const { return d->net.get() != nullptr; }

BodyPoseObservation BodyPoseDetector::makeObservation(const Keypoints& kp, float personScore, float threshold) {
  BodyPoseObservation obs;
  obs.confidence = std::clamp(personScore, 0.f, 1.f);
  auto found = [&](int i) { return kp.score[i] >= threshold; };
  auto upright = [](QPointF p) { return QPointF(p.x(), 1.0 - p.y()); };
  for (const auto& j : kDirect)
    if (found(j.index)) obs.joints[j.joint] = {upright(kp.location[j.index]), std::clamp(kp.score[j.index], 0.f, 1.f)};
  auto midpoint = [&](BodyJoint joint, int a, int b) {
    if (!found(a) || !found(b)) return;
    obs.joints[joint] = {upright((kp.location[a] + kp.location[b]) / 2.0), std::min(kp.score[a], kp.score[b])};
  };
  midpoint(BodyJoint::neck, 5, 6);
  midpoint(BodyJoint::root, 11, 12);
  return obs;
}

std::vector<BodyPoseObservation> BodyPoseDetector::detect(const QImage& image) const {
  if (image.isNull()) return {};
  return detectRgb(detail::toRgbMat(image, kDecodeSide));
}

std::vector<BodyPoseObservation> BodyPoseDetector::detect(const QString& filePath, QString* error) const {
  const auto loaded = detail::loadUpright(filePath, kDecodeSide, error);
  if (loaded.image.isNull()) return {};
  return detect(loaded.image);
}

namespace {
// The people MoveNet finds on `rgb`, keypoints normalised to `rgb` (origin top-left).
// `bestCentre` (when given) is the surest person centre, found or not.
std::vector<Person> runNetwork(cv::dnn::Net& net, const cv::Mat& rgb, float* bestCentre = nullptr) {
  // Long side to the network size, short side padded up to a multiple of 32
  // at the bottom/right.
  const float sc = float(kInputSide) / std::max(rgb.cols, rgb.rows);
  const int rw = std::max(1, int(std::lround(rgb.cols * sc))), rh = std::max(1, int(std::lround(rgb.rows * sc)));
  const int inW = (rw + 31) / 32 * 32, inH = (rh + 31) / 32 * 32;
  cv::Mat resized;
  cv::resize(rgb, resized, cv::Size(rw, rh), 0, 0, sc < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::Mat padded(inH, inW, CV_8UC3, cv::Scalar(0, 0, 0));
  resized.copyTo(padded(cv::Rect(0, 0, rw, rh)));
  std::vector<cv::Mat> outs;
  try {
    net.setInput(cv::dnn::blobFromImage(padded, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F));
    outs = detail::forwardOutputs(net, kOutputs);
  } catch (const cv::Exception&) {
    return {};
  }
  if (outs.size() != kOutputs.size()) return {};
  const double fx = double(inW) / rw, fy = double(inH) / rh;  // padded -> picture
  std::vector<Person> people;
  for (Person& p : decode(outs, inH, inW, bestCentre)) {
    if (p.score < kPersonThreshold) continue;
    int found = 0;
    for (int k = 0; k < kKeypoints; ++k) found += p.kp.score[k] >= BodyPoseDetector::kJointThreshold ? 1 : 0;
    if (found < kMinJoints) continue;
    for (auto& l : p.kp.location) l = QPointF(l.x() * fx, l.y() * fy);
    people.push_back(p);
  }
  return people;
}

// The box around a person's found keypoints (normalised, origin top-left).
QRectF keypointBox(const Person& p) {
  double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  for (int k = 0; k < kKeypoints; ++k) {
    if (p.kp.score[k] < BodyPoseDetector::kJointThreshold) continue;
    x0 = std::min(x0, p.kp.location[k].x());
    x1 = std::max(x1, p.kp.location[k].x());
    y0 = std::min(y0, p.kp.location[k].y());
    y1 = std::max(y1, p.kp.location[k].y());
  }
  return x1 > x0 ? QRectF(x0, y0, x1 - x0, y1 - y0) : QRectF();
}

// Intersection over the smaller box, and over the union.
double overlap(const QRectF& a, const QRectF& b) {
  const QRectF i = a.intersected(b);
  const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
  return smaller > 0 ? i.width() * i.height() / smaller : 0;
}
double iou(const QRectF& a, const QRectF& b) {
  const QRectF i = a.intersected(b);
  const double inter = i.width() * i.height();
  const double uni = a.width() * a.height() + b.width() * b.height() - inter;
  return uni > 0 ? inter / uni : 0;
}
}  // namespace

std::vector<BodyPoseObservation> BodyPoseDetector::detectRgb(const cv::Mat& rgb) const { return d->detect(rgb, nullptr); }

std::vector<BodyPoseObservation> BodyPoseDetector::detectRgb(const cv::Mat& rgb, const std::vector<QRectF>& personBoxes) const {
  return d->detect(rgb, &personBoxes);
}

std::vector<BodyPoseObservation> BodyPoseDetector::Private::detect(const cv::Mat& rgb, const std::vector<QRectF>* givenBoxes) {
  if (rgb.empty() || rgb.cols < 8 || rgb.rows < 8) return {};
  const std::shared_ptr<detail::DnnNet> m = net.get();
  if (!m) return {};
  float bestCentre = 0;
  std::vector<Person> people;
  {
    // Given back before the object detector runs: the two networks' buffers
    // are not held at once.
    auto whole = m->acquire();
    if (!whole) return {};
    people = runNetwork(*whole, rgb, &bestCentre);
  }
  std::vector<QRectF> detected;
  if (!givenBoxes) {
    // Only small people, or a hint of people: there may be more, too small
    // for the network's input (a street, a square); the object detector
    // sees them. Pictures with nobody or with someone large skip its cost.
    bool large = false;
    for (const Person& p : people) large = large || keypointBox(p).height() >= kSmallPerson;
    if (!large && (!people.empty() || bestCentre >= kPersonHint) && SceneClassifier::shared().isAvailable())
      detected = SceneClassifier::shared().detectObjects(rgb).people;
  }
  const std::vector<QRectF>& personBoxes = givenBoxes ? *givenBoxes : detected;
  int crops = 0;
  std::optional<detail::Pool<cv::dnn::Net>::Lease> cropNet;
  for (const QRectF& upright : personBoxes) {
    if (crops >= kMaxCrops) break;
    const QRectF box(upright.x(), 1.0 - upright.y() - upright.height(), upright.width(), upright.height());  // top-left origin
    if (box.height() >= kSmallPerson || box.isEmpty()) continue;
    bool known = false;
    for (const Person& p : people) known = known || overlap(keypointBox(p), box) >= 0.5;
    if (known) continue;
    // A square around the person, kept inside the picture.
    const double side = std::max(box.height() * rgb.rows, box.width() * rgb.cols) * kCropMargin;
    const int s = std::min(std::max(int(std::lround(side)), kMinCrop), std::min(rgb.cols, rgb.rows));
    const int cx = int(std::lround((box.x() + box.width() / 2) * rgb.cols));
    const int cy = int(std::lround((box.y() + box.height() / 2) * rgb.rows));
    const cv::Rect crop(std::clamp(cx - s / 2, 0, rgb.cols - s), std::clamp(cy - s / 2, 0, rgb.rows - s), s, s);
    ++crops;
    if (!cropNet) cropNet.emplace(m->acquire());
    if (!*cropNet) break;
    const Person* best = nullptr;
    std::vector<Person> inCrop = runNetwork(**cropNet, rgb(crop));
    for (Person& p : inCrop) {
      for (auto& l : p.kp.location)
        l = QPointF((crop.x + l.x() * crop.width) / rgb.cols, (crop.y + l.y() * crop.height) / rgb.rows);
      // The person the box stands for: its keypoints' middle inside the box
      // (widened by half, as the detector's boxes are tight).
      const QRectF wide = box.adjusted(-box.width() / 2, -box.height() / 4, box.width() / 2, box.height() / 4);
      if (!wide.contains(keypointBox(p).center())) continue;
      if (!best || p.score > best->score) best = &p;
    }
    if (best) people.push_back(*best);
  }

  // One person found on the whole picture and on a crop: the surer one.
  std::stable_sort(people.begin(), people.end(), [](const Person& a, const Person& b) { return a.score > b.score; });
  std::vector<BodyPoseObservation> out;
  std::vector<QRectF> kept;
  for (const Person& p : people) {
    const QRectF b = keypointBox(p);
    bool duplicate = false;
    for (const QRectF& k : kept) duplicate = duplicate || iou(b, k) >= 0.5;
    if (duplicate) continue;
    kept.push_back(b);
    out.push_back(makeObservation(p.kp, p.score));
  }
  return out;
}

}  // namespace vision

/*
 * Finds faces in an RGB picture and, on request, adds named outlines, head angles and pupils.
 * detectFaces runs the detector over the whole picture and overlapping parts and merges the hits;
 * runMesh turns a face upright and returns its mesh; detectRgb derives box, angles and regions
 * from that, with pupil refining each eye. These steps work in picture pixels, and detectRgb
 * converts to fractions with a bottom-left origin last. Models are fetched in that order, so a
 * request loads only those it reaches. With QEL_VISION_NO_TFLITE defined, a stub logs and returns
 * no faces.
 */
#include "platform/vision/FaceLandmarkDetector.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <mutex>
#include <utility>
#include <opencv2/imgproc.hpp>

#include "platform/Log.h"
#include "platform/vision/DnnNet.h"
#include "platform/vision/TfLiteNet.h"
#include "platform/vision/VisionSupport.h"

namespace vision {

namespace {
const QString kFaceComponent = QStringLiteral("FaceLandmarkDetector");
// Given to the file loader and to the matrix conversion alike; detectRgb itself takes its matrix
// at whatever size it arrives.
constexpr int kFaceDecodeSide = 2048;
}  // namespace

#ifdef QEL_VISION_NO_TFLITE

// Stub state: the flag belongs to the instance, so each detector logs the message once, even when
// several threads ask together.
struct FaceLandmarkDetector::Private {
  std::once_flag told;
  void tell() {
    std::call_once(told, [] {
      Log::line(kFaceComponent + QStringLiteral(" - ⚠️ 未带 TensorFlow Lite 构建 (scripts/setup.sh 后重新配置)，人脸识别不返回结果"));
    });
  }
};

// The directory is ignored, as this build opens no model.
FaceLandmarkDetector::FaceLandmarkDetector(const QString&) : d(new Private) {}
bool FaceLandmarkDetector::isAvailable() const {
  d->tell();
  return false;
}
std::vector<FaceObservation> FaceLandmarkDetector::detectRgb(const cv::Mat&, bool) const {
  d->tell();
  return {};
}

#else

namespace {
const QString kDetectorFile = QStringLiteral("face_detection_full_range.tflite");
const QString kMeshFile = QStringLiteral("face_landmark.tflite");
const QString kIrisFile = QStringLiteral("iris_64.onnx");

constexpr int kDetSize = 192;   // full-range detector input
constexpr float kDetThreshold = 0.6f;
constexpr float kNmsOverlap = 0.3f;
constexpr int kMeshSize = 192;
// Three floats a point: runMesh recognises the mesh output by its 468 * 3 = 1404 values.
constexpr int kMeshPoints = 468;
constexpr float kPresenceThreshold = 0.5f;
constexpr int kIrisSize = 64;

// Mesh point indices of each region ("left"/"right" are the person's own).
struct RegionIndices {
  const char* name;
  std::vector<int> idx;
};
// Built once on first use and shared. The order matters: the pupil fallback in detectRgb takes the
// eye contours by position, 1 for the left and 2 for the right, so a new region belongs at the
// end.
const std::vector<RegionIndices>& regionIndices() {
  static const std::vector<RegionIndices> r = {
      {"faceContour", {234, 93, 132, 58, 172, 136, 150, 149, 176, 148, 152, 377, 400, 378, 379, 365, 397, 288, 361, 323, 454}},
      {"leftEye", {263, 466, 388, 387, 386, 385, 384, 398, 362, 382, 381, 380, 374, 373, 390, 249}},
      {"rightEye", {33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7}},
      {"leftEyebrow", {300, 293, 334, 296, 336, 285, 295, 282, 283, 276}},
      {"rightEyebrow", {70, 63, 105, 66, 107, 55, 65, 52, 53, 46}},
      {"nose", {129, 98, 97, 2, 326, 327, 358}},
      {"noseCrest", {168, 6, 197, 195, 5, 4}},
      {"medianLine", {10, 151, 9, 8, 168, 6, 197, 195, 5, 4, 1, 19, 94, 2, 164, 0, 11, 12, 13, 14, 15, 16, 17, 18, 200, 199, 175, 152}},
      {"outerLips", {61, 185, 40, 39, 37, 0, 267, 269, 270, 409, 291, 375, 321, 405, 314, 17, 84, 181, 91, 146}},
      {"innerLips", {78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308, 324, 318, 402, 317, 14, 87, 178, 88, 95}},
  };
  return r;
}

// MediaPipe's SSD anchors, fixed size, one per cell (full-range: one layer, stride 4).
std::vector<cv::Point2f> makeAnchors() {
  // 192 / 4 gives 48 cells a side, so 2304 centres as fractions of the input; the first is at 0.5
  // / 48 = 0.0104. They run row by row, and detectIn pairs anchor i with output row i, so the loop
  // order must stay.
  std::vector<cv::Point2f> a;
  const int f = kDetSize / 4;
  for (int y = 0; y < f; ++y)
    for (int x = 0; x < f; ++x) a.push_back({(x + 0.5f) / f, (y + 0.5f) / f});
  return a;
}

// One hit of the detector. runMesh reads the first two keypoints as the eyes, so their order must
// survive merging.
struct Detection {
  cv::Rect2f box;  // picture pixels
  float score;
  std::vector<cv::Point2f> kp;  // right eye, left eye, nose, mouth, right ear, left ear (picture pixels)
};

// Two boxes are one face when they overlap enough, or when the smaller lies
// mostly inside the larger (the same face found at two scales).
bool sameFace(const cv::Rect2f& a, const cv::Rect2f& b) {
  // A 40 x 40 box inside a 100 x 100 one overlaps by only 1600 / 10000 = 0.16, below the first
  // limit, but all of the smaller box is covered, so the second test joins them. Boxes that don't
  // touch leave early, before either division.
  const float i = (a & b).area();
  if (i <= 0) return false;
  return i / (a.area() + b.area() - i) >= kNmsOverlap || i / std::min(a.area(), b.area()) >= 0.5f;
}

// MediaPipe's weighted non-maximum suppression.
std::vector<Detection> weightedNms(std::vector<Detection> d) {
  // Best first, so each group forms around its strongest hit. Later hits are compared with that
  // hit's own box, not the running average, which keeps a group from drifting along a chain of
  // neighbours.
  std::sort(d.begin(), d.end(), [](const Detection& a, const Detection& b) { return a.score > b.score; });
  std::vector<Detection> out;
  std::vector<bool> used(d.size(), false);
  for (size_t i = 0; i < d.size(); ++i) {
    if (used[i]) continue;
    float wsum = 0;
    cv::Rect2f box(0, 0, 0, 0);
    std::vector<cv::Point2f> kp(d[i].kp.size());
    for (size_t j = i; j < d.size(); ++j) {
      if (used[j] || !sameFace(d[i].box, d[j].box)) continue;
      used[j] = true;
      // The score is the weight: x = 100 at 0.9 and x = 110 at 0.6 give (90 + 66) / 1.5 = 104.
      const float w = d[j].score;
      wsum += w;
      box.x += w * d[j].box.x;
      box.y += w * d[j].box.y;
      box.width += w * d[j].box.width;
      box.height += w * d[j].box.height;
      for (size_t k = 0; k < kp.size(); ++k) kp[k] += w * d[j].kp[k];
    }
    // Copied for its score: the merged face keeps the highest one of its group, while box and
    // keypoints are replaced by the averages.
    Detection acc = d[i];
    acc.box = {box.x / wsum, box.y / wsum, box.width / wsum, box.height / wsum};
    for (auto& p : kp) p /= wsum;
    acc.kp = kp;
    out.push_back(acc);
  }
  return out;
}

// Rotated square crop around `c` of side `size` into an SxS float RGB tensor
// in 0..1; returns the affine map from tensor pixels back to picture pixels.
cv::Mat cropRotated(const cv::Mat& rgb, cv::Point2f c, float size, float rot, int S, float* dst, bool mirror = false) {
  // The matrix sends the tensor's centre (S/2, S/2) to `c`, scales by size / S and turns by `rot`.
  // warpAffine reads it as output-to-input, so the same matrix later carries model points back.
  // Parts of the crop outside the picture become black.
  const float cs = std::cos(rot), sn = std::sin(rot), k = size / S;
  cv::Mat inv = (cv::Mat_<double>(2, 3) << k * cs, -k * sn, c.x - k * (cs * S / 2 - sn * S / 2),  //
                 k * sn, k * cs, c.y - k * (sn * S / 2 + cs * S / 2));
  cv::Mat crop;
  cv::warpAffine(rgb, crop, inv, cv::Size(S, S), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
  // The flip is not in the returned matrix: a caller that mirrors must turn x into S - x before
  // applying it.
  if (mirror) cv::flip(crop, crop, 1);
  // A header over the caller's memory, which must hold S * S * 3 floats; convertTo keeps it
  // because size and type already fit.
  cv::Mat f(S, S, CV_32FC3, dst);
  crop.convertTo(f, CV_32FC3, 1.0 / 255.0);
  return inv;
}

cv::Point2f apply(const cv::Mat& A, float x, float y) {
  return {float(A.at<double>(0, 0) * x + A.at<double>(0, 1) * y + A.at<double>(0, 2)),
          float(A.at<double>(1, 0) * x + A.at<double>(1, 1) * y + A.at<double>(1, 2))};
}
}  // namespace

struct FaceLandmarkDetector::Private {
  // Each model loads when a picture first needs it: boxes alone (the scene
  // classification) take the detector only, the mesh comes with the first
  // face to outline, the optional iris model with the first pupil.
  explicit Private(const QString& modelDir)
      : detector(kDetectorFile, tfLiteLoader(QDir(modelDir).filePath(kDetectorFile))),
        mesh(kMeshFile, tfLiteLoader(QDir(modelDir).filePath(kMeshFile))),
        iris(kIrisFile, [path = QDir(modelDir).filePath(kIrisFile)]() -> std::unique_ptr<detail::DnnNet> {
          // Optional: pupils fall back to the eye contours.
          return QFileInfo(path).isFile() ? detail::DnnNet::load(path) : nullptr;
        }) {}
  detail::ModelSlot<detail::TfLiteNet> detector, mesh;
  detail::ModelSlot<detail::DnnNet> iris;
  // Only read after construction; its size is also how detectIn tells the outputs apart.
  std::vector<cv::Point2f> anchors = makeAnchors();

  // The path is captured by value, since the loader runs long after the constructor's strings are
  // gone.
  static detail::ModelSlot<detail::TfLiteNet>::Loader tfLiteLoader(const QString& path) {
    return [path]() -> std::unique_ptr<detail::TfLiteNet> {
      if (!detail::checkModelFile(kFaceComponent, path)) return nullptr;
      return detail::TfLiteNet::load(path);
    };
  }

  // The whole picture, and for larger pictures also its four overlapping
  // quarters: a face a few percent of the picture high is only a dozen
  // pixels in the detector's input otherwise.
  std::vector<Detection> detectFaces(detail::TfLiteNet& detector, const cv::Mat& rgb) {
    // All hits come back in whole-picture pixels, so those from different areas can be merged
    // directly.
    std::vector<Detection> all = detectIn(detector, rgb, cv::Rect(0, 0, rgb.cols, rgb.rows));
    if (std::max(rgb.cols, rgb.rows) > 2 * kDetSize) {
      // Each part spans 60 % of a side: a 1000 x 800 picture gives 600 x 480 parts starting at x 0
      // or 400 and y 0 or 320. The 200 and 160 pixel overlaps let a face on a seam appear whole in
      // one part; the double hits go in weightedNms.
      const int tw = std::min(rgb.cols, int(rgb.cols * 0.6)), th = std::min(rgb.rows, int(rgb.rows * 0.6));
      for (int ty : {0, rgb.rows - th})
        for (int tx : {0, rgb.cols - tw}) {
          auto part = detectIn(detector, rgb, cv::Rect(tx, ty, tw, th));
          all.insert(all.end(), part.begin(), part.end());
        }
    }
    return weightedNms(std::move(all));
  }

  std::vector<Detection> detectIn(detail::TfLiteNet& detector, const cv::Mat& whole, const cv::Rect& area) {
    const cv::Mat rgb = whole(area);
    auto in = detector.acquire();
    if (!in) return {};
    float* tensor = in->input(0);
    if (!tensor) return {};
    // Letterbox into the square input, values -1..1.
    const float sc = std::min(float(kDetSize) / rgb.cols, float(kDetSize) / rgb.rows);
    // At least one pixel: a 4000 x 8 strip scales by 0.048 to a height of 0.38, which would round
    // to 0 and make resize throw.
    const int w = std::max(1, int(std::lround(rgb.cols * sc))), h = std::max(1, int(std::lround(rgb.rows * sc)));
    cv::Mat r;
    cv::resize(rgb, r, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::Mat canvas(kDetSize, kDetSize, CV_8UC3, cv::Scalar(0, 0, 0));
    const int px = (kDetSize - w) / 2, py = (kDetSize - h) / 2;
    r.copyTo(canvas(cv::Rect(px, py, w, h)));
    cv::Mat f(kDetSize, kDetSize, CV_32FC3, tensor);
    canvas.convertTo(f, CV_32FC3, 2.0 / 255.0, -1.0);
    if (!in->invoke()) return {};

    const float* reg = nullptr;
    const float* cls = nullptr;
    // Outputs are recognised by length, not position: 2304 scores, and 16 values for each anchor.
    // If either is absent the area yields no hits.
    const int n = int(anchors.size());
    for (int i = 0; i < in->outputCount(); ++i) {
      int count = 0;
      const float* o = in->output(i, &count);
      if (count == n * 16) reg = o;
      else if (count == n) cls = o;
    }
    if (!reg || !cls) return {};
    // Undoes the letterbox, then adds the area's corner. For 1000 x 800 the scale is 0.192 and the
    // top bar 19 pixels, so y = 0.5 becomes (96 - 19) / 0.192 = 401.
    auto toPicture = [&](float x, float y) {
      return cv::Point2f((x * kDetSize - px) / sc + area.x, (y * kDetSize - py) / sc + area.y);
    };
    std::vector<Detection> raw;
    for (int i = 0; i < n; ++i) {
      // The output is a raw score; the 0.6 limit corresponds to about 0.405 before the sigmoid.
      const float s = detail::sigmoid(std::clamp(cls[i], -100.f, 100.f));
      if (s < kDetThreshold) continue;
      // Sixteen values: centre offset, width and height, then six x/y pairs. All are in input
      // pixels, and positions are relative to the anchor.
      const float* q = reg + size_t(i) * 16;
      const float cx = q[0] / kDetSize + anchors[i].x, cy = q[1] / kDetSize + anchors[i].y;
      const float bw = q[2] / kDetSize, bh = q[3] / kDetSize;
      Detection det;
      const cv::Point2f p0 = toPicture(cx - bw / 2, cy - bh / 2), p1 = toPicture(cx + bw / 2, cy + bh / 2);
      det.box = cv::Rect2f(p0, p1);
      det.score = s;
      for (int k = 0; k < 6; ++k) det.kp.push_back(toPicture(q[4 + 2 * k] / kDetSize + anchors[i].x, q[5 + 2 * k] / kDetSize + anchors[i].y));
      raw.push_back(det);
    }
    return raw;
  }

  // Mesh of one face in picture pixels (x, y) plus depth toward the viewer;
  // false when the model does not see a face there.
  bool runMesh(detail::TfLiteNet& mesh, const cv::Mat& rgb, const Detection& det, std::vector<cv::Point3f>& pts, float& rot) {
    auto in = mesh.acquire();
    if (!in || !in->input(0)) return false;
    const cv::Point2f re = det.kp[0], le = det.kp[1];
    const cv::Point2f c(det.box.x + det.box.width / 2, det.box.y + det.box.height / 2);
    // Half as much again as the longer side leaves room around the face: a 200 x 240 box gives a
    // 360 pixel crop.
    const float size = std::max(det.box.width, det.box.height) * 1.5f;
    // The line from the person's right eye to the left one; level eyes give 0. Cropping at this
    // angle shows the model an upright face, and pupil reuses it.
    rot = std::atan2(le.y - re.y, le.x - re.x);
    cv::Mat inv = cropRotated(rgb, c, size, rot, kMeshSize, in->input(0));
    if (!in->invoke()) return false;
    const float* lm = nullptr;
    const float* presence = nullptr;
    for (int i = 0; i < in->outputCount(); ++i) {
      int count = 0;
      const float* o = in->output(i, &count);
      if (count == kMeshPoints * 3) lm = o;
      else if (count == 1) presence = o;
    }
    if (!lm) return false;
    // A model without a presence output is accepted on its mesh alone.
    if (presence && detail::sigmoid(presence[0]) < kPresenceThreshold) return false;
    const float k = size / kMeshSize;
    pts.resize(kMeshPoints);
    for (int i = 0; i < kMeshPoints; ++i) {
      const cv::Point2f p = apply(inv, lm[3 * i], lm[3 * i + 1]);
      // Depth is scaled like x and y so that angles can be measured across all three: with a 360
      // pixel crop k is 1.875, and a depth of -8 becomes 15 toward the viewer.
      pts[i] = cv::Point3f(p.x, p.y, -lm[3 * i + 2] * k);
    }
    return true;
  }

  // Pupil centre of one eye (picture pixels) from the iris model.
  std::optional<cv::Point2f> pupil(detail::DnnNet& iris, const cv::Mat& rgb, cv::Point2f c0, cv::Point2f c1, float rot,
                                   bool mirror) {
    auto net = iris.acquire();
    if (!net) return std::nullopt;
    const cv::Point2f centre = (c0 + c1) * 0.5f;
    const float size = float(cv::norm(c1 - c0)) * 2.3f;
    // Eye corners less than about 1.7 pixels apart leave nothing to read, and the caller falls
    // back to the contour.
    if (size < 4) return std::nullopt;
    std::vector<float> buf(size_t(kIrisSize) * kIrisSize * 3);
    cv::Mat inv = cropRotated(rgb, centre, size, rot, kIrisSize, buf.data(), mirror);
    cv::Mat hwc(kIrisSize, kIrisSize, CV_32FC3, buf.data());
    try {
      net->setInput(cv::dnn::blobFromImage(hwc, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F));
      cv::Mat y = net->forward();
      // 76 points of three values make 228; the iris centre starts at 71 * 3 = 213.
      if (y.total() < 228) return std::nullopt;
      const float* q = y.ptr<float>() + 213;  // 71 contour points, then 5 iris points (centre first)
      // Undoes the mirrored crop: 20 in the flipped tensor is 44 in the unflipped one that `inv`
      // describes.
      const float ux = mirror ? float(kIrisSize) - q[0] : q[0];
      return apply(inv, ux, q[1]);
    } catch (const cv::Exception&) {
      return std::nullopt;
    }
  }
};

FaceLandmarkDetector::FaceLandmarkDetector(const QString& modelDirectory) : d(new Private(modelDirectory)) {}

// May load the detector to answer. The mesh and iris models are not asked, so true promises boxes
// but not landmarks.
bool FaceLandmarkDetector::isAvailable() const { return d->detector.get() != nullptr; }

std::vector<FaceObservation> FaceLandmarkDetector::detectRgb(const cv::Mat& rgb, bool withLandmarks) const {
  if (rgb.empty() || rgb.cols < 8 || rgb.rows < 8) return {};
  std::vector<Detection> detections;
  {
    // The block ends this request's hold on the detector before the mesh model is fetched.
    const std::shared_ptr<detail::TfLiteNet> detector = d->detector.get();
    if (!detector) return {};
    detections = d->detectFaces(*detector, rgb);
  }
  const std::shared_ptr<detail::TfLiteNet> mesh = withLandmarks && !detections.empty() ? d->mesh.get() : nullptr;
  std::shared_ptr<detail::DnnNet> iris;
  bool irisAsked = false;
  const double W = rgb.cols, H = rgb.rows;
  std::vector<FaceObservation> faces;
  for (const Detection& det : detections) {
    FaceObservation face;
    face.confidence = std::clamp(det.score, 0.f, 1.f);
    cv::Rect2f box = det.box;
    std::vector<cv::Point3f> pts;
    float rot = 0;
    // Without a mesh the face is still reported, with the detector's box and no landmarks or
    // angles.
    const bool meshed = mesh && d->runMesh(*mesh, rgb, det, pts, rot);
    if (meshed) {
      // The face box around the whole mesh: brow line to chin, ear to ear.
      float x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
      for (const auto& p : pts) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
      }
      // At least one pixel each way, because toFace divides by both sides.
      box = cv::Rect2f(x0, y0, std::max(1.f, x1 - x0), std::max(1.f, y1 - y0));

      // Head angles from the mesh's own axes (y up, z toward the viewer).
      auto vec = [&](int i) { return cv::Vec3f(pts[i].x, -pts[i].y, pts[i].z); };
      // Up: from the mouth corners to the outer eye corners, which lie in
      // one plane facing the viewer on a face turned straight at the camera.
      cv::Vec3f r = vec(263) - vec(33), u = (vec(263) + vec(33)) - (vec(61) + vec(291));
      if (cv::norm(r) > 0 && cv::norm(u) > 0) {
        r = cv::normalize(r);
        // Removes the part of u along r, so the two axes are at right angles and their cross
        // product is the direction the face looks. Straight at the camera, r = (1,0,0) and u =
        // (0,1,0) give f = (0,0,1) and all angles 0. The angles are in radians.
        u = cv::normalize(u - r * r.dot(u));
        const cv::Vec3f f = r.cross(u);
        face.roll = std::atan2(r[1], r[0]);
        face.yaw = std::atan2(f[0], f[2]);
        face.pitch = std::atan2(f[1], std::hypot(f[0], f[2]));
      }

      // Landmarks are fractions of the face box, not of the picture: 50 pixels below the top of a
      // 200 pixel box is 0.75.
      auto toFace = [&](cv::Point2f p) {
        return QPointF((p.x - box.x) / box.width, 1.0 - (p.y - box.y) / box.height);
      };
      for (const auto& reg : regionIndices()) {
        FaceLandmarkRegion region{QString::fromLatin1(reg.name), {}};
        for (int i : reg.idx) region.points.append(toFace({pts[i].x, pts[i].y}));
        face.landmarks.push_back(std::move(region));
      }
      // Pupils: iris model, else the middle of the eye contour.
      for (bool left : {true, false}) {
        const int c0 = left ? 362 : 33, c1 = left ? 263 : 133;
        // Asked once per call, at the first meshed face; an absent iris model is not looked up
        // again for every eye.
        if (!std::exchange(irisAsked, true)) iris = d->iris.get();
        std::optional<cv::Point2f> p;
        if (iris) p = d->pupil(*iris, rgb, {pts[c0].x, pts[c0].y}, {pts[c1].x, pts[c1].y}, rot, left);
        if (!p) {
          cv::Point2f sum(0, 0);
          const auto& eye = regionIndices()[left ? 1 : 2].idx;
          for (int i : eye) sum += cv::Point2f(pts[i].x, pts[i].y);
          p = sum / float(eye.size());
        }
        face.landmarks.push_back({left ? QStringLiteral("leftPupil") : QStringLiteral("rightPupil"), {toFace(*p)}});
      }
    }
    // The bottom edge becomes the origin: in a 1000 pixel high picture, a box at y = 200 and 300
    // high starts at 0.5. Nothing is clamped, so a face cut by the border can reach outside 0..1.
    face.boundingBox = QRectF(box.x / W, 1.0 - (box.y + box.height) / H, box.width / W, box.height / H);
    faces.push_back(std::move(face));
  }
  return faces;
}

#endif  // QEL_VISION_NO_TFLITE

FaceLandmarkDetector& FaceLandmarkDetector::shared() {
  // Made on first use, under the language's guard for local statics, and never deleted, so no
  // destructor runs at exit.
  static FaceLandmarkDetector* instance = new FaceLandmarkDetector(detail::defaultModelDirectory());
  return *instance;
}

FaceLandmarkDetector::~FaceLandmarkDetector() = default;

std::vector<FaceObservation> FaceLandmarkDetector::detect(const QImage& image) const {
  if (image.isNull()) return {};
  // Results are fractions, so they fit the caller's image even if the matrix has another size.
  return detectRgb(detail::toRgbMat(image, kFaceDecodeSide));
}

std::vector<FaceObservation> FaceLandmarkDetector::detect(const QString& filePath, QString* error) const {
  // Only the loader is given `error`; a picture that loads but shows no face also returns an empty
  // list, with nothing added here.
  const auto loaded = detail::loadUpright(filePath, kFaceDecodeSide, error);
  if (loaded.image.isNull()) return {};
  return detect(loaded.image);
}

}  // namespace vision

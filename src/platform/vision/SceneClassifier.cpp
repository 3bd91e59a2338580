#include "platform/vision/SceneClassifier.h"

#include <QDir>
#include <QHash>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/DnnNet.h"
#include "platform/vision/FaceLandmarkDetector.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionSupport.h"

namespace vision {

namespace {
const QString kComponent = QStringLiteral("SceneClassifier");
const QString kModelFile = QStringLiteral("centernet_512.onnx");

constexpr int kObjectInput = 512;      // CenterNet input side (the picture is stretched)
constexpr float kObjectThreshold = 0.3f;
constexpr float kMinConfidence = 0.25f;  // identifiers below this are not reported
constexpr int kDecodeSide = 2048;
constexpr int kCrowd = 4;

// One table from the detector's classes to the scene words. The words are
// those the scene taxonomy files (people, clothing accessories, furniture,
// electronics, utensils, vehicles, ...); classes it has no word for keep
// their own name, underscored.
const QHash<QString, QStringList>& objectTable() {
  static const QHash<QString, QStringList> t = {
      {"person", {"people"}},
      {"bicycle", {"bicycle", "vehicle"}},
      {"car", {"car", "vehicle"}},
      {"motorcycle", {"motorcycle", "vehicle"}},
      {"airplane", {"airplane", "vehicle"}},
      {"bus", {"bus", "vehicle"}},
      {"train", {"train", "vehicle"}},
      {"truck", {"truck", "vehicle"}},
      {"boat", {"boat", "vehicle"}},
      {"traffic light", {"traffic_light", "street"}},
      {"fire hydrant", {"fire_hydrant", "street"}},
      {"stop sign", {"street_sign", "street"}},
      {"parking meter", {"parking_meter", "street"}},
      {"bench", {"bench"}},
      {"bird", {"bird", "animal"}},
      {"cat", {"cat", "animal"}},
      {"dog", {"dog", "animal"}},
      {"horse", {"horse", "animal"}},
      {"sheep", {"sheep", "animal"}},
      {"cow", {"cow", "animal"}},
      {"elephant", {"elephant", "animal"}},
      {"bear", {"bear", "animal"}},
      {"zebra", {"zebra", "animal"}},
      {"giraffe", {"giraffe", "animal"}},
      {"backpack", {"backpack"}},
      {"umbrella", {"umbrella"}},
      {"handbag", {"purse", "bag"}},
      {"tie", {"necktie"}},
      {"suitcase", {"suitcase", "luggage"}},
      {"frisbee", {"frisbee"}},
      {"skis", {"skiing"}},
      {"snowboard", {"snowboarding"}},
      {"sports ball", {"ball"}},
      {"kite", {"kite"}},
      {"baseball bat", {"baseball_bat"}},
      {"baseball glove", {"baseball_glove"}},
      {"skateboard", {"skateboard"}},
      {"surfboard", {"surfboard"}},
      {"tennis racket", {"tennis_racket"}},
      {"bottle", {"bottle"}},
      {"wine glass", {"drinking_glass"}},
      {"cup", {"cup"}},
      {"fork", {"fork", "tableware"}},
      {"knife", {"knife", "tableware"}},
      {"spoon", {"spoon", "tableware"}},
      {"bowl", {"bowl", "tableware"}},
      {"banana", {"banana", "fruit", "food"}},
      {"apple", {"apple", "fruit", "food"}},
      {"sandwich", {"sandwich", "food"}},
      {"orange", {"orange", "fruit", "food"}},
      {"broccoli", {"broccoli", "vegetable", "food"}},
      {"carrot", {"carrot", "vegetable", "food"}},
      {"hot dog", {"hot_dog", "food"}},
      {"pizza", {"pizza", "food"}},
      {"donut", {"donut", "dessert", "food"}},
      {"cake", {"cake", "dessert", "food"}},
      {"chair", {"chair"}},
      {"couch", {"sofa"}},
      {"potted plant", {"houseplant"}},
      {"bed", {"bed"}},
      {"dining table", {"table"}},
      {"toilet", {"toilet", "bathroom"}},
      {"tv", {"television"}},
      {"laptop", {"laptop", "computer"}},
      {"mouse", {"computer_mouse"}},
      {"remote", {"remote_control"}},
      {"keyboard", {"computer_keyboard"}},
      {"cell phone", {"phone"}},
      {"microwave", {"microwave", "kitchen"}},
      {"oven", {"oven", "kitchen"}},
      {"toaster", {"toaster", "kitchen"}},
      {"sink", {"washbasin"}},
      {"refrigerator", {"refrigerator", "kitchen"}},
      {"book", {"book"}},
      {"clock", {"clock"}},
      {"vase", {"vase"}},
      {"scissors", {"scissors"}},
      {"teddy bear", {"teddy_bear", "toy"}},
      {"hair drier", {"hair_dryer"}},
      {"toothbrush", {"toothbrush"}},
  };
  return t;
}
}  // namespace

const QStringList& SceneClassifier::cocoLabels() {
  static const QStringList labels = {
      "person",        "bicycle",      "car",           "motorcycle",    "airplane",     "bus",
      "train",         "truck",        "boat",          "traffic light", "fire hydrant", "stop sign",
      "parking meter", "bench",        "bird",          "cat",           "dog",          "horse",
      "sheep",         "cow",          "elephant",      "bear",          "zebra",        "giraffe",
      "backpack",      "umbrella",     "handbag",       "tie",           "suitcase",     "frisbee",
      "skis",          "snowboard",    "sports ball",   "kite",          "baseball bat", "baseball glove",
      "skateboard",    "surfboard",    "tennis racket", "bottle",        "wine glass",   "cup",
      "fork",          "knife",        "spoon",         "bowl",          "banana",       "apple",
      "sandwich",      "orange",       "broccoli",      "carrot",        "hot dog",      "pizza",
      "donut",         "cake",         "chair",         "couch",         "potted plant", "bed",
      "dining table",  "toilet",       "tv",            "laptop",        "mouse",        "remote",
      "keyboard",      "cell phone",   "microwave",     "oven",          "toaster",      "sink",
      "refrigerator",  "book",         "clock",         "vase",          "scissors",     "teddy bear",
      "hair drier",    "toothbrush"};
  return labels;
}

QStringList SceneClassifier::identifiersForObject(const QString& cocoLabel) {
  const auto& t = objectTable();
  auto it = t.find(cocoLabel);
  if (it != t.end()) return *it;
  QString id = cocoLabel.trimmed().toLower();
  id.replace(QLatin1Char(' '), QLatin1Char('_'));
  return id.isEmpty() ? QStringList() : QStringList{id};
}

std::vector<ClassificationObservation> SceneClassifier::compose(const Facts& f) {
  std::vector<ClassificationObservation> out;
  auto add = [&](const QString& id, float c) {
    c = std::clamp(c, 0.f, 1.f);
    if (c < kMinConfidence) return;
    for (auto& o : out)
      if (o.identifier == id) {
        o.confidence = std::max(o.confidence, c);
        return;
      }
    out.push_back({id, c});
  };

  // People: whichever detector is surest.
  float people = 0;
  int count = 0;
  for (const auto& [label, score] : f.objects)
    if (label == QLatin1String("person") && score >= kObjectThreshold) people = std::max(people, score);
  if (f.personCount > 0) count = f.personCount;
  if (f.faceCount > 0) {
    people = std::max(people, f.faceScore);
    count = std::max(count, f.faceCount);
  }
  if (f.bodyCount > 0 && f.bodyScore >= 0.3f) {
    people = std::max(people, std::min(1.f, f.bodyScore * 1.5f));
    count = std::max(count, f.bodyCount);
  }
  if (people > 0) {
    add(QStringLiteral("people"), people);
    if (count >= kCrowd) add(QStringLiteral("crowd"), people * 0.9f);
  }

  for (const auto& [label, score] : f.objects) {
    if (score < kObjectThreshold || label == QLatin1String("person")) continue;
    for (const QString& id : identifiersForObject(label)) add(id, score);
  }

  // Text layout: a page, a screen, or text somewhere in a picture.
  if (f.textLines >= 3 && f.wideTextLines >= 2 && f.textCoverage >= 0.05 && f.paperFraction >= 0.3) {
    const float c = float(std::min(0.95, 0.5 + f.textCoverage + 0.02 * f.textLines));
    add(QStringLiteral("document"), c);
    add(QStringLiteral("printed_page"), c * 0.95f);
  }
  if (f.cameraMetadata != true && f.flatFraction >= 0.3 && f.textLines >= 1)
    add(QStringLiteral("screenshot"), float(std::min(0.9, 0.4 + f.flatFraction * 0.5)));
  if (f.textLines >= 1)
    add(QStringLiteral("text"), float(std::min(0.9, 0.3 + f.textCoverage * 2 + 0.05 * f.textLines)));

  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
  return out;
}

void SceneClassifier::measureSurface(const cv::Mat& rgbIn, Facts& f) {
  f.paperFraction = f.flatFraction = 0;
  if (rgbIn.empty()) return;
  const cv::Mat rgb = detail::limitSize(rgbIn, 1024);
  constexpr int T = 16;
  const int tx = rgb.cols / T, ty = rgb.rows / T;
  if (tx == 0 || ty == 0) return;
  int paper = 0, flat = 0;
  for (int y = 0; y < ty; ++y)
    for (int x = 0; x < tx; ++x) {
      cv::Scalar mean, stddev;
      cv::meanStdDev(rgb(cv::Rect(x * T, y * T, T, T)), mean, stddev);
      const double sd = std::max({stddev[0], stddev[1], stddev[2]});
      if (sd < 1.0) ++flat;
      const double luma = 0.299 * mean[0] + 0.587 * mean[1] + 0.114 * mean[2];
      const double chroma = std::max({mean[0], mean[1], mean[2]}) - std::min({mean[0], mean[1], mean[2]});
      if (sd < 6.0 && luma > 170 && chroma < 30) ++paper;
    }
  const double n = double(tx) * ty;
  f.paperFraction = paper / n;
  f.flatFraction = flat / n;
}

struct SceneClassifier::Private {
  QString modelDir;
  detail::LazyDnnNet net;

  detail::DnnNet* model() { return net.get(kComponent, QDir(modelDir).filePath(kModelFile)); }

  // Best score per class and the number of separate people.
  void detectObjects(const cv::Mat& rgb, Facts& f) {
    detail::DnnNet* m = model();
    if (!m) return;
    auto n = m->acquire();
    if (!n) return;
    std::vector<cv::Mat> outs;
    try {
      n->setInput(cv::dnn::blobFromImage(rgb, 1.0, cv::Size(kObjectInput, kObjectInput), cv::Scalar(), false, false, CV_32F));
      n->forward(outs, std::vector<std::string>{"keypoints"});
    } catch (const cv::Exception&) {
      return;
    }
    if (outs.empty() || outs[0].dims != 4) return;
    const cv::Mat& hm = outs[0];
    const int C = std::min<int>(hm.size[1], int(cocoLabels().size())), h = hm.size[2], w = hm.size[3], HW = h * w;
    for (int c = 0; c < C; ++c) {
      const float* p = hm.ptr<float>() + size_t(c) * HW;
      const float best = *std::max_element(p, p + HW);
      if (best >= kObjectThreshold) f.objects.push_back({cocoLabels().at(c), best});
      if (c == 0) {
        int peaks = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const float v = p[y * w + x];
            if (v < kObjectThreshold) continue;
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int yy = y + dy, xx = x + dx;
                if ((dy || dx) && yy >= 0 && yy < h && xx >= 0 && xx < w && p[yy * w + xx] > v) {
                  peak = false;
                  break;
                }
              }
            peaks += peak ? 1 : 0;
          }
        f.personCount = peaks;
      }
    }
    std::stable_sort(f.objects.begin(), f.objects.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  }
};

SceneClassifier& SceneClassifier::shared() {
  static SceneClassifier* instance = new SceneClassifier(detail::defaultModelDirectory());
  return *instance;
}

SceneClassifier::SceneClassifier(const QString& modelDirectory) : d(new Private) { d->modelDir = modelDirectory; }
SceneClassifier::~SceneClassifier() = default;

bool SceneClassifier::isAvailable() const { return d->model() != nullptr; }

std::vector<ClassificationObservation> SceneClassifier::classify(const QImage& image, const SceneEvidence& evidence) const {
  if (image.isNull()) return {};
  return classifyRgb(detail::toRgbMat(image, kDecodeSide), evidence);
}

std::vector<ClassificationObservation> SceneClassifier::classify(const QString& filePath, QString* error) const {
  const auto loaded = detail::loadUpright(filePath, kDecodeSide, error);
  if (loaded.image.isNull()) return {};
  SceneEvidence evidence;
  evidence.cameraMetadata = loaded.cameraMetadata;
  return classify(loaded.image, evidence);
}

std::vector<ClassificationObservation> SceneClassifier::classifyRgb(const cv::Mat& rgb, SceneEvidence ev) const {
  if (rgb.empty() || rgb.cols < 8 || rgb.rows < 8) return {};
  if (!ev.texts) ev.texts = TextRecognizer::shared().recognizeRgb(rgb);
  if (!ev.faces) ev.faces = FaceLandmarkDetector::shared().detectRgb(rgb, /*withLandmarks=*/false);
  if (!ev.bodies) ev.bodies = BodyPoseDetector::shared().detectRgb(rgb);

  Facts f;
  f.cameraMetadata = ev.cameraMetadata;
  d->detectObjects(rgb, f);
  f.faceCount = int(ev.faces->size());
  for (const auto& face : *ev.faces) f.faceScore = std::max(f.faceScore, face.confidence);
  f.bodyCount = int(ev.bodies->size());
  for (const auto& b : *ev.bodies) f.bodyScore = std::max(f.bodyScore, b.confidence);
  for (const auto& t : *ev.texts) {
    ++f.textLines;
    if (t.boundingBox.width() >= 1.0 / 3) ++f.wideTextLines;
    f.textCoverage += t.boundingBox.width() * t.boundingBox.height();
  }
  f.textCoverage = std::min(1.0, f.textCoverage);
  measureSurface(rgb, f);
  return compose(f);
}

}  // namespace vision

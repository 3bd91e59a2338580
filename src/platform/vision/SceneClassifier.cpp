/*
 * Turns a picture into scene words with confidences. The classify() calls decode to an RGB matrix
 * and end in classifyRgb(), which runs the text, face, body and object detectors for whatever
 * evidence the caller left out, then condenses it all into one Facts record. measureSurface() adds
 * what the pixels alone show, such as paper, flat areas, sky, water, green and long lines.
 * compose() then applies fixed rules to the record without touching a model or the picture, so the
 * rules can be exercised with hand-made facts.
 */
#include "platform/vision/SceneClassifier.h"

#include <QDir>
#include <QHash>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <queue>

#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/DnnNet.h"
#include "platform/vision/FaceLandmarkDetector.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionSupport.h"

namespace vision {

namespace {
const QString kSceneComponent = QStringLiteral("SceneClassifier");
const QString kSceneModelFile = QStringLiteral("centernet_512.onnx");

constexpr int kObjectInput = 512;      // CenterNet input side (the picture is stretched)
constexpr int kObjectShrinkSide = 32;  // the smallest input its strides take
// Applies to class scores, to the person heat peaks in detectObjects(), and again in compose(),
// where objects may come from the caller.
constexpr float kObjectThreshold = 0.3f;
constexpr float kMinConfidence = 0.25f;  // identifiers below this are not reported
constexpr int kSceneDecodeSide = 2048;
constexpr int kCrowd = 4;
// Outdoor signals: the part of the picture each must cover.
constexpr double kMinSky = 0.08;
constexpr double kMinWater = 0.1;
// Also scaled in compose(): grass needs 0.6 of it (0.09) and green alone means outdoors from twice
// it (0.3).
constexpr double kMinGreen = 0.15;
constexpr int kMinLongLines = 6;
// Words: confident lines only.
constexpr float kMinWordConfidence = 0.7f;

// One table from the detector's classes to the scene words. The words are
// those the scene taxonomy files (people, clothing accessories, furniture,
// electronics, utensils, vehicles, ...); classes it has no word for keep
// their own name, underscored.
const QHash<QString, QStringList>& objectTable() {
  // Keys must match cocoLabels() letter for letter. Each word of an entry gets the score of the
  // class: a banana at 0.6 gives banana, fruit and food at 0.6.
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

// The position is the channel number in the network's heat map, so the order must not change.
// "person" has to stay first: detectObjects() makes boxes for channel 0 only.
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

// The table is searched with the label as given; only the fallback tidies it, so " Ice Cream "
// becomes "ice_cream". A blank label gives no words.
QStringList SceneClassifier::identifiersForObject(const QString& cocoLabel) {
  const auto& t = objectTable();
  auto it = t.find(cocoLabel);
  if (it != t.end()) return *it;
  QString id = cocoLabel.trimmed().toLower();
  id.replace(QLatin1Char(' '), QLatin1Char('_'));
  return id.isEmpty() ? QStringList() : QStringList{id};
}

// The rules add words in any order and the sort at the end ranks them, but inside the outdoor
// block a later rule reads what earlier ones found.
std::vector<ClassificationObservation> SceneClassifier::compose(const Facts& f) {
  std::vector<ClassificationObservation> out;
  // Keeps each word once, with its highest confidence rather than a sum: a cat at 0.5 and a dog at
  // 0.8 leave "animal" at 0.8. The minimum is checked after clamping and after the caller's
  // scaling, so a derived word can be dropped while its parent stays.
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
  // The detectors look at the same people, so the counts are combined by maximum, not added: 3
  // person boxes, 2 faces and 4 bodies make 4, which is a crowd.
  int count = 0;
  for (const auto& [label, score] : f.objects)
    if (label == QLatin1String("person") && score >= kObjectThreshold) people = std::max(people, score);
  if (f.personCount > 0) count = f.personCount;
  if (f.faceCount > 0) {
    people = std::max(people, f.faceScore);
    count = std::max(count, f.faceCount);
  }
  // Body scores are raised by half to stand beside the other detectors: 0.4 counts as 0.6, and the
  // lowest accepted score, 0.3, as 0.45.
  if (f.bodyCount > 0 && f.bodyScore >= 0.3f) {
    people = std::max(people, std::min(1.f, f.bodyScore * 1.5f));
    count = std::max(count, f.bodyCount);
  }
  if (people > 0) {
    add(QStringLiteral("people"), people);
    if (count >= kCrowd) add(QStringLiteral("crowd"), people * 0.9f);
  }

  for (const auto& [label, score] : f.objects) {
    // Persons were merged with faces and bodies above.
    if (score < kObjectThreshold || label == QLatin1String("person")) continue;
    for (const QString& id : identifiersForObject(label)) add(id, score);
  }

  // Text layout: a page, a screen, or text somewhere in a picture.
  const bool page = f.textLines >= 3 && f.wideTextLines >= 2 && f.textCoverage >= 0.05 && f.paperFraction >= 0.3;
  if (page) {
    // Ten lines covering 0.2 of the picture give 0.5 + 0.2 + 0.2 = 0.9, and "printed_page" follows
    // at 0.855, just behind "document".
    const float c = float(std::min(0.95, 0.5 + f.textCoverage + 0.02 * f.textLines));
    add(QStringLiteral("document"), c);
    add(QStringLiteral("printed_page"), c * 0.95f);
  }
  // A screen: rendered (flat), with text, and laid out like a screen. A
  // page rendered or scanned is flat too but has one flat colour, its paper.
  const bool screenLayout = f.screenSize || f.statusBand || f.flatColours >= 2;
  // Only a known camera origin rules a screenshot out; otherwise the pixels decide. A flat share
  // of 0.6 gives 0.4 + 0.3 = 0.7.
  if (f.cameraMetadata != true && f.flatFraction >= 0.3 && f.textLines >= 1 && screenLayout)
    add(QStringLiteral("screenshot"), float(std::min(0.9, 0.4 + f.flatFraction * 0.5)));
  // Counts word lines, not all text lines, so stray marks read as text do not produce the word.
  // Two such lines and a coverage of 0.1 give 0.3 + 0.2 + 0.1 = 0.6.
  if (f.wordLines >= 1)
    add(QStringLiteral("text"), float(std::min(0.9, 0.3 + f.textCoverage * 2 + 0.05 * f.wordLines)));

  // Outdoor scenes. Rendered pictures (screens, drawings, pages) have none.
  if (f.flatFraction < 0.3 && !page) {
    // Set by sky, water or plenty of green before the building rule reads it: 8 long lines with 2
    // upright make a building only if the scene is already known to be outdoors. A building does
    // not set it in turn.
    bool outdoor = false;
    if (f.skyFraction >= kMinSky) {
      const float c = float(std::min(0.9, 0.45 + f.skyFraction));
      add(QStringLiteral("sky"), c);
      // At least half of the sky must be blue. A sky share of 0.3 gives "sky" 0.75, then
      // "blue_sky" 0.675 or "cloudy" 0.6, never both.
      if (f.blueSkyFraction >= f.skyFraction / 2) add(QStringLiteral("blue_sky"), c * 0.9f);
      else add(QStringLiteral("cloudy"), c * 0.8f);
      outdoor = true;
    }
    if (f.waterFraction >= kMinWater) {
      add(QStringLiteral("water_body"), float(std::min(0.85, 0.4 + f.waterFraction)));
      outdoor = true;
    }
    if (f.greenFraction >= kMinGreen) {
      const float c = float(std::min(0.85, 0.35 + f.greenFraction));
      add(QStringLiteral("vegetation"), c);
      add(QStringLiteral("plant"), c * 0.95f);
      if (f.grassFraction >= kMinGreen * 0.6) add(QStringLiteral("grass"), c * 0.9f);
      else add(QStringLiteral("foliage"), c * 0.9f);
      // Between 0.15 and 0.3, green names plants without claiming the picture was taken outdoors.
      if (f.greenFraction >= 2 * kMinGreen) outdoor = true;
    }
    // Buildings: many long straight edges, or several with upright ones, and
    // no person filling the frame (a portrait's edges are a room's).
    const bool manyLines = f.longLines >= 2 * kMinLongLines ||
                           (f.longLines >= kMinLongLines && f.verticalLines >= 2 && (outdoor || f.verticalLines >= 4));
    if (manyLines && f.largestPerson < 0.5) {
      // Twelve lines give 0.35 + 0.36 = 0.71; the cap of 0.8 is reached at 15.
      const float c = float(std::min(0.8, 0.35 + 0.03 * f.longLines));
      add(QStringLiteral("building"), c);
      add(QStringLiteral("structure"), c * 0.95f);
    }
    if (outdoor) add(QStringLiteral("outdoor"), 0.6f);
  }

  // Stable, so words of equal confidence keep the order in which the rules added them and the
  // result is repeatable.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
  return out;
}

bool SceneClassifier::isScreenSize(int width, int height) {
  // Phones (points x scale), tablets and common monitors.
  static const std::pair<int, int> sizes[] = {
      {640, 1136},  {750, 1334},  {828, 1792},  {1080, 1920}, {1080, 2340}, {1080, 2400}, {1125, 2436},
      {1170, 2532}, {1179, 2556}, {1242, 2208}, {1242, 2688}, {1284, 2778}, {1290, 2796}, {1440, 3200},
      {1440, 3120}, {720, 1280},  {720, 1600},  {1536, 2048}, {1620, 2160}, {1640, 2360}, {1668, 2388},
      {2048, 2732}, {1280, 800},  {1366, 768},  {1440, 900},  {1536, 864},  {1600, 900},  {1680, 1050},
      {1920, 1200}, {2560, 1440}, {2560, 1600}, {2880, 1800}, {3024, 1964}, {3456, 2234}, {3840, 2160},
      {5120, 2880}, {1920, 1080}, {1280, 720}};
  // Sizes match exactly, in either orientation: 1334 x 750 fits the entry {750, 1334}, while 1333
  // x 750 fits none.
  for (const auto& [w, h] : sizes)
    if ((width == w && height == h) || (width == h && height == w)) return true;
  return false;
}

// Needs three letters or digits in a row, or two Chinese characters anywhere in the line. "cat"
// and "2024" pass, "a1 b2" does not.
bool SceneClassifier::isWordLine(const TextObservation& line) {
  if (line.confidence < kMinWordConfidence) return false;
  int run = 0, cjk = 0;
  for (QChar c : line.string) {
    // Works on UTF-16 units. Kana and Hangul lie outside this range, so they count towards the run
    // of three like Latin letters.
    const ushort u = c.unicode();
    const bool chinese = u >= 0x3400 && u <= 0x9FFF && c.isLetter();
    cjk += chinese ? 1 : 0;
    // A Chinese character breaks the run but leaves `cjk` standing, since that count never resets.
    run = (c.isLetterOrNumber() && !chinese) ? run + 1 : 0;
    if (run >= 3 || cjk >= 2) return true;
  }
  return false;
}

// Overwrites only the surface fields, leaving the people, object and text facts alone. They are
// cleared first, so an empty or tiny picture reports zeros instead of values from an earlier use.
void SceneClassifier::measureSurface(const cv::Mat& rgbIn, Facts& f) {
  f.paperFraction = f.flatFraction = 0;
  f.skyFraction = f.blueSkyFraction = f.greenFraction = f.grassFraction = f.waterFraction = 0;
  f.longLines = f.verticalLines = f.flatColours = 0;
  f.statusBand = false;
  if (rgbIn.empty()) return;
  const cv::Mat rgb = detail::limitSize(rgbIn, 1024);
  constexpr int T = 16;
  // Whole tiles only: 1024 x 768 gives 64 x 48, and leftover pixels at the right and bottom edges
  // are not classified. A side under 16 pixels gives no tiles, hence the early return.
  const int tx = rgb.cols / T, ty = rgb.rows / T;
  if (tx == 0 || ty == 0) return;
  cv::Mat hsv, grey, gx, gy;
  // For 8-bit pictures OpenCV stores hue halved, 0 to 179, and saturation and value as 0 to 255.
  // The hue limits below are in those units: 95 to 130 means 190 to 260 degrees.
  cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  // Signed 16-bit output keeps the dark-going edges, which an 8-bit result would cut to zero
  // before the absolute value is taken.
  cv::Sobel(grey, gx, CV_16S, 1, 0);
  cv::Sobel(grey, gy, CV_16S, 0, 1);
  gx = cv::abs(gx);
  gy = cv::abs(gy);

  // An overcast sky is brighter than the ground below it (a white table
  // top filling the frame is not).
  const double groundValue = cv::mean(hsv(cv::Rect(0, rgb.rows / 2, rgb.cols, rgb.rows - rgb.rows / 2)))[2];
  // A lower half averaging 100 asks for 160, one of 150 asks for 190. Above 215 the limit passes
  // 255, so no tile can be grey sky.
  const double greySkyValue = std::max(160.0, groundValue + 40);
  enum Kind : uchar { other, skyBlue, skyGrey, water, green };
  // One entry per tile, row by row: tile (x, y) is at y * tx + x.
  std::vector<uchar> kind(size_t(tx) * ty, other);
  std::vector<cv::Vec3b> flatColour;  // the colour of each perfectly flat tile
  int paper = 0, flat = 0;
  for (int y = 0; y < ty; ++y)
    for (int x = 0; x < tx; ++x) {
      const cv::Rect r(x * T, y * T, T, T);
      cv::Scalar mean, stddev;
      cv::meanStdDev(rgb(r), mean, stddev);
      // The most varied channel decides, so a change in a single colour is enough to make a tile
      // not flat.
      const double sd = std::max({stddev[0], stddev[1], stddev[2]});
      if (sd < 1.0) {
        ++flat;
        flatColour.push_back(cv::Vec3b(uchar(mean[0]), uchar(mean[1]), uchar(mean[2])));
      }
      const double luma = 0.299 * mean[0] + 0.587 * mean[1] + 0.114 * mean[2];
      const double chroma = std::max({mean[0], mean[1], mean[2]}) - std::min({mean[0], mean[1], mean[2]});
      // Tested before flat tiles are skipped, so a rendered white page counts as both paper and
      // flat. A mean of (240, 235, 225) qualifies with luma about 235 and chroma 15.
      if (sd < 6.0 && luma > 170 && chroma < 30) ++paper;
      if (sd < 1.0) continue;  // rendered: neither sky nor leaves nor water
      const cv::Scalar h = cv::mean(hsv(r));
      const double hue = h[0], sat = h[1], val = h[2];
      // `ex` grows with upright edges and `ey` with level ones; comparing them tells ripples from
      // other texture.
      const double ex = cv::mean(gx(r))[0], ey = cv::mean(gy(r))[0];
      const double edges = ex + ey;
      // The zones overlap on purpose of the tests below: with 20 tile rows, `upper` is rows 0 to
      // 11 and `lower` rows 7 to 19.
      const bool upper = y < ty * 0.6, lower = y >= ty * 0.35;
      // The first match wins, and the order matters because the hue ranges overlap. A smooth blue
      // tile in the shared rows starts as sky, and the fill from the top edge settles later
      // whether it stays so. Green needs texture, which keeps a plain green wall out. Water must
      // be fairly smooth or have mainly level edges, as ripples do.
      if (upper && hue >= 95 && hue <= 130 && sat >= 50 && val >= 110 && edges < 40) kind[y * tx + x] = skyBlue;
      else if (upper && sat < 40 && val >= greySkyValue && edges < 24) kind[y * tx + x] = skyGrey;
      else if (hue >= 30 && hue <= 90 && sat >= 60 && val >= 40 && edges >= 24) kind[y * tx + x] = green;
      else if (lower && hue >= 85 && hue <= 130 && sat >= 30 && val >= 40 && val < 230 && (edges < 40 || ey > 1.4 * ex))
        kind[y * tx + x] = water;
    }
  // Every share is taken of the whole tile grid, flat tiles included.
  const double n = double(tx) * ty;
  f.paperFraction = paper / n;
  f.flatFraction = flat / n;

  // Flat colours that each cover a twentieth of the picture.
  {
    std::vector<std::pair<cv::Vec3b, int>> colours;
    for (const cv::Vec3b& c : flatColour) {
      // A tile joins the first group whose colour is within 3 in every channel. The group keeps
      // its first colour, so a gradient cannot drift through it: after 100, a 103 joins but a 106
      // starts a new group.
      auto it = std::find_if(colours.begin(), colours.end(), [&](const auto& e) { return cv::norm(e.first, c, cv::NORM_INF) <= 3; });
      if (it == colours.end()) colours.push_back({c, 1});
      else ++it->second;
    }
    // With 3072 tiles a colour needs at least 154 of them.
    for (const auto& [c, count] : colours) f.flatColours += count >= n / 20 ? 1 : 0;
  }
  // A status bar: the top rows of tiles all flat and one colour, different
  // from the flat colour below them.
  {
    // A picture of 48 tile rows gets a band of 2. Row 0 is compared with row 3, skipping row 2,
    // where the band's lower edge may fall.
    const int band = std::max(1, int(std::lround(ty * 0.04)));
    if (ty > band * 6) {
      auto rowColour = [&](int y, cv::Vec3b* colour) {
        cv::Scalar mean, stddev;
        cv::meanStdDev(rgb(cv::Rect(0, y * T, tx * T, T)), mean, stddev);
        *colour = cv::Vec3b(uchar(mean[0]), uchar(mean[1]), uchar(mean[2]));
        // The sum over three channels, so the limit of 30 below allows about 10 in each.
        return stddev[0] + stddev[1] + stddev[2];
      };
      cv::Vec3b top, below;
      const double spreadTop = rowColour(0, &top);
      const double spreadBelow = rowColour(band + 1, &below);
      f.statusBand = spreadTop < 30 && spreadBelow < 30 && cv::norm(top, below, cv::NORM_INF) >= 6;
    }
  }

  // Sky: sky-coloured tiles reaching the top edge.
  {
    // A breadth-first fill from the top row through side-by-side sky tiles. Tiles are marked when
    // queued, not when taken out, so none is counted twice.
    std::vector<uchar> seen(kind.size(), 0);
    std::queue<int> todo;
    for (int x = 0; x < tx; ++x)
      if (kind[x] == skyBlue || kind[x] == skyGrey) {
        seen[x] = 1;
        todo.push(x);
      }
    int sky = 0, blue = 0;
    while (!todo.empty()) {
      const int i = todo.front();
      todo.pop();
      ++sky;
      blue += kind[i] == skyBlue ? 1 : 0;
      const int x = i % tx, y = i / tx;
      for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int xx = x + dx, yy = y + dy;
        // Checked on x and y before the index is formed; otherwise a step left from column 0 would
        // land at the end of the row above.
        if (xx < 0 || yy < 0 || xx >= tx || yy >= ty) continue;
        const int j = yy * tx + xx;
        if (!seen[j] && (kind[j] == skyBlue || kind[j] == skyGrey)) {
          seen[j] = 1;
          todo.push(j);
        }
      }
    }
    f.skyFraction = sky / n;
    f.blueSkyFraction = blue / n;
    int waterTiles = 0, greenTiles = 0, grassTiles = 0;
    // Runs after the fill because it needs `seen`. With 48 rows, a blue tile in row 30 that the
    // fill did not reach counts as water; one in row 10 counts as nothing.
    for (size_t i = 0; i < kind.size(); ++i) {
      // Water is what lies below the horizon; blue tiles cut off from the
      // top that are not low in the picture are left out.
      if (kind[i] == water || ((kind[i] == skyBlue || kind[i] == skyGrey) && !seen[i] && int(i) / tx >= ty / 2))
        ++waterTiles;
      if (kind[i] == green) {
        ++greenTiles;
        // Grass is the green in the lower half, a part of the green count and not an addition to
        // it.
        if (int(i) / tx >= ty / 2) ++grassTiles;
      }
    }
    f.waterFraction = waterTiles / n;
    f.greenFraction = greenTiles / n;
    f.grassFraction = grassTiles / n;
  }

  // Long straight edges.
  {
    const cv::Mat small = detail::limitSize(grey, 512);
    cv::Mat edges;
    cv::Canny(small, edges, 80, 200);
    std::vector<cv::Vec4i> segments;
    const int longSide = std::max(small.cols, small.rows);
    // A segment must span an eighth of the longer side, 64 pixels at 512, and may bridge gaps of
    // up to 3 pixels.
    cv::HoughLinesP(edges, segments, 1, CV_PI / 180, 40, longSide / 8.0, 3);
    for (const auto& s : segments) {
      ++f.longLines;
      const double dx = std::abs(s[2] - s[0]), dy = std::abs(s[3] - s[1]);
      // Upright means steeper than 3.5 to 1: 40 down for 10 across counts, 30 for 10 does not.
      // These lines are in `longLines` as well.
      if (dy > 3.5 * dx) ++f.verticalLines;
    }
  }
}

struct SceneClassifier::Private {
  // Only stores how to load the network; nothing is read until the first get().
  explicit Private(const QString& modelDir)
      : net(kSceneModelFile, detail::dnnLoader(kSceneComponent, QDir(modelDir).filePath(kSceneModelFile), kObjectShrinkSide)) {}
  detail::ModelSlot<detail::DnnNet> net;
};

SceneClassifier& SceneClassifier::shared() {
  static SceneClassifier* instance = new SceneClassifier(detail::defaultModelDirectory());
  return *instance;
}

SceneClassifier::SceneClassifier(const QString& modelDirectory) : d(new Private(modelDirectory)) {}
SceneClassifier::~SceneClassifier() = default;

// Not a passive check: it loads the network if it is not in memory and counts as a use, which
// restarts its idle time. After one failed load it stays false for this object.
bool SceneClassifier::isAvailable() const { return d->net.get() != nullptr; }

std::vector<ClassificationObservation> SceneClassifier::classify(const QImage& image, const SceneEvidence& evidence) const {
  if (image.isNull()) return {};
  return classifyRgb(detail::toRgbMat(image, kSceneDecodeSide), evidence);
}

// An empty result can mean an unreadable file or simply no words. Reading from a file also
// supplies the camera evidence, which the image overload takes from its caller.
std::vector<ClassificationObservation> SceneClassifier::classify(const QString& filePath, QString* error) const {
  const auto loaded = detail::loadUpright(filePath, kSceneDecodeSide, error);
  if (loaded.image.isNull()) return {};
  SceneEvidence evidence;
  evidence.cameraMetadata = loaded.cameraMetadata;
  return classify(loaded.image, evidence);
}

// Gives each class its best score and, for people only, a box per person. Any failure returns an
// empty result, so callers cannot tell it from a picture without objects.
ObjectDetections SceneClassifier::detectObjects(const cv::Mat& rgb) const {
  ObjectDetections found;
  if (rgb.empty()) return found;
  // Declared before the lease so that it is destroyed after it. Holding it keeps the network alive
  // even if the store releases its models meanwhile.
  const std::shared_ptr<detail::DnnNet> m = d->net.get();
  if (!m) return found;
  auto n = m->acquire();
  if (!n) return found;
  std::vector<cv::Mat> outs;  // the network's buffers: gone before the lease gives it back
  try {
    // Stretched without cropping, channels left in RGB order, values kept at 0 to 255 with no mean
    // removed.
    n->setInput(cv::dnn::blobFromImage(rgb, 1.0, cv::Size(kObjectInput, kObjectInput), cv::Scalar(), false, false, CV_32F));
    // The order of the names fixes the order of the outputs: class heat first, box sizes second.
    outs = detail::forwardOutputs(*n, {"keypoints", "wh"});
  } catch (const cv::Exception&) {
    return found;
  }
  if (outs.size() != 2 || outs[0].dims != 4 || outs[1].dims != 4) return found;
  const cv::Mat& hm = outs[0];
  // The smaller of channel and label counts, so that a network with more classes cannot index past
  // the labels.
  const int C = std::min<int>(hm.size[1], int(cocoLabels().size())), h = hm.size[2], w = hm.size[3], HW = h * w;
  // Box sizes are read at the same cell index as the heat, so both grids must agree, with one
  // channel for width and one for height.
  if (outs[1].size[1] < 2 || outs[1].size[2] != h || outs[1].size[3] != w) return found;
  for (int c = 0; c < C; ++c) {
    const float* p = hm.ptr<float>() + size_t(c) * HW;
    const float best = *std::max_element(p, p + HW);
    // One entry per class however many there are: three cars give a single "car" with the best
    // score.
    if (best >= kObjectThreshold) found.objects.push_back({cocoLabels().at(c), best});
    if (c != 0) continue;
    // People: every local maximum of the person heat, with the box size
    // the detector gives there (in input pixels).
    std::vector<std::pair<float, QRectF>> people;
    const float* bw = outs[1].ptr<float>();
    const float* bh = bw + HW;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float v = p[y * w + x];
        if (v < kObjectThreshold) continue;
        bool peak = true;
        // Compares with up to eight neighbours, fewer at the border. Only a strictly hotter one
        // rules the cell out, so a peak spread over equal cells is not lost.
        for (int dy = -1; dy <= 1 && peak; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if ((dy || dx) && yy >= 0 && yy < h && xx >= 0 && xx < w && p[yy * w + xx] > v) {
              peak = false;
              break;
            }
          }
        if (!peak) continue;
        // The half puts the point at the cell's centre: column 63 of 128 gives 63.5 / 128, about
        // 0.496.
        const double cx = (x + 0.5) / w, cy = (y + 0.5) / h;
        const double bwN = std::clamp(double(bw[y * w + x]) / kObjectInput, 0.0, 1.0);
        const double bhN = std::clamp(double(bh[y * w + x]) / kObjectInput, 0.0, 1.0);
        // Heat rows run downwards, so y is flipped: a centre at 0.25 from the top with height 0.3
        // gives a box from 0.6 to 0.9.
        QRectF box(cx - bwN / 2, 1.0 - (cy + bhN / 2), bwN, bhN);  // origin bottom-left
        people.push_back({v, box.intersected(QRectF(0, 0, 1, 1))});
      }
    std::stable_sort(people.begin(), people.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The scores end here; only the order, surest first, is passed on.
    for (const auto& [score, box] : people) found.people.push_back(box);
  }
  std::stable_sort(found.objects.begin(), found.objects.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return found;
}

// Takes the evidence by value so that gaps can be filled without changing the caller's copy. A
// list that is present but empty counts as given, and its detector is not run.
std::vector<ClassificationObservation> SceneClassifier::classifyRgb(const cv::Mat& rgb, SceneEvidence ev) const {
  if (rgb.empty() || rgb.cols < 8 || rgb.rows < 8) return {};
  if (!ev.texts) ev.texts = TextRecognizer::shared().recognizeRgb(rgb);
  if (!ev.faces) ev.faces = FaceLandmarkDetector::shared().detectRgb(rgb, /*withLandmarks=*/false);
  if (!ev.bodies) ev.bodies = BodyPoseDetector::shared().detectRgb(rgb);

  Facts f;
  f.cameraMetadata = ev.cameraMetadata;
  if (!ev.objects) ev.objects = detectObjects(rgb);
  f.objects = ev.objects->objects;
  f.personCount = int(ev.objects->people.size());
  f.faceCount = int(ev.faces->size());
  for (const auto& face : *ev.faces) f.faceScore = std::max(f.faceScore, face.confidence);
  // At four times its height, a face of 0.125 already reaches the 0.5 at which compose() stops
  // reporting buildings.
  for (const auto& face : *ev.faces)  // a face is about a seventh of a standing person
    f.largestPerson = std::max(f.largestPerson, std::min(1.0, face.boundingBox.height() * 4));
  f.bodyCount = int(ev.bodies->size());
  for (const auto& b : *ev.bodies) {
    f.bodyScore = std::max(f.bodyScore, b.confidence);
    // Starts crossed over, so a body without joints leaves top below bottom and is ignored. Joints
    // from 0.2 to 0.8 give a height of 0.6.
    double top = 0, bottom = 1;
    for (const auto& [joint, p] : b.joints) {
      top = std::max(top, p.location.y());
      bottom = std::min(bottom, p.location.y());
    }
    if (top > bottom) f.largestPerson = std::max(f.largestPerson, top - bottom);
  }
  for (const auto& t : *ev.texts) {
    ++f.textLines;
    if (isWordLine(t)) ++f.wordLines;
    if (t.boundingBox.width() >= 1.0 / 3) ++f.wideTextLines;
    // Adds up box areas, counting overlaps twice, which is why the sum is capped at 1 after the
    // loop.
    f.textCoverage += t.boundingBox.width() * t.boundingBox.height();
  }
  f.textCoverage = std::min(1.0, f.textCoverage);
  measureSurface(rgb, f);
  return compose(f);
}

}  // namespace vision

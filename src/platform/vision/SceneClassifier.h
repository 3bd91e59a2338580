#pragma once
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/vision/VisionTypes.h"

namespace cv {
class Mat;
}

namespace vision {

// What the object detector found: the best score of each COCO class it saw,
// and one box per person (normalised, origin bottom-left), best first.
struct ObjectDetections {
  std::vector<std::pair<QString, float>> objects;
  std::vector<QRectF> people;
};

// What the other requests already found in the same picture; whatever is
// absent is found by the classifier itself.
struct SceneEvidence {
  std::optional<std::vector<TextObservation>> texts;
  std::optional<std::vector<FaceObservation>> faces;
  std::optional<std::vector<BodyPoseObservation>> bodies;
  // The file names a camera (make/model); unknown for plain images.
  std::optional<bool> cameraMetadata;
  std::optional<ObjectDetections> objects;
};

// Scene classification: scene identifiers with confidences, best first.
//
// No local classifier speaks the platform's label vocabulary, so the
// identifiers are composed: objects from a COCO detector (CenterNet, OpenCV
// DNN) mapped by one table onto the scene words the taxonomy uses, people
// from the face and body detectors, "document"/"printed_page"/
// "screenshot"/"text" from the text layout and the picture's surface, and
// the outdoor words (sky, water, greenery, buildings) from colour, texture
// and straight edges (docs/VISION.md gives their measured precision).
//
// Thread-safe; the model is read when a request first needs it and stays
// until the model store lets it go (ModelStore.h). Without the object model
// the other sources still give their identifiers.
class SceneClassifier {
 public:
  static SceneClassifier& shared();
  explicit SceneClassifier(const QString& modelDirectory);
  ~SceneClassifier();
  SceneClassifier(const SceneClassifier&) = delete;
  SceneClassifier& operator=(const SceneClassifier&) = delete;

  // False when the object model is missing (logged once).
  bool isAvailable() const;

  std::vector<ClassificationObservation> classify(const QImage& image, const SceneEvidence& evidence = {}) const;
  std::vector<ClassificationObservation> classify(const QString& filePath, QString* error = nullptr) const;
  std::vector<ClassificationObservation> classifyRgb(const cv::Mat& rgb, SceneEvidence evidence) const;

  // The objects in a picture (8-bit RGB); nothing without the model.
  ObjectDetections detectObjects(const cv::Mat& rgb) const;

  // What the identifiers are composed from.
  struct Facts {
    std::vector<std::pair<QString, float>> objects;  // COCO label and score
    int personCount = 0;                              // people the object detector sees
    int faceCount = 0;
    float faceScore = 0;  // best face
    int bodyCount = 0;
    float bodyScore = 0;  // best body
    int textLines = 0;
    int wideTextLines = 0;      // lines at least a third of the picture wide
    double textCoverage = 0;    // part of the picture inside text lines
    double paperFraction = 0;   // part that is quiet, light and grey-free (paper)
    double flatFraction = 0;    // part that is perfectly flat (rendered, not photographed)
    std::optional<bool> cameraMetadata;
    // Lines that read as words (confident, a real word or number in them):
    // texture read as letters ("NS" on fur) is not text.
    int wordLines = 0;
    // Layout of a screen: exactly a screen's pixel size, a status-bar band
    // across the top, and how many flat colours cover large regions (a page
    // has one: its paper).
    bool screenSize = false;
    bool statusBand = false;
    int flatColours = 0;
    // Outdoor signals, each the part of the picture it covers: smooth bright
    // sky reaching the top edge (blue, or the grey-white of an overcast day),
    // textured green, water (blue-grey, smooth or rippled horizontally, below
    // the sky), and long straight edges (buildings and other structure).
    double skyFraction = 0;
    double blueSkyFraction = 0;
    double greenFraction = 0;
    double grassFraction = 0;  // green in the lower half
    double waterFraction = 0;
    int longLines = 0;      // straight edges longer than an eighth of the picture's long side
    int verticalLines = 0;  // of those, the upright ones (walls, windows)
    // Height of the largest person (faces, bodies), as a part of the picture.
    double largestPerson = 0;
  };
  static std::vector<ClassificationObservation> compose(const Facts& facts);

  // The 80 COCO classes in the detector's order.
  static const QStringList& cocoLabels();
  // The scene identifiers one COCO class stands for.
  static QStringList identifiersForObject(const QString& cocoLabel);

  // Surface measures of a picture (8-bit RGB): paper and flat fractions,
  // the layout of a screen and the outdoor signals.
  static void measureSurface(const cv::Mat& rgb, Facts& facts);
  // Whether a picture this many pixels wide and high is a whole screen
  // (phones, tablets, monitors; either orientation).
  static bool isScreenSize(int width, int height);
  // Whether a recognised line reads as words rather than texture.
  static bool isWordLine(const TextObservation& line);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace vision

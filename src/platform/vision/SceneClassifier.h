#pragma once
#include <QImage>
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

// What the other requests already found in the same picture; whatever is
// absent is found by the classifier itself.
struct SceneEvidence {
  std::optional<std::vector<TextObservation>> texts;
  std::optional<std::vector<FaceObservation>> faces;
  std::optional<std::vector<BodyPoseObservation>> bodies;
  // The file names a camera (make/model); unknown for plain images.
  std::optional<bool> cameraMetadata;
};

// Scene classification: scene identifiers with confidences, best first.
//
// No local classifier speaks the platform's label vocabulary, so the
// identifiers are composed: objects from a COCO detector (CenterNet, OpenCV
// DNN) mapped by one table onto the scene words the taxonomy uses, people
// from the face and body detectors, and "document"/"printed_page"/
// "screenshot"/"text" from the text layout and the picture's surface.
//
// Thread-safe; the model is read once. Without the object model the other
// sources still give their identifiers.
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
  };
  static std::vector<ClassificationObservation> compose(const Facts& facts);

  // The 80 COCO classes in the detector's order.
  static const QStringList& cocoLabels();
  // The scene identifiers one COCO class stands for.
  static QStringList identifiersForObject(const QString& cocoLabel);

  // Surface measures of a picture (8-bit RGB): paper and flat fractions.
  static void measureSurface(const cv::Mat& rgb, Facts& facts);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace vision

#pragma once
// People, pictures and a stand-in detector for the pose panel tests.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/pose/PoseCompositionAnalyzer.h"
#include "platform/vision/VisionTypes.h"

namespace panelfix {

using vision::BodyJoint;
using vision::BodyPoseObservation;

// A standing figure in y-up coordinates, offset by `dx`.
inline BodyPoseObservation standing(double dx = 0, float confidence = 0.9f) {
  BodyPoseObservation o;
  o.confidence = confidence;
  auto set = [&](BodyJoint j, double x, double y) { o.joints[j] = {QPointF(x + dx, y), confidence}; };
  set(BodyJoint::nose, 0.5, 0.9);
  set(BodyJoint::neck, 0.5, 0.8);
  set(BodyJoint::leftShoulder, 0.55, 0.8);
  set(BodyJoint::rightShoulder, 0.45, 0.8);
  set(BodyJoint::leftElbow, 0.57, 0.65);
  set(BodyJoint::rightElbow, 0.43, 0.65);
  set(BodyJoint::root, 0.5, 0.5);
  set(BodyJoint::leftHip, 0.53, 0.5);
  set(BodyJoint::rightHip, 0.47, 0.5);
  set(BodyJoint::leftKnee, 0.53, 0.3);
  set(BodyJoint::rightKnee, 0.47, 0.3);
  set(BodyJoint::leftAnkle, 0.53, 0.1);
  set(BodyJoint::rightAnkle, 0.47, 0.1);
  return o;
}

// A figure striding to the right: thighs down, ankles far apart. Both rule
// levels explain it at length (the shins, the stride and its widths).
inline BodyPoseObservation striding() {
  BodyPoseObservation o = standing();
  auto set = [&](BodyJoint j, double x, double y) { o.joints[j] = {QPointF(x, y), o.confidence}; };
  set(BodyJoint::leftKnee, 0.48, 0.3);
  set(BodyJoint::leftAnkle, 0.40, 0.1);
  set(BodyJoint::rightKnee, 0.55, 0.3);
  set(BodyJoint::rightAnkle, 0.65, 0.1);
  return o;
}

// An analyzer whose detector finds `people` standing figures side by side in
// every picture, and counts its calls.
struct FakeAnalyzer {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<PoseCompositionAnalyzer> analyzer;
  // One that finds these people in every picture.
  explicit FakeAnalyzer(std::vector<BodyPoseObservation> people) {
    auto counter = calls;
    analyzer = std::make_unique<PoseCompositionAnalyzer>([people, counter](const QImage&, QString*) {
      ++*counter;
      return people;
    });
  }
  explicit FakeAnalyzer(int people = 1, int delayMs = 0) {
    auto counter = calls;
    analyzer = std::make_unique<PoseCompositionAnalyzer>([people, delayMs, counter](const QImage&, QString*) {
      ++*counter;
      if (delayMs) QThread::msleep(delayMs);
      std::vector<BodyPoseObservation> out;
      for (int i = 0; i < people; ++i) out.push_back(standing((i - (people - 1) / 2.0) * 0.25));
      return out;
    });
  }
  // The analyzer waits for its lanes as it goes: the test's own wait.
  ~FakeAnalyzer() {
    const ScopedAllowBlockingForTesting ending;
    analyzer.reset();
  }
};

// A JPEG of `size` with a gradient, written into `folder`.
inline QString writePicture(const QString& folder, const QString& name, QSize size = QSize(640, 480)) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, size.width(), size.height());
  g.setColorAt(0, QColor(200, 180, 150));
  g.setColorAt(1, QColor(60, 90, 120));
  p.fillRect(image.rect(), g);
  p.end();
  const QString path = QDir(folder).filePath(name);
  image.save(path, "JPEG", 90);
  return path;
}

}  // namespace panelfix

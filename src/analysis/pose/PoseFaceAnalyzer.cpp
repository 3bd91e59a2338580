/*
 * Turns an image path into a list of face observations on a single worker thread and calls back on
 * that same thread. analyzeFaces queues the job; detectFaces then loads the upright picture, runs
 * the detector, converts each face and logs the report. Cancellation is tested before the start,
 * after loading and after detection, and a job found cancelled returns without an answer.
 */
#include "analysis/pose/PoseFaceAnalyzer.h"

#include <QFileInfo>

#include "analysis/pose/PoseAnalysisInput.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/vision/FaceLandmarkDetector.h"

namespace {
const QString kPoseFacePrefix = QStringLiteral("POSE_FACE - ");
}

PoseFaceAnalyzer& PoseFaceAnalyzer::shared() {
  static auto* instance = [] {
    auto* analyzer =
        new PoseFaceAnalyzer(installedDetector(&vision::FaceLandmarkDetector::shared, QStringLiteral("人脸模型未安装")));
    // Never destroyed: drained at quit like the other long-lived pools.
    WorkerPools::adopt(analyzer->m_processingQueue->get(), WorkerPools::Queued::drop);
    return analyzer;
  }();
  return *instance;
}

PoseFaceAnalyzer::PoseFaceAnalyzer(Detector detector)
    : m_detector(std::move(detector)), m_processingQueue(std::make_unique<Background::OwnedPool>(1, "PoseFaces")) {}

// Analyses already asked for still run before it goes.
PoseFaceAnalyzer::~PoseFaceAnalyzer() { m_processingQueue->waitForDone(); }

void PoseFaceAnalyzer::analyzeFaces(const QString& imagePath, Completion completion, const CancelToken& cancel) {
  // The job holds a raw `this`, so the analyzer must outlive it; the destructor's waitForDone
  // ensures that. Path, callback and token are held by value because the caller has long returned.
  Background::post(m_processingQueue->get(), [this, imagePath, completion = std::move(completion), cancel] {
    if (!cancel.isCancelled()) detectFaces(imagePath, completion, cancel);
  });
}

QImage PoseFaceAnalyzer::loadImage(const QString& imagePath) {
  return loadUprightForAnalysis(imagePath, kPoseFacePrefix);
}

void PoseFaceAnalyzer::logReport(const QString& fileName, const std::vector<FaceObservation>& faces) {
  for (const QString& line : FaceAnalysis::reportLines(fileName, faces)) Log::line(line);
}

void PoseFaceAnalyzer::detectFaces(const QString& imagePath, const Completion& completion,
                                   const CancelToken& cancel) const {
  const QImage upright = loadUprightForAnalysis(imagePath, kPoseFacePrefix, cancel.flag());
  // Tested before isNull, so that a load given up on cancellation is not answered as an unreadable
  // file.
  if (cancel.isCancelled()) return;
  if (upright.isNull()) {
    completion(std::nullopt);
    return;
  }
  QString error;
  const auto detected = m_detector(upright, &error);
  if (cancel.isCancelled()) return;
  if (!error.isEmpty()) {
    Log::line(QStringLiteral("POSE_FACE - 人脸检测失败: ") + error);
    completion(std::nullopt);
    return;
  }
  const QString fileName = QFileInfo(imagePath).fileName();
  std::vector<FaceObservation> faces;
  for (const auto& f : detected) faces.push_back(FaceAnalysis::fromVision(f));
  // Finding nobody is still a success: the report is skipped, but the answer carries the file name
  // and an empty list, unlike the nullopt of a failure.
  if (!faces.empty()) logReport(fileName, faces);
  completion(std::make_pair(fileName, faces));
}

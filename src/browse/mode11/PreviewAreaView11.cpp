/*
 * Shows the selected picture and publishes its tags, classification, pose lines, face lines and
 * shot to the shared state. `updateVisionInfo` takes the tags from the first source that has them:
 * the cache, the folder's index, the stored summary, then the vision analyzer. A people mark leads
 * on to pose analysis, and a pose without usable lines leads to face analysis. Analyses wait until
 * the selection has rested and the picture has loaded. Answers come back later, so they are
 * checked against the current selection by a generation number, a cancel token or the folder and
 * name.
 */
#include "browse/mode11/PreviewAreaView11.h"

#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "analysis/pose/PoseCompositionAnalyzer.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionPreviewValues.h"
#include "state/QELModeState.h"
#include "browse/common/ProfessionalPreview.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "settings/Mode11Preferences.h"

using F = QELModeState::Field;

PreviewAreaView11::Analyzers PreviewAreaView11::Analyzers::shared() {
  Analyzers a;
  a.vision = [](const QString& path, const QObject* context, const CancelToken& cancel,
                std::function<void(std::optional<VisionRecognitionResult>)> done) {
    VisionIndexService::shared().analyzeImageAsync(path, std::move(done), context, cancel);
  };
  a.pose = [](const QString& path, const QStringList& tags, const std::optional<QString>& mark,
              const QObject* context, const CancelToken& cancel,
              std::function<void(std::optional<PoseCompositionResult>)> done) {
    PoseCompositionAnalyzer::shared().analyze(
        path, tags, mark, [done = std::move(done)](const std::optional<PoseCompositionResult>& r) { done(r); },
        context, cancel);
  };
  // This analyzer takes no context object, unlike the other two, so `requestFaceAnalysis` wraps
  // the answer in a delivery bound to the view.
  a.faces = [](const QString& path, const CancelToken& cancel, PoseFaceAnalyzer::Completion done) {
    PoseFaceAnalyzer::shared().analyzeFaces(path, std::move(done), cancel);
  };
  return a;
}

PreviewAreaView11::PreviewAreaView11(QELModeState& state, QWidget* parent)
    : PreviewAreaView11(state, Analyzers::shared(), parent) {}

// Taking the analyzers as a parameter lets a caller run the same flow with others than the shared
// ones.
PreviewAreaView11::PreviewAreaView11(QELModeState& state, Analyzers analyzers, QWidget* parent)
    : QWidget(parent), m_state(state), m_analyzers(std::move(analyzers)) {
  // Same frame, prompt, picture and preloads as the film-roll and waterfall
  // panes; the picture style is the creative one's (PreviewImageView11::style).
  m_area = new ProfessionalPreviewArea(state, QStringLiteral("PreviewImageView11 - "), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_area);
  m_settleTimer = new QTimer(this);
  m_settleTimer->setSingleShot(true);
  m_settleTimer->setInterval(kSettleDelayMs);
  connect(m_settleTimer, &QTimer::timeout, this, [this] { settle(); });
  connect(m_area->imageView(), &PreviewImage::loadEnded, this, [this] {
    // `settle` sets the flag when it finds the picture still loading. Clearing it here means that
    // one wait leads to one retry, and other loads ending do nothing.
    if (std::exchange(m_waitingForPicture, false)) settle();
  });

  // A new folder needs a new index, and its arrival refreshes the values; a new selection is
  // answered from what is already loaded.
  connect(&state, &Observable::changed, this, [this](int field) {
    if (field == QELModeState::f(F::originalFolderPath)) {
      loadVisionIndex(m_state.originalFolderPath.get());
    } else if (field == QELModeState::f(F::selectedImageIndex)) {
      updateVisionInfo();
    }
  });
  // The Vision switch of the settings page.
  Mode11Preferences& preferences = Mode11Preferences::shared();
  m_visionEnabled = preferences.isVisionIndexEnabled;
  connect(&preferences, &Observable::changed, this, [this, &preferences](int) {
    setVisionIndexEnabled(preferences.isVisionIndexEnabled);
  });
  // Posted from the index's worker, while this view may be going.
  NotificationCenter::defaultCenter().addObserver(
      VisionIndexService::kDidUpdateNotification, this,
      [toView = Background::Delivery(this), this](const Notification& n) {
        // The update information is copied into the delivered call, as the notification may be
        // gone by the time it runs.
        toView([this, info = n.userInfo] { handleVisionIndexDidUpdate(info); });
      });
}

QSize PreviewAreaView11::sizeHint() const { return m_area->sizeHint(); }

// Switching off makes `currentKey` empty, so the update cancels running analyses and clears the
// published values. Switching on works like selecting the picture anew.
void PreviewAreaView11::setVisionIndexEnabled(bool on) {
  if (m_visionEnabled == on) return;
  m_visionEnabled = on;
  updateVisionInfo();
}

void PreviewAreaView11::setSettleDelay(int ms) { m_settleTimer->setInterval(ms); }

// There is one slot per kind of analysis, so a later request of the same kind replaces the one
// being held.
void PreviewAreaView11::whenSettled(Analysis kind, std::function<void()> start) {
  if (m_settled) start();
  else m_heldAnalyses[size_t(kind)] = std::move(start);
}

void PreviewAreaView11::settle() {
  // The picture on screen is what the user waits for, and the analyses
  // decode the same file again: beside busy processes they would share its
  // processor. They start once it is in.
  const PreviewImage* shown = m_area->imageView();
  if (shown->isLoading() && !shown->identity().isEmpty()) {
    m_waitingForPicture = true;
    return;
  }
  // Set before the held analyses start, so a follow-up request made by one of them begins at once
  // and is not held with nothing left to release it.
  m_settled = true;
  for (auto& held : m_heldAnalyses)
    if (const auto start = std::exchange(held, nullptr)) start();
}

void PreviewAreaView11::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Spontaneous shows come from the window system, such as restoring a minimised window, and need
  // no new load.
  if (e->spontaneous()) return;
  loadVisionIndex(m_state.originalFolderPath.get());
  updateVisionInfo();
}

// An empty key stands for nothing to analyse: Vision is off, no folder is open or no picture is
// selected. Otherwise it is the picture's full path.
QString PreviewAreaView11::currentKey() const {
  if (!m_visionEnabled) return {};
  const auto folder = m_state.originalFolderPath.get();
  const auto name = const_cast<QELModeState&>(m_state).selectedImageFileName();
  if (!folder || !name) return {};
  return *folder + QLatin1Char('/') + *name;
}

// Also false while Vision is off, because the key is then empty and the path compared with it
// holds at least a slash.
bool PreviewAreaView11::isCurrent(const QString& name, const QString& folder) const {
  return currentKey() == folder + QLatin1Char('/') + name;
}

// The caches are keyed by file name alone, so the same name in another folder would find the wrong
// values. Pending names go too, so that the new folder's pictures can be requested.
void PreviewAreaView11::emptyFolderCaches() {
  m_runtimeTagCache.clear();
  m_pendingTagRequests.clear();
  m_poseCompositionCache.clear();
  m_compositionShotCache.clear();
  m_pendingPoseRequests.clear();
  // Face requests leave only when they answer.
}

void PreviewAreaView11::clearPose() {
  m_state.setPoseCompositionLines(QStringList{});
  m_state.setCurrentCompositionShot(std::nullopt);
  m_state.setFaceCompositionLines(QStringList{});
}

void PreviewAreaView11::loadVisionIndex(const std::optional<QString>& folderPath) {
  // Counted up even when no folder is open, so that a load still on its way is dropped. If load 5
  // starts before load 4 answers, the answer to 4 no longer matches.
  const quint64 generation = ++m_indexGeneration;
  m_indexLoading = folderPath.has_value();
  if (!folderPath) {
    m_indexData.reset();
    emptyFolderCaches();
    m_state.setPoseCompositionLines(QStringList{});
    m_state.setCurrentCompositionShot(std::nullopt);
    return;
  }
  VisionPreviewValues::loadIndexAsync(
      *folderPath, m_state.imageFiles.get(), this,
      [this, generation, folder = *folderPath](std::optional<VisionIndexFileData> index) {
        // A load for a folder no longer open, or overtaken by a newer one, is dropped.
        if (generation != m_indexGeneration) return;
        // Reached by the newest load only. An overtaken one returns before this, so the flag stays
        // set while the newer load runs.
        m_indexLoading = false;
        if (m_state.originalFolderPath.get() != folder) return;
        m_indexData = std::move(index);
        emptyFolderCaches();
        // The key is usually unchanged here, so this looks the values up again without cancelling
        // analyses or restarting the settle delay.
        updateVisionInfo();
      });
}

void PreviewAreaView11::handleVisionIndexDidUpdate(const QVariantMap& userInfo) {
  const QVariant value = userInfo.value(QStringLiteral("folderPath"));
  if (value.typeId() != QMetaType::QString) return;
  const auto folder = m_state.originalFolderPath.get();
  // Notices about other folders are ignored, as their index is not the one on show.
  if (!folder || value.toString() != *folder) return;
  loadVisionIndex(folder);
}

// Runs for a new selection and again for the same one, when the index arrives or the view is
// shown. The reset below depends on the key, so a repeat keeps running work and goes on to the
// lookup.
void PreviewAreaView11::updateVisionInfo() {
  const QString key = currentKey();
  if (key != m_publishedKey) {
    // A new picture: nothing of the previous one's shot or face may stay up
    // while this one's values are worked out.
    m_publishedKey = key;
    ++m_selectionGeneration;
    clearPose();
    // The previous picture's analyses: held ones are dropped, queued ones
    // never start, running ones stop; this one's wait for the key to rest.
    m_analysisCancel.cancel();
    // Requests hold copies of the old token, so cancelling reaches them. A fresh one is needed, or
    // the new picture's analyses would count as cancelled from the start.
    m_analysisCancel = CancelToken();
    m_pendingTagRequests.clear();
    m_pendingPoseRequests.clear();
    m_pendingFaceRequests.clear();
    m_heldAnalyses = {};
    m_settled = false;
    m_waitingForPicture = false;
    m_settleTimer->start();
  }
  if (key.isEmpty()) {
    m_state.setCurrentVisionClassification(std::nullopt);
    m_state.setCurrentVisionTags(QStringList{});
    m_state.setPoseCompositionLines(QStringList{});
    return;
  }
  // A key that is not empty means that folder and name both hold a value, so they can be read
  // without another test.
  const QString folder = *m_state.originalFolderPath.get();
  const QString name = *m_state.selectedImageFileName();

  if (const auto it = m_runtimeTagCache.constFind(name); it != m_runtimeTagCache.constEnd()) {
    continueWithTags(name, folder, it.value());
    return;
  }
  if (m_indexData && m_indexData->results.contains(name)) {
    const QStringList tags = VisionPreviewValues::visionTags(m_indexData->results.value(name));
    m_runtimeTagCache.insert(name, tags);
    continueWithTags(name, folder, tags);
    return;
  }
  // The summary is read on a worker; until it answers nothing is shown.
  m_state.setCurrentVisionClassification(std::nullopt);
  m_state.setCurrentVisionTags(QStringList{});
  m_state.setPoseCompositionLines(QStringList{});
  // The index on its way may hold this picture: analysing it afresh now
  // would be wasted work. The index's answer comes back here.
  if (m_indexLoading) return;
  const quint64 generation = m_selectionGeneration;
  VisionPreviewValues::summaryTagsAsync(folder, name, this,
                                        [this, generation, name, folder](std::optional<QStringList> tags) {
                                          // The generation matters when the user goes from A to B
                                          // and back to A: the first answer for A would pass
                                          // `isCurrent`, but it belongs to an earlier selection.
                                          if (generation != m_selectionGeneration || !isCurrent(name, folder)) return;
                                          // No list means the summary has nothing for this
                                          // picture. An empty list is an answer and is cached like
                                          // any other.
                                          if (!tags) {
                                            requestRuntimeTags(name, folder);
                                            return;
                                          }
                                          m_runtimeTagCache.insert(name, *tags);
                                          continueWithTags(name, folder, *tags);
                                        });
}

void PreviewAreaView11::continueWithTags(const QString& name, const QString& folder, const QStringList& tags) {
  if (m_indexData && m_indexData->results.contains(name)) {
    // The mark comes from the index here, never from the tag cache, which holds tags alone. With a
    // mark in hand the vision analyzer is not needed.
    if (const auto mark = VisionPreviewValues::trimmedMark(m_indexData->results.value(name).classificationMark)) {
      m_state.setCurrentVisionClassification(mark);
      m_state.setCurrentVisionTags(tags);
      updatePoseComposition(name, mark, folder);
      return;
    }
  }
  // Known tags go on screen first, and the analyzer is still asked, since its result can bring the
  // missing mark. This also happens for a picture analysed earlier and selected again.
  publishWithoutMark(name, folder, tags);
}

void PreviewAreaView11::publishWithoutMark(const QString& name, const QString& folder, const QStringList& tags) {
  m_state.setCurrentVisionClassification(std::nullopt);
  m_state.setCurrentVisionTags(tags);
  clearPose();
  requestRuntimeTags(name, folder);
}

void PreviewAreaView11::requestRuntimeTags(const QString& name, const QString& folder) {
  // Repeated updates for one picture would otherwise start the same analysis several times.
  if (m_pendingTagRequests.contains(name)) return;
  m_pendingTagRequests.insert(name);
  whenSettled(Analysis::vision, [this, name, folder, cancel = m_analysisCancel] {
    m_analyzers.vision(folder + QLatin1Char('/') + name, this, cancel,
                       [this, name, folder, cancel](std::optional<VisionRecognitionResult> result) {
                         // A cancelled answer must not reach the method at all. If the picture was
                         // left and selected again, it would remove the pending name that now
                         // belongs to the newer request.
                         if (!cancel.isCancelled()) applyRuntimeResult(result, name, folder);
                       });
  });
}

void PreviewAreaView11::applyRuntimeResult(const std::optional<VisionRecognitionResult>& result, const QString& name,
                                           const QString& folder) {
  m_pendingTagRequests.remove(name);
  if (!isCurrent(name, folder)) return;
  if (!result) {
    Log::line(QStringLiteral("VISION_INDEX - ") + name + QStringLiteral(": 识别失败"));
    m_state.setCurrentVisionClassification(std::nullopt);
    // After a failure the tags already known stay up; with none cached this is an empty list.
    m_state.setCurrentVisionTags(m_runtimeTagCache.value(name));
    m_state.setPoseCompositionLines(QStringList{});
    return;
  }
  const QStringList tags = VisionPreviewValues::visionTags(*result);
  m_runtimeTagCache.insert(name, tags);
  const auto mark = VisionPreviewValues::trimmedMark(result->classificationMark);
  m_state.setCurrentVisionClassification(mark);
  // Published before the pose step, because `updatePoseComposition` reads the tags back from the
  // state to pass them to the analyzer.
  m_state.setCurrentVisionTags(tags);
  updatePoseComposition(name, mark, folder);
}

void PreviewAreaView11::updatePoseComposition(const QString& name, const std::optional<QString>& mark,
                                              const QString& folder) {
  // Pictures without a people mark get no pose or face analysis, and values left from an earlier
  // mark are cleared.
  if (!VisionPreviewValues::isPeopleMark(mark)) {
    clearPose();
    return;
  }
  // Only poses that gave lines are cached, so a picture without them is analysed again when it is
  // next selected. The shot is looked up separately because lines can exist without one.
  if (const auto it = m_poseCompositionCache.constFind(name); it != m_poseCompositionCache.constEnd()) {
    m_state.setPoseCompositionLines(it.value());
    const auto shot = m_compositionShotCache.constFind(name);
    m_state.setCurrentCompositionShot(shot != m_compositionShotCache.constEnd() ? std::optional(shot.value())
                                                                               : std::nullopt);
    return;
  }
  if (m_pendingPoseRequests.contains(name)) return;
  m_pendingPoseRequests.insert(name);
  whenSettled(Analysis::pose, [this, name, folder, mark, tags = m_state.currentVisionTags.get(), cancel = m_analysisCancel] {
    m_analyzers.pose(folder + QLatin1Char('/') + name, tags, mark, this, cancel,
                     [this, name, folder, cancel](std::optional<PoseCompositionResult> result) {
                       if (!cancel.isCancelled()) applyPoseResult(result, name, folder);
                     });
  });
}

void PreviewAreaView11::applyPoseResult(const std::optional<PoseCompositionResult>& result, const QString& name,
                                        const QString& folder) {
  m_pendingPoseRequests.remove(name);
  if (!isCurrent(name, folder)) return;
  // The lines describe the first person, while the shot is estimated from all of them. With no
  // person, or no lines for the first, the method falls through to the faces.
  if (result && !result->persons.empty()) {
    const auto lines = PoseCompositionAnalyzer::describeJoints(result->persons.front());
    if (lines && !lines->isEmpty()) {
      m_poseCompositionCache.insert(name, *lines);
      m_state.setPoseCompositionLines(*lines);
      const auto shot = CompositionShots::estimate(result->fileName, result->persons);
      if (shot) m_compositionShotCache.insert(name, *shot);
      m_state.setCurrentCompositionShot(shot);
      return;
    }
  }
  m_state.setPoseCompositionLines(QStringList{});
  m_state.setCurrentCompositionShot(std::nullopt);
  requestFaceAnalysis(name, folder);
}

void PreviewAreaView11::requestFaceAnalysis(const QString& name, const QString& folder) {
  if (m_pendingFaceRequests.contains(name)) return;
  m_pendingFaceRequests.insert(name);
  // A pose answer that is still valid arrives after the selection has settled, so this normally
  // starts at once.
  whenSettled(Analysis::faces, [this, name, folder, cancel = m_analysisCancel] {
    m_analyzers.faces(folder + QLatin1Char('/') + name, cancel,
                      [toView = Background::Delivery(this), this, name, folder,
                       cancel](const PoseFaceAnalyzer::Answer& answer) {
                        toView([this, answer, name, folder, cancel] {
                          // Tested on delivery and not when the analyzer answers, because the
                          // selection can change between the two.
                          if (!cancel.isCancelled()) applyFaceResult(answer, name, folder);
                        });
                      });
  });
}

void PreviewAreaView11::applyFaceResult(const PoseFaceAnalyzer::Answer& answer, const QString& name,
                                        const QString& folder) {
  m_pendingFaceRequests.remove(name);
  if (!isCurrent(name, folder)) return;
  if (answer) {
    const auto lines = PoseFaceAnalyzer::describeFaces(answer->second);
    if (lines && !lines->isEmpty()) {
      m_state.setFaceCompositionLines(*lines);
      // A described face sets the shot to `cu`, replacing the empty one that `applyPoseResult`
      // published. The face lines are not cached, so they are worked out again at the next
      // selection.
      if (!answer->second.empty()) {
        m_compositionShotCache.insert(name, CompositionShot::cu);
        m_state.setCurrentCompositionShot(CompositionShot::cu);
      }
      return;
    }
  }
  // No answer or no lines clears the face lines and leaves the shot as the pose step set it.
  m_state.setFaceCompositionLines(QStringList{});
}

#pragma once
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <array>
#include <optional>

#include "analysis/pose/CompositionShot.h"
#include "analysis/pose/PoseFaceAnalyzer.h"
#include "analysis/pose/PoseRecords.h"
#include "analysis/vision/VisionRecords.h"
#include "platform/CancelToken.h"

class PreviewArea;
class QELModeState;
class QTimer;

// Creative mode's preview pane: the selected picture in the professional
// style, turned by its display rotation. It also works out the picture's
// mark, Vision tags and pose or face description (caches of this folder,
// the index and summary files, then analyses of the one picture) and
// publishes them in the state for the creative panels; it draws none of them.
//
// A held arrow key crosses many pictures a second and a picture's analyses
// take seconds of several cores: they start only once the selection has
// stayed on the picture for the settle delay and its preview is in, and a
// new picture cancels the previous one's (queued ones never start, running
// ones stop at their next check; answers that still come are dropped).
class PreviewAreaView11 : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSettleDelayMs = 250;

  // The single-picture analyses; tests put their own in. Each is given the
  // cancel token of the picture it is asked for.
  struct Analyzers {
    // Answers on the GUI thread (nothing: unreadable or failed).
    std::function<void(const QString& path, const QObject* context, const CancelToken& cancel,
                       std::function<void(std::optional<VisionRecognitionResult>)> done)>
        vision;
    // Answers on the GUI thread (nothing: nobody found).
    std::function<void(const QString& path, const QStringList& tags, const std::optional<QString>& mark,
                       const QObject* context, const CancelToken& cancel,
                       std::function<void(std::optional<PoseCompositionResult>)> done)>
        pose;
    // May answer on any thread.
    std::function<void(const QString& path, const CancelToken& cancel, PoseFaceAnalyzer::Completion done)> faces;

    static Analyzers shared();
  };

  explicit PreviewAreaView11(QELModeState& state, QWidget* parent = nullptr);
  PreviewAreaView11(QELModeState& state, Analyzers analyzers, QWidget* parent = nullptr);

  PreviewArea* previewArea() const { return m_area; }

  // Follows Mode11Preferences ("Mode11_IS_VISION_INDEX", on by default).
  void setVisionIndexEnabled(bool on);
  bool isVisionIndexEnabled() const { return m_visionEnabled; }

  // How long the selection stays on a picture before its analyses start.
  void setSettleDelay(int ms);

  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void loadVisionIndex(const std::optional<QString>& folderPath);
  void handleVisionIndexDidUpdate(const QVariantMap& userInfo);
  void updateVisionInfo();
  void continueWithTags(const QString& name, const QString& folder, const QStringList& tags);
  void publishWithoutMark(const QString& name, const QString& folder, const QStringList& tags);
  void requestRuntimeTags(const QString& name, const QString& folder);
  void applyRuntimeResult(const std::optional<VisionRecognitionResult>& result, const QString& name,
                          const QString& folder);
  void updatePoseComposition(const QString& name, const std::optional<QString>& mark, const QString& folder);
  void applyPoseResult(const std::optional<PoseCompositionResult>& result, const QString& name, const QString& folder);
  void requestFaceAnalysis(const QString& name, const QString& folder);
  void applyFaceResult(const PoseFaceAnalyzer::Answer& answer, const QString& name, const QString& folder);
  enum class Analysis { vision, pose, faces };
  // Starts an analysis of the selected picture now when it has settled, else
  // once it does (unless the selection moves on first); a later request of
  // the same kind while waiting takes the earlier one's place.
  void whenSettled(Analysis kind, std::function<void()> start);
  void settle();

  // "folder/name" of the picture whose values are published; empty when none.
  QString currentKey() const;
  bool isCurrent(const QString& name, const QString& folder) const;
  void emptyFolderCaches();
  void clearPose();

  QELModeState& m_state;
  Analyzers m_analyzers;
  PreviewArea* m_area;
  bool m_visionEnabled = true;

  std::optional<VisionIndexFileData> m_indexData;
  QHash<QString, QStringList> m_runtimeTagCache;
  QSet<QString> m_pendingTagRequests;
  QHash<QString, QStringList> m_poseCompositionCache;
  QHash<QString, CompositionShot> m_compositionShotCache;
  QSet<QString> m_pendingPoseRequests;
  QSet<QString> m_pendingFaceRequests;

  QTimer* m_settleTimer;
  bool m_settled = false;
  bool m_waitingForPicture = false;  // settled, but the preview's own load still runs
  std::array<std::function<void()>, 3> m_heldAnalyses;  // by Analysis, waiting for the picture to settle
  CancelToken m_analysisCancel;                         // the selected picture's analyses

  QString m_publishedKey;
  quint64 m_indexGeneration = 0;      // a newer load drops an older one's answer
  bool m_indexLoading = false;        // until the index answers, no picture is analysed afresh
  quint64 m_selectionGeneration = 0;  // a summary answer for another picture is dropped
};

#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

#include "analysis/pose/PoseRecords.h"
#include "analysis/pose/PoseValueLevel1.h"
#include "analysis/pose/PoseValueLevel2.h"
#include "platform/CancelToken.h"

class QELModeState;
class PoseCompositionAnalyzer;

// The pose panel's state and behaviour: it follows the browse state's
// selection, reads the selected picture and asks the pose analyzer about it,
// evaluates every person against both pose rule levels, moves the selection
// with the arrow keys and runs the two index exports. The view (PosePanelOverlay)
// redraws from `changed`. Lives on the main thread; pictures are read and
// exports run on worker threads.
class PosePanelModel : public QObject {
  Q_OBJECT
 public:
  enum class Move { left, right, up, down };
  using Reveal = std::function<void(const QStringList& paths)>;

  explicit PosePanelModel(QELModeState& state, QObject* parent = nullptr);
  PosePanelModel(QELModeState& state, PoseCompositionAnalyzer& analyzer, QObject* parent = nullptr);
  ~PosePanelModel() override;

  QELModeState& state() const { return m_state; }

  // What the panel shows.
  const std::optional<PoseCompositionResult>& poseResult() const { return m_poseResult; }
  const std::map<int, PoseValueLevel1Result>& lev1Results() const { return m_lev1Results; }
  const std::map<int, PoseValueLevel2Result>& lev2Results() const { return m_lev2Results; }
  bool isLoading() const { return m_isLoading; }
  const std::optional<QString>& currentLoadingFileName() const { return m_currentLoadingFileName; }
  // The selected file's picture (upright, reduced for display), or null.
  const QImage& image() const { return m_image; }
  const QString& imageFileName() const { return m_imageFileName; }
  // Why the selected file shows no picture; empty when it has one.
  const QString& imageProblem() const { return m_imageProblem; }
  // Grows whenever the result, its evaluations or the loading flag change.
  int resultsRevision() const { return m_resultsRevision; }
  // The result is drawn only over the picture it was found in.
  bool showsAnnotations() const;

  bool isExportingIndex() const { return m_isExportingIndex; }
  const std::optional<QString>& exportStatusMessage() const { return m_exportStatusMessage; }
  bool isExportingBatch() const { return m_isExportingBatch; }
  double batchProgress() const { return m_batchProgress; }
  const std::optional<QString>& batchStatusMessage() const { return m_batchStatusMessage; }
  bool canExportSingle() const;
  bool canExportBatch() const;

  // Starts following the selection and loads the selected file.
  void start();
  void loadCurrentImageAndPose();
  void applyPoseResult(const std::optional<PoseCompositionResult>& result, const QString& requestedFileName);
  void recalculatePoseEvaluations();
  // Queued on the main thread; a move beyond the list changes nothing.
  void move(Move move);

  void startSingleIndexExport();
  void startBatchIndexExport();
  void updateBatchProgress(const QString& fileName, double fraction);
  void finishIndexExport(const std::optional<QString>& path);
  void finishBatchExport(const QStringList& paths);

  // Tests stand in for the file manager and bound the batch.
  void setReveal(Reveal reveal) { m_reveal = std::move(reveal); }
  void setTilesPerBoard(int tiles) { m_tilesPerBoard = tiles; }

  // Three lines printed every time creative mode opens the panel.
  static void featureLogBanner();
  // The longest side asked of the preview path when no pane has set one (the
  // panel otherwise takes the picture at the pane's size, as the pane shows it).
  static constexpr int kDisplayPictureSide = 1600;

 signals:
  void changed();

 private:
  void onStateChanged(int field);
  void clearResults();
  void requestPicture(const QString& name, const QString& path);

  QELModeState& m_state;
  PoseCompositionAnalyzer& m_analyzer;
  CancelToken m_pictureLoad;  // the picture asked of the preview path
  quint64 m_pictureGeneration = 0;
  std::optional<QString> m_followedName;
  bool m_started = false;
  int m_resultsRevision = 0;

  std::optional<PoseCompositionResult> m_poseResult;
  std::map<int, PoseValueLevel1Result> m_lev1Results;
  std::map<int, PoseValueLevel2Result> m_lev2Results;
  bool m_isLoading = false;
  QImage m_image;
  QString m_imageFileName;
  QString m_imageProblem;
  bool m_isExportingIndex = false;
  std::optional<QString> m_exportStatusMessage;
  bool m_isExportingBatch = false;
  double m_batchProgress = 0;
  std::optional<QString> m_batchStatusMessage;
  std::optional<QString> m_currentLoadingFileName;
  Reveal m_reveal;
  int m_tilesPerBoard;
};

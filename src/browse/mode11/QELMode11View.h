#pragma once
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/vision/VisionIndexService.h"
#include "browse/common/BrowseModeRoot.h"
#include "browse/mode11/ClassifierPanelOverlayView.h"
#include "browse/mode11/DirPanelOverlayView.h"
#include "services/navigation/CreativeControls.h"

class AssistantRollOverlay;
class BrowseAreaView11;
class HistogramOverlayView;
class NameGroupingProgressView;
class PosePanelOverlay;
class PreviewAreaView11;
class QAbstractButton;
class QTimer;
class StatusBarView11;
class ToolbarView11;
class WatermarkAppIDReaderTask;

// Root view of creative mode (browse mode 11): the Vision-aware preview beside
// a column of toolbar, grid and status bar, and over them the panels it opens
// (assistant report, pose panel, histogram, directory and roll panel,
// classifier panel) and the progress card of its long folder tools. Folder
// choice and loading, moves, labels and the saved position are the shared
// browse root's; this view adds the write-access request on opening a folder,
// key "4" (green label after 0.3 s, double press: directory panel) and the
// arrows of the open directory panel, and starts the classifier tools.
class QELMode11View : public BrowseModeRoot {
  Q_OBJECT
 public:
  QELMode11View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr);
  ~QELMode11View() override;

  PreviewAreaView11* previewArea() const { return m_preview; }
  ToolbarView11* toolbar() const { return m_toolbar; }
  BrowseAreaView11* browseArea() const { return m_browse; }
  StatusBarView11* statusBar() const { return m_statusBar; }

  // Folder: the toolbar, the directory panel, the roll screens.
  void selectFolder(const QUrl& url) { handleFolderSelection(url); }
  void loadFolder() override;

  // Panels. Each shows while its flag is true; any combination may be open.
  bool isShowingAssistantRoll() const { return !m_assistant.isNull(); }
  bool isShowingHistogram() const { return !m_histogram.isNull(); }
  bool isShowingPosePanel() const { return !m_posePanel.isNull(); }
  bool isShowingClassifierPanel() const { return !m_classifier.isNull(); }
  bool isShowingDirPanel() const { return !m_dirPanel.isNull(); }
  void openAssistantRoll();
  void closeAssistantRoll();
  void toggleHistogram();
  void openPosePanel();
  void openClassifierPanel();
  void closeClassifierPanel();
  void openDirPanel();
  void closeDirPanel();
  AssistantRollOverlay* assistantOverlay() const;
  HistogramOverlayView* histogramOverlay() const;
  PosePanelOverlay* posePanel() const;
  ClassifierPanelOverlayView* classifierPanel() const { return m_classifier; }
  DirPanelOverlayView* dirPanel() const { return m_dirPanel; }
  std::optional<int> dirPanelSelectedRollIndex() const { return m_dirPanelSelectedRollIndex; }

  // Keys: the root's own layer; every press it leaves goes to the table.
  bool handleKeyPress(QKeyEvent* event);
  bool handleDirPanelArrowKey(int key);
  bool handleKey4Press();
  bool isKey4Pending() const;

  // The selected picture's colour tag, toggled.
  void toggleSystemColorTag(ImageAnnotation::Color color) { toggleColorLabel(color); }

  // Classifier tools.
  QList<ClassifierPanelAction> classifierPanelActions();
  void startNameGrouping();
  void startPrefixCleanup();
  void startWatermarkReading();
  void startOrganizeByAppID();
  void abortWatermarkTask();
  void abortVisionIndexRun();

  // The progress card of the long tools.
  struct Progress {
    bool showing = false;
    double fraction = 0;
    int current = 0;
    int total = 0;
    std::optional<QDateTime> startTime;
    QString title = QStringLiteral("正在处理...");
  };
  const Progress& progress() const { return m_progress; }
  NameGroupingProgressView* progressView() const { return m_progressView; }
  // The abort button under the card while a watermark reading or an index
  // run can be stopped; null otherwise.
  QAbstractButton* abortButton() const;
  bool isWatermarkRunning() const { return bool(m_watermarkTask); }

 protected:
  void loadChosenFolder() override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static Rules creativeRules();
  void buildPanes();
  void restackOverlays();
  void showDirPanel(std::optional<DirPanelOverlayView::PanelTab> tab);
  void placeOverlays();
  void flushPendingKey4();
  void watchFolderChanges();

  // Classifier steps.
  // While a tool runs, says so and returns true.
  bool refuseWhileBusy();
  // The open folder; without one (or, when asked, without pictures) says so.
  std::optional<QString> folderForTool(bool needsImages);
  void showRefusal(const CreativeControls::Refusal& refusal);
  void confirmNameGrouping(const QString& folder);
  void startVisionIndexThenGroup(const QString& folder);
  // The folder's Vision index behind the progress card, which can abort it;
  // then `next` (unless aborted) with whether an index was written. Refused
  // while a run is going.
  void runVisionIndexThen(const QString& folder, std::function<void(bool written)> next);
  void performNameGrouping(const QString& folder);
  void showNameGroupingResult(int groups, int renamed, const std::optional<QString>& error);
  void showPrefixCleanupResult(int processed, const std::optional<QString>& error);
  void startVisionIndexThenReadWatermarks(const QString& folder);
  // Without people pictures, offers the index run when `offerIndexRun`.
  void runWatermarkReading(const QStringList& files, const QString& folder, bool offerIndexRun);
  void finishWatermarkReading(const std::shared_ptr<WatermarkAppIDReaderTask>& task, const QStringList& mosaics,
                              const QStringList& files);
  void confirmOrganize(const QString& folder, const QString& textFile);
  void finishOrganizeByAppID(bool success, const std::optional<QString>& outputPath,
                             const std::optional<QString>& message);
  void showAlert(const QString& title, const QString& message);
  void showRevealAlert(const QString& title, const QString& message, const QString& revealPath, bool selectFile);
  void setProgress(const Progress& progress);
  void refreshProgressCard();

  PreviewAreaView11* m_preview = nullptr;
  ToolbarView11* m_toolbar = nullptr;
  BrowseAreaView11* m_browse = nullptr;
  StatusBarView11* m_statusBar = nullptr;

  QPointer<AssistantRollOverlay> m_assistant;
  QPointer<HistogramOverlayView> m_histogram;
  QPointer<PosePanelOverlay> m_posePanel;
  QPointer<ClassifierPanelOverlayView> m_classifier;
  QPointer<DirPanelOverlayView> m_dirPanel;
  std::optional<int> m_dirPanelSelectedRollIndex;
  std::optional<DirPanelOverlayView::PanelTab> m_dirPanelInitialTab;

  // Long tools: the progress card and what can be stopped.
  Progress m_progress;
  QWidget* m_progressHost = nullptr;
  NameGroupingProgressView* m_progressView = nullptr;
  QAbstractButton* m_abortWatermark = nullptr;
  QAbstractButton* m_abortIndex = nullptr;
  std::shared_ptr<WatermarkAppIDReaderTask> m_watermarkTask;
  std::shared_ptr<VisionIndexService::Run> m_indexRun;
  bool m_indexRunCancelled = false;
};

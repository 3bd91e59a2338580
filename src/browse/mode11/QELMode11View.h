#pragma once
#include <QPointer>
#include <QUrl>
#include <optional>

#include "analysis/vision/CreativeTools.h"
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

// Root view of creative mode (browse mode 11): the Vision-aware preview beside
// a column of toolbar, grid and status bar, and over them the panels it opens
// (assistant report, pose panel, histogram, directory and roll panel,
// classifier panel) and the progress card of its long folder tools. Folder
// choice and loading, moves, labels and the saved position are the shared
// browse root's; this view adds the write-access request on opening a folder,
// key "4" (green label after 0.3 s, double press: directory panel) and the
// arrows of the open directory panel, as its session's CreativeControls
// decide, and shows the folder tools of its CreativeTools: their questions,
// the progress card and its stop buttons.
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

  // The folder tools the classifier panel starts, and the card they show.
  CreativeTools& tools() const { return *m_tools; }
  NameGroupingProgressView* progressView() const { return m_progressView; }
  // The abort button under the card while a watermark reading or an index
  // run can be stopped; null otherwise.
  QAbstractButton* abortButton() const;

 protected:
  void loadChosenFolder() override;
  int comfortableColumnWidth() const override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static Rules creativeRules();
  void buildPanes();
  // Keys: the root's own layer (true: handled); every press it leaves goes
  // to the action table.
  bool handleKeyPress(QKeyEvent* event);
  bool handleDirPanelArrowKey(int key);
  bool handleKey4Press();
  // Escape: the panel drawn highest goes (the report's tag view before the
  // report); false when none is open.
  bool closeTopPanel();
  void restackOverlays();
  void showDirPanel(std::optional<DirPanelOverlayView::PanelTab> tab);
  void placeOverlays();
  void flushPendingKey4();
  void watchFolderChanges();
  // The tools' card and questions.
  void buildProgressCard();
  void followTools();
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

  // The folder tools and their progress card.
  CreativeTools* m_tools;
  QWidget* m_progressHost = nullptr;
  NameGroupingProgressView* m_progressView = nullptr;
  QAbstractButton* m_abortWatermark = nullptr;
  QAbstractButton* m_abortIndex = nullptr;
};

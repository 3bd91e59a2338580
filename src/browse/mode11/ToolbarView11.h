#pragma once
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/CoalescedRefresh.h"
#include "browse/common/ToolbarComponents.h"
#include "platform/Binding.h"

class QELModeState;
class ChromeButton;
class FolderPrompts;
class QPropertyAnimation;

// Creative mode's top bar: the folder button, the four buttons that open the
// mode's overlays and a chip naming the selected image's Vision class. It
// only reports presses; the root decides what opens. Like the other browse
// bars it presents the access alert and the folder importer for the state
// and logs every change of the three folder fields.
class ToolbarView11 : public QWidget {
  Q_OBJECT
 public:
  struct Callbacks {
    std::function<void(const QUrl&)> onFolderSelect;
    // Kept for the root's wiring; no control of this bar calls these two.
    std::function<void()> onCopyPath, onOpenPath;
    std::function<void()> onDirPanel, onAssistantRoll, onHistogram, onPosePanel, onClassifierPanel;
  };

  ToolbarView11(QELModeState& state, Binding<bool> isFullScreen, Callbacks callbacks, QWidget* parent = nullptr);

  ChromeButton* folderButton() const { return m_folderButton; }
  ChromeButton* dirPanelButton() const { return m_dirPanel; }
  ChromeButton* classifierPanelButton() const { return m_classifier; }
  ChromeButton* histogramButton() const { return m_histogram; }
  ChromeButton* assistantRollButton() const { return m_assistant; }
  // Hidden while the selection has no Vision class.
  ChromeButton* visionChip() const { return m_chip; }
  bool showsVisionChip() const;
  // The chip's hover help and accessible name as they stand (empty without a label).
  QString visionChipHelp() const;
  QString visionChipAccessibleName() const;
  FolderPrompts* prompts() const { return m_prompts; }

  // The chip's texts for a label and the overlay lines that go with it.
  static QString chipHelp(const QString& lines);
  static QString chipAccessibleName(const QString& label, const QString& lines);

 // The least width with the folder's name shown (shortened as it may be);
  // `minimumSizeHint` is the least with the folder's symbol alone, the class
  // chip whole in both.
  int comfortableWidth() const { return m_comfortableWidth; }
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void refreshChip();
  // Narrow (the side bar open), the items stand closer before anything is cut.
  void fitSpacing();

  QELModeState& m_state;
  Binding<bool> m_isFullScreen;  // shown nowhere in this bar; kept for the root's binding
  Callbacks m_callbacks;
  ChromeButton* m_folderButton = nullptr;
  FolderPrompts* m_prompts = nullptr;
  ChromeButton* m_dirPanel = nullptr;
  ChromeButton* m_classifier = nullptr;
  ChromeButton* m_histogram = nullptr;
  ChromeButton* m_assistant = nullptr;
  ChromeButton* m_chip = nullptr;
  QPropertyAnimation* m_chipFade = nullptr;  // a new label fades in
  int m_leastWidth = 0;
  int m_comfortableWidth = 0;
  ToolbarComponents::FolderFieldLog m_folderLog;
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};

#pragma once
#include "browse/common/BrowseModeRoot.h"

class ToolbarView1;
class PreviewAreaView1;
class BrowseAreaView1;
class StatusBarView1;

// Root view of browse mode 1 (CLASSIC): toolbar across the top, preview
// beside the thumbnail grid, status bar along the bottom, on the shared
// browse root. It labels nothing whose folder bookmark no longer resolves
// and saves the position only when a folder is chosen.
class QELMode1View : public BrowseModeRoot {
  Q_OBJECT
 public:
  QELMode1View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr);

  ToolbarView1* toolbar() const { return m_toolbar; }
  PreviewAreaView1* previewArea() const { return m_preview; }
  BrowseAreaView1* browseArea() const { return m_browse; }
  StatusBarView1* statusBar() const { return m_statusBar; }

  // Lists the folder on a worker; its result is installed only while the
  // folder is still the state's.
  void loadFolder() override { loadFolderInBackground(); }

 protected:
  bool logsSelection() const override { return false; }
  void fullScreenChanged() override;

 private:
  static Rules classicRules();

  ToolbarView1* m_toolbar;
  PreviewAreaView1* m_preview;
  BrowseAreaView1* m_browse;
  StatusBarView1* m_statusBar;
};

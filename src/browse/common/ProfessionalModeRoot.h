#pragma once
#include <functional>

#include "browse/common/BrowseModeRoot.h"

class ProfessionalPreviewArea;
class ProfessionalToolbar;
class ProfessionalStatusBar;

// The root of the film-roll and waterfall modes: the dark preview beside a
// column of toolbar, browse area and status bar, on the shared browse root.
// The roots add their browse area, their folder loading and their row step.
class ProfessionalModeRoot : public BrowseModeRoot {
  Q_OBJECT
 public:
  ProfessionalPreviewArea* previewArea() const { return m_preview; }
  ProfessionalToolbar* toolbar() const { return m_toolbar; }
  ProfessionalStatusBar* statusBar() const { return m_statusBar; }

 protected:
  // `name` begins the log lines ("QELMode3View"); `mode` picks the keys.
  ProfessionalModeRoot(Binding<bool> isFullScreen, QELModeState& state, const QString& name, AppMode mode,
                       QWidget* parent);
  // Makes the preview, toolbar and status bar of browse mode `mode` (their
  // log lines name it) around the mode's browse area and lays them out;
  // called once by the derived constructor. `hiddenCount` is passed to the
  // status bar.
  void installPanes(int mode, QWidget* browse, std::function<int()> hiddenCount = {});

 private:
  ProfessionalPreviewArea* m_preview = nullptr;
  ProfessionalToolbar* m_toolbar = nullptr;
  ProfessionalStatusBar* m_statusBar = nullptr;
};

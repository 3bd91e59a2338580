#pragma once
#include "browse/common/ProfessionalModeRoot.h"

class BrowseAreaView2;

// Root view of browse mode 2 (CORVANT): the preview beside a grid of the
// folder with the attention effects on the selected cell, the fixed keys of
// modes 1 to 3 (arrows, "1"–"6", "n"/"b" for the sibling folders). The
// folder is listed off the GUI thread.
class QELMode2View : public ProfessionalModeRoot {
  Q_OBJECT
 public:
  QELMode2View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr);

  BrowseAreaView2* browseArea() const { return m_browse; }
  void loadFolder() override;

 protected:
  bool logsSelection() const override { return false; }

 private:
  BrowseAreaView2* m_browse;
};

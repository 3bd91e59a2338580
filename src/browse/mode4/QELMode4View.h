#pragma once
#include "browse/common/ProfessionalModeRoot.h"

class BrowseAreaView4;

// Root view of browse mode 4 (WATERFALL): the preview beside a dense grid of
// the whole folder. Its keys come from the configurable hotkey table: moves
// (a row is the grid's column count), colour labels, delete to the Trash,
// restore, rotate left, full screen and the sibling folders.
class QELMode4View : public ProfessionalModeRoot {
  Q_OBJECT
 public:
  QELMode4View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr);

  BrowseAreaView4* browseArea() const { return m_browse; }

  void loadFolder() override;

 protected:
  bool logsSelection() const override { return false; }

 private:
  BrowseAreaView4* m_browse;
};

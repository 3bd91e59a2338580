#pragma once
#include "browse/common/ProfessionalModeRoot.h"
#include "services/navigation/FilmRollLayout.h"

class BrowseAreaView3;

// Root view of browse mode 3 (ROLL): the preview beside a film roll of the
// folder's first 42 numbered frames, with the fixed keys of modes 1 to 3
// (arrows, "1"–"6", "n"/"b" for the sibling folders).
class QELMode3View : public ProfessionalModeRoot {
  Q_OBJECT
 public:
  QELMode3View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr);

  BrowseAreaView3* browseArea() const { return m_browse; }

  void loadFolder() override;

 protected:
  // Six frames a row: narrower, the roll gives up frames before the preview goes.
  int comfortableColumnWidth() const override;

 private:
  BrowseAreaView3* m_browse;
};

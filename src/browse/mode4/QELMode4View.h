#pragma once
#include <QList>

#include "browse/common/ProfessionalModeRoot.h"
#include "hotkeys/Hotkey.h"

class BrowseAreaView4;
class HotkeyDispatcher;
class KeyPressModifier;

// Root view of browse mode 4 (WATERFALL): the preview beside a dense grid of
// the whole folder. Its keys come from the configurable hotkey table: moves
// (a row is the grid's column count), colour labels, delete to the Trash,
// restore, rotate left, full screen and the sibling folders.
class QELMode4View : public ProfessionalModeRoot {
  Q_OBJECT
 public:
  QELMode4View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr);

  BrowseAreaView4* browseArea() const { return m_browse; }
  const QList<KeyPressModifier*>& keyBindings() const { return m_bindings; }

  void loadFolder() override;
  // The culling action of one hotkey, run from the main queue.
  void perform(HotkeyAction action);
  // Delete, restore and rotate go through this dispatcher (the shared one
  // unless replaced by a test).
  void setDispatcher(HotkeyDispatcher* dispatcher) { m_dispatcher = dispatcher; }

 protected:
  int rowStep() override;
  bool logsSelection() const override { return false; }

 private:
  HotkeyDispatcher& dispatcher() const;

  BrowseAreaView4* m_browse;
  QList<KeyPressModifier*> m_bindings;
  HotkeyDispatcher* m_dispatcher = nullptr;
};

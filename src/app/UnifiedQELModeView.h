#pragma once
#include <QSize>
#include <QWidget>

#include "state/AppMode.h"
#include "platform/Binding.h"

class QELModeState;

// Shows the root view of the current browse mode over the whole detail area.
// A mode change replaces the shown view; the browse state carries over.
class UnifiedQELModeView : public QWidget {
  Q_OBJECT
 public:
  UnifiedQELModeView(AppMode currentMode, Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr);

  void setCurrentMode(AppMode mode);
  AppMode currentMode() const { return m_currentMode; }
  QWidget* modeView() const { return m_modeView; }

  // The narrowest and lowest a browse mode's page stays whole in: its
  // preview beside a grid of a few columns, its bars' buttons unclipped. The
  // window's minimum follows it while a browse mode is shown (with the
  // sidebar, a window 900 wide).
  static constexpr QSize kLeastPageSize{650, 420};
  QSize minimumSizeHint() const override { return kLeastPageSize; }

 protected:
  // Escape leaves full screen (the modes that open in it included) when the
  // page leaves the key alone.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild();

  AppMode m_currentMode;
  Binding<bool> m_isFullScreen;
  QELModeState& m_state;
  QWidget* m_modeView = nullptr;
};

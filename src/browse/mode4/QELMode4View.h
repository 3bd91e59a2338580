#pragma once
#include "ui/PlaceholderPage.h"
#include "browse/common/AppMode.h"
#include "platform/Binding.h"

class QELModeState;

// Root view of browse mode 4.
class QELMode4View : public PlaceholderPage {
  Q_OBJECT
 public:
  QELMode4View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr)
      : PlaceholderPage(AppModes::title(AppMode(4)), QString(), parent), m_isFullScreen(std::move(isFullScreen)), m_state(state) {}

 private:
  Binding<bool> m_isFullScreen;
  QELModeState& m_state;
};

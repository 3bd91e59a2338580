#pragma once
#include "ui/PlaceholderPage.h"
#include "app/state/AppMode.h"
#include "platform/Binding.h"

class QELModeState;

// Root view of creative mode 11.
class QELMode11View : public PlaceholderPage {
  Q_OBJECT
 public:
  QELMode11View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent = nullptr)
      : PlaceholderPage(AppModes::title(AppMode::creative), QString(), parent), m_isFullScreen(std::move(isFullScreen)), m_state(state) {}

 private:
  Binding<bool> m_isFullScreen;
  QELModeState& m_state;
};

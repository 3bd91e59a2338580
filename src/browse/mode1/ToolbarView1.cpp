/*
 * Turns the controls of the top bar into changes elsewhere: a chosen folder goes to the callback,
 * the images-per-row menu writes into the state, and the full-screen button asks the window
 * service. The results come back through the state's changed signal, which requests a coalesced
 * refresh(). Full screen is not among the watched fields, so the owner has to call
 * refreshFullScreen() when it changes.
 */
#include "browse/mode1/ToolbarView1.h"

#include "browse/common/FolderPrompts.h"
#include "browse/common/ModeSwitcherView.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/WindowManagementService.h"
#include "state/QELModeState.h"
#include "browse/common/ToolbarComponents.h"

namespace {
using F = QELModeState::Field;
}

ToolbarView1::ToolbarView1(QELModeState& state, Binding<bool> isFullScreen,
                           std::function<void(const QUrl&)> onFolderSelect, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_isFullScreen(std::move(isFullScreen)),
      m_onFolderSelect(std::move(onFolderSelect)) {
  auto* layout = ToolbarComponents::barLayout(this);
  const ToolbarComponents::FolderChooser chooser = ToolbarComponents::folderChooser(state, m_onFolderSelect, this);
  m_folderButton = chooser.button;
  m_prompts = chooser.prompts;
  layout->addWidget(m_folderButton);

  m_fullScreenButton = ToolbarComponents::fullScreenButton(this);
  connect(m_fullScreenButton, &QAbstractButton::clicked, this, [] { WindowManagementService::toggleFullScreen(); });
  layout->addWidget(m_fullScreenButton);

  // The menu's binding may be used after the state is gone; it then reads as 12 and drops what is
  // written.
  QPointer<QELModeState> target(&state);
  m_menu = new ImagesPerRowMenu(
      Binding<int>([target] { return target ? target->imagesPerRow.get() : 12; },
                   [target](const int& v) {
                     if (target) target->imagesPerRow = v;
                   }),
      state.imagesPerRowOptions, ToolbarComponents::lightLabelColor(), this);
  layout->addWidget(m_menu);
  // Takes up the spare width, so the folder info is pushed to the right end.
  layout->addStretch(1);

  m_info = new FolderInfoView(ToolbarComponents::lightLabelColor(), this);
  layout->addWidget(m_info, 0);
  // The page's mode switcher sits over this end of the bar.
  layout->addSpacing(ModeSwitcherView::reservedTrailingWidth());

  connect(&state, &Observable::changed, this, [this](int field) {
    switch (F(field)) {
      case F::imagesPerRow:
      case F::originalFolderPath:
      case F::pathRefOfImage:
      case F::navigationPath:
      case F::baseDirectory:
      case F::imageFiles:
        break;
      default:
        return;
    }
    // Opening a folder can change several of these fields in a row; a coalesced request spares a
    // refresh for each.
    m_refreshLater.request();
  });
  // Both run once by hand, since no change has been reported yet.
  refresh();
  refreshFullScreen();
}

void ToolbarView1::refresh() {
  ToolbarComponents::updateFolderButton(m_folderButton, m_state, ToolbarComponents::lightButtonColors());
  m_menu->refresh();
  m_info->refresh(m_state);
}

void ToolbarView1::refreshFullScreen() {
  ToolbarComponents::updateFullScreenButton(m_fullScreenButton, m_isFullScreen.get(),
                                            ToolbarComponents::lightButtonColors());
}

void ToolbarView1::paintEvent(QPaintEvent*) {
  const ToolbarChromeColors& chrome = ToolbarComponents::lightChromeColors();
  QPainter p(this);
  p.fillRect(rect(), chrome.background);
  // The divider takes the bottom pixel row: in a bar 40 high it lies at y 39.
  p.fillRect(QRect(0, height() - 1, width(), 1), chrome.divider);
}

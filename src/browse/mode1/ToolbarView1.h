#pragma once
#include "ui/CoalescedRefresh.h"
#include "browse/common/FolderPrompts.h"
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "platform/Binding.h"

class QELModeState;
class ChromeButton;
class ImagesPerRowMenu;
class FolderInfoView;

// The bar across the top of browse mode 1: folder chooser, full-screen
// toggle, images-per-row menu and, on the right, the chosen folder with its
// image count. It also shows the folder-access alert while the browse state
// asks for it.
class ToolbarView1 : public QWidget {
  Q_OBJECT
 public:
  ToolbarView1(QELModeState& state, Binding<bool> isFullScreen, std::function<void(const QUrl&)> onFolderSelect,
               QWidget* parent = nullptr);

  ChromeButton* folderButton() const { return m_folderButton; }
  ChromeButton* fullScreenButton() const { return m_fullScreenButton; }
  ImagesPerRowMenu* imagesPerRowMenu() const { return m_menu; }
  FolderInfoView* folderInfo() const { return m_info; }
  QDialog* permissionAlert() const { return m_prompts->permissionAlert(); }
  QWidget* folderImporter() const { return m_prompts->folderImporter(); }

  // Redraws what the window's full-screen state decides.
  void refreshFullScreen();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();

  QELModeState& m_state;
  Binding<bool> m_isFullScreen;
  std::function<void(const QUrl&)> m_onFolderSelect;
  ChromeButton* m_folderButton;
  ChromeButton* m_fullScreenButton;
  ImagesPerRowMenu* m_menu;
  FolderInfoView* m_info;
  FolderPrompts* m_prompts;
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};

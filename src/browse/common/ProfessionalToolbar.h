#pragma once
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/CoalescedRefresh.h"
#include "browse/common/ToolbarComponents.h"
#include "platform/Binding.h"

class QELModeState;
class ChromeButton;
class FolderPrompts;

// The top bar of the film-roll and waterfall modes: the folder chooser and,
// once a folder is open, copy-path and reveal buttons. It presents the
// folder-access alert and the folder importer for the browse state and logs
// every change of the folder fields after `logPrefix` ("ToolbarView3 - ").
class ProfessionalToolbar : public QWidget {
  Q_OBJECT
 public:
  ProfessionalToolbar(QELModeState& state, Binding<bool> isFullScreen, std::function<void(const QUrl&)> onFolderSelect,
                      std::function<void()> onCopyPath, std::function<void()> onOpenPath, const QString& logPrefix,
                      QWidget* parent = nullptr);

  ChromeButton* folderButton() const { return m_folderButton; }
  ChromeButton* copyPathButton() const { return m_copyButton; }
  ChromeButton* openPathButton() const { return m_openButton; }
  bool showsPathButtons() const;
  FolderPrompts* prompts() const { return m_prompts; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();

  QELModeState& m_state;
  Binding<bool> m_isFullScreen;  // shown nowhere in this bar; kept for the root's binding
  std::function<void(const QUrl&)> m_onFolderSelect;
  ChromeButton* m_folderButton;
  QWidget* m_pathButtons;
  ChromeButton* m_copyButton;
  ChromeButton* m_openButton;
  FolderPrompts* m_prompts;
  ToolbarComponents::FolderFieldLog m_folderLog;
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};

#include "browse/common/FolderPrompts.h"

#include <QFileDialog>
#include <QPointer>

#include "state/QELModeState.h"
#include "browse/common/ToolbarComponents.h"
#include "ui/FolderPicker.h"
#include "ui/ModalAlert.h"

FolderPrompts::FolderPrompts(QELModeState& state, std::function<void(const QUrl&)> onFolderSelect, QWidget* host)
    : QObject(host), m_state(&state), m_onFolderSelect(std::move(onFolderSelect)), m_host(host) {}

void FolderPrompts::sync() {
  syncPermissionAlert();
  syncFolderImporter();
}

void FolderPrompts::syncPermissionAlert() {
  if (!m_state) return;
  if (!m_state->showingPermissionAlert) {
    if (m_alert) m_alert->close();
    return;
  }
  if (m_alert) return;
  // There is no system settings pane to open here: the alert explains and
  // closes.
  QPointer<QELModeState> target = m_state;
  const ModalAlert alert{ModalAlert::Style::warning, QStringLiteral("需要文件访问权限"),
                         QStringLiteral("请在系统偏好设置中为QEL应用授予完全磁盘访问权限，以便访问您选择的图像文件夹。"),
                         {QStringLiteral("取消")}};
  m_alert = alert.open(m_host, Qt::WindowModal, [target](int) {
    if (target && target->showingPermissionAlert) target->showingPermissionAlert = false;
  });
  if (m_alert) m_alert->setObjectName(QStringLiteral("permissionAlert"));
}

void FolderPrompts::syncFolderImporter() {
  if (!m_state) return;
  if (!m_state->isShowingFolderPicker) {
    if (m_importer) m_importer->close();
    return;
  }
  if (m_importer) return;
  QPointer<QELModeState> target = m_state;
  auto onFolderSelect = m_onFolderSelect;
  FolderPicker::Options options;
  options.objectName = QStringLiteral("folderImporter");
  m_importer = FolderPicker::pick(m_host, options, [target, onFolderSelect](std::optional<QString> folder) {
    if (target && target->isShowingFolderPicker) target->isShowingFolderPicker = false;
    if (!folder) return;
    ToolbarComponents::FolderImportResult imported;
    imported.urls = {QUrl::fromLocalFile(*folder)};
    ToolbarComponents::handleFolderImport(imported, onFolderSelect);
  });
}

#include "browse/common/FolderPrompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include "app/state/QELModeState.h"
#include "browse/common/ToolbarComponents.h"
#include "ui/FolderPicker.h"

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
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("需要文件访问权限"),
                              QStringLiteral("请在系统偏好设置中为QEL应用授予完全磁盘访问权限，以便访问您选择的图像文件夹。"),
                              QMessageBox::NoButton, m_host);
  box->setObjectName(QStringLiteral("permissionAlert"));
  box->setTextFormat(Qt::PlainText);
  box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QELModeState> target = m_state;
  connect(box, &QMessageBox::finished, this, [target] {
    if (target && target->showingPermissionAlert) target->showingPermissionAlert = false;
  });
  m_alert = box;
  box->open();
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

/*
 * Keeps two dialogs in step with two flags of the browse state. sync() opens a dialog whose flag
 * is set, unless it is already up, and closes one whose flag is cleared; a dialog that finishes
 * clears its own flag in turn. A picked folder goes through
 * ToolbarComponents::handleFolderImport() together with the selection callback.
 */
#include "browse/common/FolderPrompts.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include "state/QELModeState.h"
#include "browse/common/ToolbarComponents.h"
#include "ui/FolderPicker.h"
#include "ui/ModalAlert.h"

FolderPrompts::FolderPrompts(QELModeState& state, std::function<void(const QUrl&)> onFolderSelect, QWidget* host)
    : QObject(host), m_state(&state), m_onFolderSelect(std::move(onFolderSelect)), m_host(host) {}

// The single arg() call fills both %1 places, the sentence and the chmod command.
QString FolderPrompts::permissionAlertMessage(const QString& homeFolder) {
  return QStringLiteral("QEL 无法读取您的主文件夹 %1。请在文件管理器中右键点击该文件夹，选择“属性”→“权限”，"
                        "为您的用户授予读写权限；或在终端中运行 chmod u+rwx \"%1\"。您选择的图像文件夹同样需要读写权限。")
      .arg(homeFolder);
}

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
  // Still open from an earlier sync(): a second call must not stack another alert on top.
  if (m_alert) return;
  // There is no system settings pane to open here: the alert says how the
  // user gives the folder its permissions and closes.
  QPointer<QELModeState> target = m_state;
  const ModalAlert alert{ModalAlert::Style::warning, QStringLiteral("需要文件访问权限"),
                         permissionAlertMessage(QDir::homePath()), {QStringLiteral("取消")}};
  m_alert = alert.open(m_host, Qt::WindowModal, [target](int) {
    // The handler holds a guarded pointer to the state, not this object, and writes only if the
    // flag is still set, so a close that began with the flag being cleared causes no second write.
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
  // Copied so that the handler below does not reach back into this object for it.
  auto onFolderSelect = m_onFolderSelect;
  FolderPicker::Options options;
  options.objectName = QStringLiteral("folderImporter");
  m_importer = FolderPicker::pick(m_host, options, [target, onFolderSelect](std::optional<QString> folder) {
    if (target && target->isShowingFolderPicker) target->isShowingFolderPicker = false;
    // Cancelled. The flag has already been reset above, so the importer can be asked for again.
    if (!folder) return;
    ToolbarComponents::FolderImportResult imported;
    imported.urls = {QUrl::fromLocalFile(*folder)};
    ToolbarComponents::handleFolderImport(imported, onFolderSelect);
  });
}

#pragma once
#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QELModeState;

// The two prompts a browse toolbar shows on behalf of the browse state: the
// folder-access alert while showingPermissionAlert is set, and the folder
// importer while isShowingFolderPicker is set. Closing either resets its
// flag. Bind one per toolbar and call sync() when either flag changes.
class FolderPrompts : public QObject {
  Q_OBJECT
 public:
  FolderPrompts(QELModeState& state, std::function<void(const QUrl&)> onFolderSelect, QWidget* host);

  void sync();
  // What the access alert tells: the home folder cannot be read, and how the
  // user gives it (and the picture folders) read and write permission.
  static QString permissionAlertMessage(const QString& homeFolder);
  QDialog* permissionAlert() const { return m_alert; }
  QWidget* folderImporter() const { return m_importer; }

 private:
  void syncPermissionAlert();
  void syncFolderImporter();

  QPointer<QELModeState> m_state;
  std::function<void(const QUrl&)> m_onFolderSelect;
  QWidget* m_host;
  QPointer<QDialog> m_alert;
  QPointer<QWidget> m_importer;
};

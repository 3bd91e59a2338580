#include "flow/cards/views/FinderService.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/Workspace.h"
#include "ui/ModalAlert.h"
#include "ui/WindowManagementService.h"

FinderService& FinderService::shared() {
  static FinderService* instance = new FinderService();
  return *instance;
}

void FinderService::openInFinder(const std::optional<QUrl>& folderURL, const std::optional<QUrl>& fallbackURL,
                                 const QString& homePath) {
  std::optional<QUrl> target = folderURL ? folderURL : fallbackURL;
  if (!target && !homePath.isEmpty()) target = QUrl::fromLocalFile(homePath);
  if (!target) {
    showMissingHomeAlert();
    return;
  }
  const bool opened = opener ? opener(*target) : Workspace::showFolder(target->toLocalFile());
  if (!opened) PathUtils::reportFileManagerUnavailable(target->toLocalFile());
}

void FinderService::showMissingHomeAlert() {
  if (alert) {
    alert();
    return;
  }
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(ModalAlert::windowTitle());
  box.setIcon(QMessageBox::Warning);
  box.setTextFormat(Qt::PlainText);
  box.setText(QStringLiteral("未设置 HOME 目录"));
  box.setInformativeText(QStringLiteral("请在侧边栏设置 HOME 目录后再使用此功能"));
  box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.exec();
}

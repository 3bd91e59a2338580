/*
 * Picks the folder to show from up to three candidates and hands it to the file manager, or to
 * `opener` when one is set. With no candidate it warns through `alert` or a modal box instead.
 */
#include "flow/cards/views/FinderService.h"

#include <QApplication>

#include "services/files/PathUtils.h"
#include "ui/ModalAlert.h"

FinderService& FinderService::shared() {
  static FinderService* instance = new FinderService();
  return *instance;
}

void FinderService::openInFinder(const std::optional<QUrl>& folderURL, const std::optional<QUrl>& fallbackURL,
                                 const QString& homePath) {
  // Presence decides, not content: an optional holding an empty URL still wins over the fallback
  // and HOME.
  std::optional<QUrl> target = folderURL ? folderURL : fallbackURL;
  if (!target && !homePath.isEmpty()) target = QUrl::fromLocalFile(homePath);
  if (!target) {
    showMissingHomeAlert();
    return;
  }
  if (!opener) {
    PathUtils::showFolder(target->toLocalFile());
    return;
  }
  // A replaced opener reports failure by returning false, and the message is then raised here.
  if (!opener(*target)) PathUtils::reportFileManagerUnavailable(target->toLocalFile());
}

void FinderService::showMissingHomeAlert() {
  if (alert) {
    alert();
    return;
  }
  ModalAlert box;
  box.style = ModalAlert::Style::warning;
  box.title = QStringLiteral("未设置 HOME 目录");
  box.message = QStringLiteral("请在侧边栏设置 HOME 目录后再使用此功能");
  box.run(QApplication::activeWindow());
}

/*
 * Passes label-write messages to NoticeBox under a separate object name for failures and for
 * waiting, returning only the waiting box.
 */
#include "ui/LabelErrorAlert.h"

#include "ui/NoticeBox.h"

namespace LabelErrorAlert {

void show(QWidget* parent, const QString& message) {
  NoticeBox::show(parent, QLatin1String(kObjectName), QStringLiteral("标签未写入"), message);
}

QDialog* showWaiting(QWidget* parent, const QString& message) {
  return NoticeBox::show(parent, QStringLiteral("labelFolderBusy"), QStringLiteral("文件夹正忙"), message);
}

}  // namespace LabelErrorAlert

#include "browse/common/TagFileNotice.h"

#include <QDialog>
#include <QFileInfo>
#include <QSet>
#include <QWidget>

#include "platform/BackgroundAnswers.h"
#include "platform/FileTagsNotices.h"
#include "platform/NotificationCenter.h"
#include "ui/ModalAlert.h"

namespace TagFileNotice {
namespace {

// Folders already told about in this run (GUI thread only).
bool firstTimeFor(const QString& folder) {
  static QSet<QString> told;
  if (told.contains(folder)) return false;
  told.insert(folder);
  return true;
}

void show(QWidget* host, const QString& folder, const QString& aside, int salvaged) {
  QWidget* window = host->window();
  // The kept copy lies beside the new one: its name is enough.
  QString text = QStringLiteral("文件夹“%1”中的标签文件已损坏，已另存为：\n%2").arg(folder, QFileInfo(aside).fileName());
  text += salvaged > 0 ? QStringLiteral("\n\n已从中恢复 %1 个文件的标签。").arg(salvaged)
                       : QStringLiteral("\n\n其中的标签无法读回。");
  // Non-modal: the window stays usable while the notice is read.
  QDialog* box = ModalAlert{ModalAlert::Style::warning, QStringLiteral("标签文件已损坏"), text}.open(window, Qt::NonModal);
  if (box) box->setObjectName(QLatin1String(kObjectName));
}

}  // namespace

void install(QWidget* host) {
  // Posted from whichever thread read the tags, while the host may be going.
  const Background::Delivery toHost(host);
  NotificationCenter::defaultCenter().addObserver(
      FileTags::sidecarDamagedNotification(), host, [toHost, host](const Notification& n) {
        const QString folder = n.userInfo.value(QStringLiteral("folder")).toString();
        const QString aside = n.userInfo.value(QStringLiteral("aside")).toString();
        const int salvaged = n.userInfo.value(QStringLiteral("salvaged")).toInt();
        toHost([host, folder, aside, salvaged] {
          if (firstTimeFor(folder)) show(host, folder, aside, salvaged);
        });
      });
}

}  // namespace TagFileNotice

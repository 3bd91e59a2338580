#include "browse/common/TagFileNotice.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "platform/Dispatch.h"
#include "platform/FileTags.h"
#include "platform/NotificationCenter.h"

namespace TagFileNotice {
namespace {

// Folders already told about in this run.
bool firstTimeFor(const QString& folder) {
  static QMutex mutex;
  static QSet<QString> told;
  QMutexLocker lock(&mutex);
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
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("标签文件已损坏"), text, QMessageBox::Ok, window);
  box->setObjectName(QLatin1String(kObjectName));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);  // folder names are never markup
  box->setWindowModality(Qt::NonModal);
  box->show();
}

}  // namespace

void install(QWidget* host) {
  const QPointer<QWidget> guard(host);
  NotificationCenter::defaultCenter().addObserver(
      FileTags::sidecarDamagedNotification(), host, [guard](const Notification& n) {
        // Posted from whichever thread read the tags.
        const QString folder = n.userInfo.value(QStringLiteral("folder")).toString();
        const QString aside = n.userInfo.value(QStringLiteral("aside")).toString();
        const int salvaged = n.userInfo.value(QStringLiteral("salvaged")).toInt();
        Dispatch::mainAsync([guard, folder, aside, salvaged] {
          if (guard && firstTimeFor(folder)) show(guard, folder, aside, salvaged);
        });
      });
}

}  // namespace TagFileNotice

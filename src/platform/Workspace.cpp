#include "platform/Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace Workspace {

bool open(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

bool openPath(const QString& path) { return !path.isEmpty() && open(QUrl::fromLocalFile(path)); }

bool revealInFileManager(const QStringList& paths) {
  if (paths.isEmpty()) return false;
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
    QStringList uris;
    for (const QString& p : paths) uris << QUrl::fromLocalFile(p).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       service, QStringLiteral("ShowItems"));
    call << uris << QString();
    if (bus.send(call)) return true;
  }
  return openPath(QFileInfo(paths.first()).absolutePath());
}

}  // namespace Workspace

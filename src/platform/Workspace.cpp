#include "platform/Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace Workspace {

bool open(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

bool openPath(const QString& path) { return !path.isEmpty() && open(QUrl::fromLocalFile(path)); }

namespace {
// org.freedesktop.FileManager1 `method` with the paths as URIs; false without
// a file manager on the bus or when it does not answer within a moment.
bool callFileManager(const QString& method, const QStringList& paths) {
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service).value()) return false;
  QStringList uris;
  for (const QString& p : paths) uris << QUrl::fromLocalFile(p).toString();
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service, method);
  call << uris << QString();
  return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}
}  // namespace

bool revealInFileManager(const QStringList& paths) {
  if (paths.isEmpty()) return false;
  if (callFileManager(QStringLiteral("ShowItems"), paths)) return true;
  return openPath(QFileInfo(paths.first()).absolutePath());
}

bool showFolder(const QString& path) {
  if (path.isEmpty()) return false;
  if (callFileManager(QStringLiteral("ShowFolders"), {path})) return true;
  return openPath(path);
}

}  // namespace Workspace

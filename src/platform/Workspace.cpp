#include "platform/Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/WorkerPools.h"

namespace Workspace {

bool open(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

bool openPath(const QString& path) { return !path.isEmpty() && open(QUrl::fromLocalFile(path)); }

namespace {
// org.freedesktop.FileManager1 `method` with the paths as URIs; false without
// a file manager on the bus or when it does not answer within a moment.
bool callFileManager(const QString& method, const QStringList& paths) {
  Blocking::assertAllowed("Workspace: the file manager over the bus");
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

// Whether the file manager showed the items, asked on its lane; else the
// fallback opened on the GUI thread, and the answer to whoever still waits.
void askFileManager(const QString& method, const QStringList& paths, const QString& fallback, const QObject* context,
                    Shown done) {
  static QThreadPool* lane = WorkerPools::newSerialPool("FileManager", WorkerPools::Queued::drop);
  Background::run(lane, nullptr, [method, paths] { return callFileManager(method, paths); },
                  [fallback, done = std::move(done), guard = QPointer<const QObject>(context), guarded = context != nullptr](
                      bool answered) {
                    const bool shown = answered || openPath(fallback);
                    if (done && (!guarded || guard)) done(shown);
                  });
}

}  // namespace

void revealInFileManager(const QStringList& paths, const QObject* context, Shown done) {
  if (paths.isEmpty()) {
    if (done) done(false);
    return;
  }
  askFileManager(QStringLiteral("ShowItems"), paths, QFileInfo(paths.first()).absolutePath(), context, std::move(done));
}

void showFolder(const QString& path, const QObject* context, Shown done) {
  if (path.isEmpty()) {
    if (done) done(false);
    return;
  }
  askFileManager(QStringLiteral("ShowFolders"), {path}, path, context, std::move(done));
}

}  // namespace Workspace

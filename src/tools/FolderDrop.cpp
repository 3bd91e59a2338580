/*
 * Picks a path out of a drag, then tests on a worker lane whether it is a folder before handing it
 * on.
 */
#include "tools/FolderDrop.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <optional>

#include "platform/Background.h"
#include "platform/WorkerPools.h"

namespace FolderDrop {

QString firstLocalPath(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return {};
  // Web links are passed over, and local files after the first are ignored.
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) return url.toLocalFile();
  return {};
}

void whenFolder(const QString& path, const QObject* context, std::function<void(const QString&)> then) {
  if (path.isEmpty() || !context) return;
  static QThreadPool* lane = WorkerPools::newSerialPool("folder-drops", WorkerPools::Queued::drop);
  Background::run(
      lane, context,
      [path]() -> std::optional<QString> {
        // isDir follows symbolic links, so a link to a folder passes; cleanPath keeps the link's
        // own name: "/a/link/" becomes "/a/link".
        if (!QFileInfo(path).isDir()) return std::nullopt;
        // The folder as the file system names it, without a trailing separator.
        return QDir::cleanPath(path);
      },
      [then = std::move(then)](const std::optional<QString>& folder) {
        if (folder) then(*folder);
      });
}

}  // namespace FolderDrop

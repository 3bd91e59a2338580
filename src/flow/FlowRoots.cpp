#include "flow/FlowRoots.h"

#include <QFileInfo>
#include <QPointer>

#include "core/SettingsKeys.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"
#include "services/files/FileSystemService.h"

namespace FlowRoots {

Found find(const QString& path, const std::optional<QByteArray>& bookmark) {
  Found found;
  if (!path.isEmpty()) found.fresh = Bookmark::create(path);
  for (const auto& data : {found.fresh, bookmark}) {
    if (!data) continue;
    const auto resolved = Bookmark::resolve(*data);
    if (resolved && FileAccess::isReadable(resolved->path)) {
      found.root = resolved->path;
      break;
    }
  }
  if (found.root) found.accessing = Bookmark::startAccessing(*found.root);
  return found;
}

// A lane of its own: a folder on a sleeping disk holds neither the folder
// loads nor anyone else's work, and only the newest answer is used anyway.
static QThreadPool* findLane() {
  static QThreadPool* pool = WorkerPools::newSerialPool("FlowRoots", WorkerPools::Queued::drop);
  return pool;
}

void findInBackground(const QString& path, const std::optional<QByteArray>& bookmark, const QObject* context,
                      std::function<void(const Found&)> done) {
  // Delivered in any case, so an access nobody takes is stopped again.
  Background::run(findLane(), nullptr, [path, bookmark] { return find(path, bookmark); },
                  [guard = QPointer<const QObject>(context), done = std::move(done)](const Found& found) {
                    if (guard) return done(found);
                    if (found.accessing) Bookmark::stopAccessing(*found.root);
                  });
}

void firstExistingInBackground(const QStringList& paths, const QObject* context,
                               std::function<void(const std::optional<QString>&)> done) {
  Background::run(
      findLane(), context,
      [paths]() -> std::optional<QString> {
        for (const QString& path : paths)
          if (!path.isEmpty() && QFileInfo::exists(path)) return path;
        return std::nullopt;
      },
      std::move(done));
}

void chooseHome(const QString& path, const QObject* context,
                std::function<void(const std::optional<QByteArray>&)> done) {
  auto& defaults = UserDefaults::standard();
  const QString pathKey = QLatin1String(SettingsKeys::homeDirectoryPath);
  const QString bookmarkKey = QLatin1String(SettingsKeys::homeDirectoryBookmark);
  // A bookmark of the old folder must not stand beside the new path.
  defaults.remove(bookmarkKey);
  defaults.set(pathKey, path);
  // Saved in any case: the HOME outlives the window that chose it.
  Background::run(findLane(), nullptr, [path] { return FileSystemService().createBookmark(path); },
                  [guard = QPointer<const QObject>(context), done = std::move(done), path, pathKey,
                   bookmarkKey](const std::optional<QByteArray>& bookmark) {
                    auto& store = UserDefaults::standard();
                    if (store.string(pathKey) != path) return;  // another HOME was chosen meanwhile
                    if (bookmark) store.set(bookmarkKey, *bookmark);
                    if (guard) done(bookmark);
                  });
}

}  // namespace FlowRoots

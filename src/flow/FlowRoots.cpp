#include "flow/FlowRoots.h"

#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/WorkerPools.h"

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
  Background::run(findLane(), context, [path, bookmark] { return find(path, bookmark); }, std::move(done));
}

}  // namespace FlowRoots

#include "flow/FlowRoots.h"

#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"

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

void findInBackground(const QString& path, const std::optional<QByteArray>& bookmark, const QObject* context,
                      std::function<void(const Found&)> done) {
  Background::run(nullptr, context, [path, bookmark] { return find(path, bookmark); }, std::move(done));
}

}  // namespace FlowRoots

#include "flow/FlowRoots.h"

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

}  // namespace FlowRoots

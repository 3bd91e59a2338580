/*
 * Reads tags and file dates afresh from the disk at each call, with a failed read giving an empty
 * result.
 */
#include "flow/FlowTagManager.h"

#include <QDateTime>
#include <QFileInfo>

#include "platform/Blocking.h"
#include "platform/FileTags.h"

namespace FlowTagManager {

QStringList tagNames(const QString& path) {
  QStringList tags;
  // A failed read returns a new empty list, dropping anything already put into tags.
  if (!FileTags::readTags(path, tags)) return {};
  return tags;
}

int tagCount(const QString& path) { return int(tagNames(path).size()); }

static QDateTime dateOf(const QString& path, DateKey key) {
  Blocking::assertAllowed("FlowTagManager: a date read");
  const QFileInfo info(path);
  if (!info.exists()) return {};
  // The birth time is invalid where the file system does not record one.
  return key == DateKey::creation ? info.birthTime() : info.lastModified();
}

int compareDates(const QString& a, const QString& b, DateKey key) {
  const QDateTime da = dateOf(a, key);
  const QDateTime db = dateOf(b, key);
  if (!da.isValid() || !db.isValid()) return 0;
  return da < db ? -1 : (db < da ? 1 : 0);
}

}  // namespace FlowTagManager

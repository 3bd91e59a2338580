#include "services/files/FolderGone.h"

#include <QFileInfo>
#include <QMutex>
#include <utility>
#include <vector>

#include "platform/Blocking.h"
#include "platform/Log.h"

namespace FolderGone {

namespace {

struct Registry {
  QMutex mutex;
  Token last = 0;
  std::vector<std::pair<Token, Observer>> observers;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

Token addObserver(Observer observer) {
  Registry& r = registry();
  QMutexLocker lock(&r.mutex);
  r.observers.emplace_back(++r.last, std::move(observer));
  return r.last;
}

void removeObserver(Token token) {
  Registry& r = registry();
  QMutexLocker lock(&r.mutex);
  std::erase_if(r.observers, [token](const auto& entry) { return entry.first == token; });
}

void fileMissing(const QString& folder) {
  if (folder.isEmpty()) return;
  Blocking::assertAllowed("FolderGone::fileMissing");
  if (QFileInfo(folder).isDir()) return;
  std::vector<std::pair<Token, Observer>> observers;
  {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    observers = r.observers;
  }
  Log::line(QStringLiteral("FolderGone - 文件夹已不存在: ") + folder);
  for (const auto& entry : observers) entry.second(folder);
}

}  // namespace FolderGone

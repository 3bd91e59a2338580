/*
 * Passes word of a vanished folder from the worker that missed a file to the observers, through
 * one list shared by the whole process.
 */
#include "services/files/FolderGone.h"

#include <QFileInfo>
#include <utility>
#include <vector>

#include "platform/Blocking.h"
#include "platform/Log.h"
#include "platform/ObserverList.h"

namespace FolderGone {

namespace {

ObserverList<QString>& observers() {
  static ObserverList<QString> list;
  return list;
}

}  // namespace

Token addObserver(Observer observer) { return observers().add(std::move(observer)); }

void removeObserver(Token token) { observers().remove(token); }

void fileMissing(const QString& folder) {
  if (folder.isEmpty()) return;
  Blocking::assertAllowed("FolderGone::fileMissing");
  // Links are followed, and a plain file now at this path also counts as the folder being gone.
  if (QFileInfo(folder).isDir()) return;
  Log::line(QStringLiteral("FolderGone - 文件夹已不存在: ") + folder);
  observers().tell(folder);
}

}  // namespace FolderGone

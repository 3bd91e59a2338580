#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/FileAccess.h"

namespace Trash {

QString homeTrashPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

std::optional<QString> moveToTrash(const QString& path, QString* error) {
  if (FileAccess::kindOf(path) == FileAccess::Kind::missing) {
    if (error) *error = FileAccess::errorText(ENOENT);
    return std::nullopt;
  }
  QFile file(path);
  // Qt renames into the Trash of the item's volume (or the home Trash on the
  // same device); it never copies and deletes.
  if (!file.moveToTrash()) {
    if (error) {
      *error = file.errorString();
      if (error->isEmpty()) *error = QStringLiteral("无法将项目移到回收站: %1").arg(path);
    }
    return std::nullopt;
  }
  const QString inTrash = file.fileName();
  return inTrash;
}

std::optional<QString> infoPathFor(const QString& trashPath) {
  const QFileInfo item(trashPath);
  const QString filesDir = item.absolutePath();
  if (QFileInfo(filesDir).fileName() != QLatin1String("files") || item.fileName().isEmpty()) return std::nullopt;
  const QString trashDir = QFileInfo(filesDir).absolutePath();
  return trashDir + QStringLiteral("/info/") + item.fileName() + QStringLiteral(".trashinfo");
}

bool restore(const QString& trashPath, const QString& targetPath, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (FileAccess::kindOf(trashPath) == FileAccess::Kind::missing) return fail(FileAccess::errorText(ENOENT));
  const auto info = infoPathFor(trashPath);
  if (!info || !QFileInfo::exists(*info))
    return fail(QStringLiteral("不是回收站中的项目: %1").arg(trashPath));
  if (FileAccess::kindOf(targetPath) != FileAccess::Kind::missing)
    return fail(QStringLiteral("目标位置已存在同名项目: %1").arg(targetPath));
  QString why;
  if (!FileAccess::moveNoReplace(trashPath, targetPath, &why)) return fail(why);
  QFile::remove(*info);  // our bookkeeping entry, not a user file
  return true;
}

}  // namespace Trash

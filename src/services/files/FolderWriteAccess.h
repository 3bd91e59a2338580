#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "services/files/PermissionManager.h"

// The access check and permission repair of a folder the user chose, on one
// serial lane off the GUI thread (queued work still runs at quit). Answers
// come on the GUI thread, dropped once `context` is gone.
namespace FolderWriteAccess {

struct Check {
  bool accessible = false;  // PermissionManager grants read and write access
  // The folder cannot be read: nothing to grant, its load says why.
  bool unreadable = false;
  // Not accessible, and no grant would change that: what to say instead.
  std::optional<QString> noGrantHelps;
};
void checkAsync(const QString& folderPath, const QObject* context, std::function<void(const Check&)> done);

// PermissionManager::repairPermissionsRecursively over the media files.
void repairAsync(const QString& folderPath, const QObject* context,
                 std::function<void(PermissionManager::RepairReport)> done);

}  // namespace FolderWriteAccess

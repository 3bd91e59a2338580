/*
 * Runs the access check and the permission repair of a folder as background jobs and hands each
 * result to `done`. Both share one serial pool, so a check asked for after a repair sees what the
 * repair did.
 */
#include "services/files/FolderWriteAccess.h"

#include "platform/Background.h"
#include "platform/WorkerPools.h"

namespace FolderWriteAccess {
namespace {

QThreadPool* folderWork() {
  static QThreadPool* pool = WorkerPools::newSerialPool("FolderWriteAccess", WorkerPools::Queued::finish);
  return pool;
}

}  // namespace

void checkAsync(const QString& folderPath, const QObject* context, std::function<void(const Check&)> done) {
  Background::run(
      folderWork(), context,
      [folderPath] {
        using Status = PermissionManager::PermissionStatus;
        // The explanation is looked up only when access is neither granted nor refused for
        // reading; otherwise `noGrantHelps` stays empty.
        Check check;
        const Status status = PermissionManager::shared().checkAccess(folderPath);
        check.accessible = status == Status::granted;
        check.unreadable = status == Status::noReadPermission;
        if (!check.accessible && !check.unreadable) check.noGrantHelps = PermissionManager::whyNoGrantHelps(folderPath);
        return check;
      },
      std::move(done));
}

// Takes its place behind queued checks and repairs, so a large folder delays the answers asked for
// after it.
void repairAsync(const QString& folderPath, const QObject* context,
                 std::function<void(PermissionManager::RepairReport)> done) {
  Background::run(
      folderWork(), context,
      [folderPath] {
        // Only the owner's write bit is added, on what the user owns, on this
        // file system, never through a link.
        return PermissionManager::shared().repairPermissionsRecursively(folderPath,
                                                                        PermissionManager::mediaFileExtensions());
      },
      std::move(done));
}

}  // namespace FolderWriteAccess

/*
 * Checks whether paths can be read and written, and carries one pending request for write access
 * from raising to answer. requestPermission wraps the caller's completion so it fires once and
 * passes the request to raise on the main thread, which publishes it with its message. grantAccess
 * then asks for a folder or repairs a read-only file, doing the disk work on one serial lane, and
 * both routes end in answer. Requests are told apart by id, so a late answer cannot clear a newer
 * request. The repair methods work apart from requests, on a file and its folder or on a whole
 * tree.
 */
#include "services/files/PermissionManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/Prompter.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/ImageFormats.h"
#include "platform/Log.h"
#include "platform/PendingNotices.h"
#include "platform/WorkerPools.h"

namespace {

// Parent folder in path-string terms ("/a/b/c.jpg" -> "/a/b").
QString parentOf(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  // Trailing slashes are gone by now, so "/a/b/" gives "/a" and not "/a/b". A name without a slash
  // has no parent here and gives an empty string; "/a" and "/" both give "/".
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QString();
  if (slash == 0) return QStringLiteral("/");
  return p.left(slash);
}

QString permissionLastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  // The root has to be caught first: the section after its last slash would be empty, and the
  // message would name no folder.
  if (p == QLatin1String("/")) return p;
  return p.section(QLatin1Char('/'), -1);
}

QString canonical(const QString& path) {
  Blocking::assertAllowed("PermissionManager: a path resolved");
  // canonicalFilePath resolves links but is empty for a path that does not exist. The fallback
  // still yields an absolute path without "." and "..", so covers always has two comparable
  // strings.
  const QString c = QFileInfo(path).canonicalFilePath();
  return c.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : c;
}

// The grants' work: the chosen folder checked and opened, a file's repair.
QThreadPool* grantLane() {
  // Made on the first call and shared from then on, so a folder check and a file repair queue on
  // the same lane.
  static QThreadPool* lane = WorkerPools::newSerialPool("PermissionGrants", WorkerPools::Queued::drop);
  return lane;
}

// The chosen folder covers the requested one: the same folder or a parent.
bool covers(const QString& chosen, const QString& requested) {
  const QString c = canonical(chosen);
  const QString r = canonical(requested);
  // The root is a case of its own because adding a slash to it gives "//", which no canonical path
  // below it starts with.
  if (c == r || c == QLatin1String("/")) return true;
  // The added slash keeps the match to whole components: "/a/b" covers "/a/b/c" but not "/a/bc".
  return r.startsWith(c + QLatin1Char('/'));
}

QString extensionOf(const QByteArray& name) {
  const qsizetype dot = name.lastIndexOf('.');
  // A dot in first place marks a hidden name, not an extension: ".jpg" and "README" give an empty
  // string, "x.tar.GZ" gives "gz". The result is lower case, so the caller's set must be too.
  if (dot <= 0) return QString();
  return QFile::decodeName(name.mid(dot + 1)).toLower();
}

void repairFailed(PermissionManager::RepairReport& report, const QString& path, const QString& why) {
  Log::line(QStringLiteral("PermissionManager - 设置权限失败: %1 - %2").arg(path, why));
  // Failures are collected rather than ending the walk, so one entry that refuses does not keep
  // the others from being repaired.
  report.failures << path + QStringLiteral(": ") + why;
}

// Walks below `dir` (already opened, on `device`): hidden entries are neither
// changed nor entered, links are left alone, unreadable folders are passed
// over, and nothing on another file system (a mount inside the tree) is
// touched. Sub-folders are opened relative to their parent without following
// a link, so one swapped in after the check is not entered either.
void repairTree(const QByteArray& dirPath, int fd, dev_t device, const QSet<QString>& extensions,
                PermissionManager::RepairReport& report) {
  Blocking::assertAllowed("PermissionManager: a tree repaired");
  // The descriptor stays the caller's to close. When the listing fails, the failure is reported
  // and whatever entries it did return are still worked through.
  const FolderListing::Listing listing = FolderListing::listAt(fd, {FolderListing::kAllKinds, false, false});
  // What could not be read was not repaired.
  if (!listing.ok()) repairFailed(report, QFile::decodeName(dirPath), listing.errorText());
  // Sub-folders are only noted in the first loop and entered in the second, after their own
  // permissions were repaired. Entering them earlier could fail for want of the very bits the
  // repair adds.
  QList<QByteArray> subfolders;
  for (const FolderListing::Entry& entry : listing.entries) {
    const QByteArray& name = entry.rawName;
    const QByteArray full = dirPath + '/' + name;
    const QString fullText = QFile::decodeName(full);
    struct stat st {};
    // The entry itself is examined, not what a link points to. A link is then neither a directory
    // nor a regular file below, and so falls through both branches.
    if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      repairFailed(report, fullText, FileAccess::userReason(errno));
      continue;
    }
    if (st.st_dev != device) {
      Log::line(QStringLiteral("PermissionManager - 跳过其他文件系统: %1").arg(fullText));
      continue;
    }
    QString why;
    if (S_ISDIR(st.st_mode)) {
      if (FileAccess::ensureOwnerWritable(fullText, &why))
        ++report.directories;
      else
        repairFailed(report, fullText, why);
      // Noted even when its own repair failed: the files inside may still be repairable.
      subfolders << name;
    } else if (S_ISREG(st.st_mode) && extensions.contains(extensionOf(name))) {
      if (FileAccess::ensureOwnerWritable(fullText, &why))
        ++report.files;
      else
        repairFailed(report, fullText, why);
    }
  }
  for (const QByteArray& name : subfolders) {
    const int childFd = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) continue;
    // The device is compared again on the opened folder itself, since something could have been
    // mounted on the name after the first check.
    struct stat st {};
    if (::fstat(childFd, &st) == 0 && st.st_dev == device)
      repairTree(dirPath + '/' + name, childFd, device, extensions, report);
    ::close(childFd);
  }
}

}  // namespace

PermissionManager::PermissionManager() : Observable(nullptr) {}

PermissionManager& PermissionManager::shared() {
  // Created on first use and never deleted, so references to it stay valid until the process ends,
  // also while other static objects are being destroyed.
  static PermissionManager* instance = new PermissionManager;
  return *instance;
}

const QSet<QString>& PermissionManager::mediaFileExtensions() {
  static const QSet<QString> set(ImageFormats::mediaExtensions().cbegin(), ImageFormats::mediaExtensions().cend());
  return set;
}

QString PermissionManager::displayText(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::granted: return QStringLiteral("权限正常");
    case PermissionStatus::noReadPermission: return QStringLiteral("无读取权限");
    case PermissionStatus::noWritePermission: return QStringLiteral("无写入权限");
    case PermissionStatus::notFound: return QStringLiteral("文件不存在");
  }
  // Reached only by a value outside the enum. Without a default case the compiler can warn when a
  // new status has no text.
  return QString();
}

// Without a sandbox, opening the scope grants nothing by itself: the write
// test alone decides whether the item is writable.
PermissionManager::PermissionStatus PermissionManager::checkAccess(const QString& path) const {
  // The order decides the answer: a missing item would fail the read and write tests too, so it is
  // ruled out first and reported as notFound.
  if (!FileAccess::exists(path)) return PermissionStatus::notFound;
  if (!FileAccess::isReadable(path)) return PermissionStatus::noReadPermission;
  if (Bookmark::startAccessing(path)) Bookmark::stopAccessing(path);
  return FileAccess::isWritable(path) ? PermissionStatus::granted : PermissionStatus::noWritePermission;
}

PermissionManager::PermissionStatus PermissionManager::checkFileAccess(const QString& path) const {
  if (!FileAccess::exists(path)) return PermissionStatus::notFound;
  if (!FileAccess::isReadable(path)) return PermissionStatus::noReadPermission;
  // Unlike checkAccess, the scope opened is that of the containing folder, since access is granted
  // by folder. The tests still look at the file itself.
  const QString folder = parentOf(path);
  if (Bookmark::startAccessing(folder)) Bookmark::stopAccessing(folder);
  return FileAccess::isWritable(path) ? PermissionStatus::granted : PermissionStatus::noWritePermission;
}

QString PermissionManager::grantButtonText(Need need) {
  return need == Need::readOnlyFile ? QStringLiteral("允许修改此文件") : QStringLiteral("授权访问");
}

QString PermissionManager::permissionMessage(const QString& folderPath, const QString& fileName,
                                             const QString& operation, Need need) {
  if (need == Need::readOnlyFile)
    return QStringLiteral("文件是只读的\n\n操作：") + operation + QStringLiteral("\n文件：") + fileName +
           QStringLiteral("\n文件夹：") + permissionLastComponent(folderPath) +
           QStringLiteral("\n\n文件夹可以写入，但这个文件本身被设为只读。\n请点击") + QLatin1Char('"') +
           grantButtonText(need) + QLatin1Char('"') + QStringLiteral("为它加上写入权限。");
  // The button's name is spelled out here and again as the chooser's prompt in grantAccess. Both
  // have to stay equal to what grantButtonText returns for Need::folder, or the sheet tells the
  // person to press a button that is not there.
  return QStringLiteral("需要文件夹写入权限\n\n操作：") + operation + QStringLiteral("\n文件：") + fileName +
         QStringLiteral("\n文件夹：") + permissionLastComponent(folderPath) +
         QStringLiteral("\n\n注意：需要授权整个文件夹的写入权限才能修改文件。\n请点击") + QLatin1Char('"') +
         QStringLiteral("授权访问") + QLatin1Char('"') + QStringLiteral("选择文件夹进行授权。");
}

std::optional<QString> PermissionManager::whyNoGrantHelps(const QString& folderPath, const QString& fileName) {
  const auto told = [](const QString& what, const QString& path) -> std::optional<QString> {
    // No value means a grant is still worth trying, not that the path is writable: a folder that
    // merely lacks the owner's write bit, or is missing, passes here.
    const FileAccess::WriteCheck check = FileAccess::writeCheck(path);
    switch (check.block) {
      case FileAccess::WriteBlock::none:
      case FileAccess::WriteBlock::missing:
      case FileAccess::WriteBlock::ownerBits:  // the sheet's repair adds the owner's write bit
        return std::nullopt;
      case FileAccess::WriteBlock::other:
        // The user's own: the sheet's repair is still tried, unless the entry
        // is immutable, which the owner's write bit would not open.
        if (!check.immutable) return std::nullopt;
        return QStringLiteral("%1“%2”被设为不可修改（不可变属性），任何用户都不能写入，授权也无法改变这一点。\n"
                              "需要修改时，请先解除它的不可修改属性（chattr -i），或把文件复制到别处。")
            .arg(what, path);
      case FileAccess::WriteBlock::otherOwner: {
        const QString owner = FileAccess::userName(check.owner);
        // All values go into a single arg call, which fills the placeholders in one pass. Chained
        // calls would also replace a "%3" that happens to be part of a file name.
        return QStringLiteral("%1“%2”属于用户 %3，当前用户（%4）不能修改，授权也无法改变这一点。\n"
                              "需要修改时，请让 %3 或管理员为你加上写入权限，或把文件复制到你自己的文件夹中。")
            .arg(what, path, owner, FileAccess::userName(::geteuid()));
      }
      case FileAccess::WriteBlock::readOnlyFileSystem:
        return QStringLiteral("%1“%2”所在的文件系统是只读的，授权也无法写入。\n"
                              "需要修改时，请关闭存储卡的写保护或以可写方式重新挂载该磁盘，或把文件复制到可写的磁盘上。")
            .arg(what, path);
    }
    return std::nullopt;
  };
  // The folder comes first and its obstacle hides the file's. With a folder of one's own set to
  // 0555 and a file in it owned by another user, the folder passes and the file's message is
  // returned.
  if (auto folder = told(QStringLiteral("文件夹"), folderPath)) return folder;
  if (fileName.isEmpty()) return std::nullopt;
  return told(QStringLiteral("文件"), QDir(folderPath).filePath(fileName));
}

void PermissionManager::requestPermission(const QString& folderPath, const QString& fileName,
                                          const QString& operation, std::function<void(bool)> completion,
                                          Need need) {
  // The two-argument lambda fits only the Answer overload, so this forwards rather than calling
  // itself. The reason for a failure is dropped, as this kind of caller takes only a bool.
  requestPermission(
      folderPath, fileName, operation,
      [completion = std::move(completion)](bool granted, const QString&) {
        if (completion) completion(granted);
      },
      need);
}

void PermissionManager::requestPermission(const QString& folderPath, const QString& fileName,
                                          const QString& operation, Answer completion, Need need) {
  // Each request is answered exactly once, whichever way it ends.
  auto pending = std::make_shared<Answer>(std::move(completion));
  // Every copy of the request shares this one slot. It is emptied before the call, so a completion
  // that leads back here, or a later second answer, finds nothing left to run.
  auto once = [pending](bool granted, const QString& failure) {
    auto fn = std::exchange(*pending, nullptr);
    if (fn) fn(granted, failure);
  };
  // The id 0 is a placeholder; raise gives out the real one.
  PermissionRequest request{folderPath, fileName, operation, once, 0, need};
  if (Dispatch::isMainThread()) {
    raise(std::move(request));
  } else {
    // From another thread the call returns before the request is pending. Numbering and publishing
    // wait for the main thread, so the counter and the published fields need no lock here.
    Dispatch::mainAsync([this, request]() mutable { raise(std::move(request)); });
  }
}

void PermissionManager::raise(PermissionRequest request) {
  request.id = m_nextId++;
  // Copied before the next line overwrites it, because its completion is needed at the end.
  std::optional<PermissionRequest> replaced = currentPermissionRequest.get();
  currentPermissionRequest = request;
  permissionDialogMessage = permissionMessage(request.folderPath, request.fileName, request.operation, request.need);
  // Set after the request and its message, so whoever reacts to the sheet being shown finds both
  // already in place. The replaced caller is answered last and likewise sees the new state.
  isShowingPermissionDialog = true;
  // The caller of a replaced request still waits for its answer.
  if (replaced && replaced->completion) replaced->completion(false, QString());
}

void PermissionManager::cancelPermissionRequest() {
  // A copy, since the completion may replace the published request while it is still being used
  // here.
  std::optional<PermissionRequest> request = currentPermissionRequest.get();
  if (request && request->completion) request->completion(false, QString());
  // The completion may have raised a new request; leave that one standing.
  const auto& now = currentPermissionRequest.get();
  // If the completion of request 5 raises request 6, the ids differ and the new sheet stays.
  // Raising 6 also answers 5 as replaced, which does nothing because its slot is already empty.
  if (!now || (request && now->id == request->id)) {
    currentPermissionRequest = std::nullopt;
    isShowingPermissionDialog = false;
  }
}

void PermissionManager::grantAccess(const PermissionRequest& request) {
  // An empty optional equals no id, so the first press always passes. A second press for the same
  // request stops here instead of opening another chooser.
  if (m_pickerOpenFor == request.id) return;  // its chooser (or its file's change) is already under way
  m_pickerOpenFor = request.id;
  if (request.need == Need::readOnlyFile) return makeFileWritable(request);
  const QString prompt = QStringLiteral("授权访问");
  const QString message =
      QStringLiteral("请选择要授权的文件夹以允许文件修改操作\n\n注意：需要选择包含目标文件的文件夹，而不是单个文件。");
  // The request is captured by value: the reference may point at the published one, which can
  // change while the chooser is open. Posting to the main thread makes the picker's own thread
  // irrelevant.
  auto answer = [this, request](std::optional<QString> chosen) {
    Dispatch::mainAsync([this, request, chosen] { takeChosenFolder(request, chosen); });
  };
  if (m_picker)
    m_picker(request.folderPath, prompt, message, answer);
  else
    Prompter::current().chooseFolder(request.folderPath, prompt, message, answer);
}

void PermissionManager::takeChosenFolder(const PermissionRequest& request, const std::optional<QString>& chosen) {
  // No folder counts as declining, so the failure text stays empty and the caller has nothing to
  // explain.
  if (!chosen || chosen->isEmpty()) {
    Log::line(QStringLiteral("PermissionManager - 用户取消了权限授权"));
    return answer(request, false, QString());
  }
  // Whether the folder covers the requested one, and opening it, read the
  // disk (links resolved): on the grants' lane, never on the GUI thread.
  struct Taken {
    bool covers = false;
    bool opened = false;
  };
  const QString folder = *chosen;
  Background::run(
      grantLane(), this,
      [folder, requested = request.folderPath] {
        Taken taken;
        taken.covers = covers(folder, requested);
        // Kept open for the rest of the process.
        taken.opened = taken.covers && Bookmark::startAccessing(folder);
        return taken;
      },
      [this, request, folder](const Taken& taken) {
        if (!taken.covers) {
          Log::line(QStringLiteral("PermissionManager - 所选文件夹不包含需要授权的文件夹: %1").arg(folder));
          // Not a refusal the person chose: the folder opens read-only, so say why.
          PendingNotices::shared().post(
              {QStringLiteral("permissionWrongFolder"), QStringLiteral("未获得写权限"),
               QStringLiteral("所选文件夹“%1”不包含需要授权的文件夹“%2”。\n\n该文件夹将以只读方式打开；"
                              "需要修改文件时，请重新打开它，授权时选择它本身或包含它的文件夹。")
                   .arg(folder, request.folderPath)});
          return answer(request, false, QString());
        }
        if (!taken.opened) {
          Log::line(QStringLiteral("PermissionManager - 获取安全范围访问权限失败"));
          // startAccessing tells only that it failed, so the general "permission denied" reason is
          // passed on. The text is not empty, which sets this apart from a refusal by the person.
          return answer(request, false, FileAccess::userReason(EACCES));
        }
        Log::line(QStringLiteral("PermissionManager - 成功获取安全范围访问权限: %1").arg(folder));
        answer(request, true, QString());
      });
}

void PermissionManager::answer(const PermissionRequest& request, bool granted, const QString& failure) {
  // Cleared before the completion runs, and only if it still belongs to this request: a chooser
  // opened since for a newer one keeps its mark.
  if (m_pickerOpenFor == request.id) m_pickerOpenFor.reset();
  if (request.completion) request.completion(granted, failure);
  const auto& now = currentPermissionRequest.get();
  // The completion may have raised another request, or this one may have been cancelled or
  // replaced long ago. The sheet is taken down only while this very request is showing.
  if (now && now->id == request.id) {
    currentPermissionRequest = std::nullopt;
    isShowingPermissionDialog = false;
  }
}

void PermissionManager::makeFileWritable(const PermissionRequest& request) {
  const QString path = QDir(request.folderPath).filePath(request.fileName);
  Background::run(
      grantLane(), this,
      [path] {
        QString why;
        if (FileAccess::ensureOwnerWritable(path, &why)) {
          Log::line(QStringLiteral("PermissionManager - 成功修复文件权限: %1").arg(path));
          // An empty string stands for success on the way back to the main thread, where it
          // becomes granted = true.
          return QString();
        }
        // The person granted; the file still refused (another program changed it meanwhile).
        const QString refusal = FileAccess::writeRefusal(path);
        Log::line(QStringLiteral("PermissionManager - 修复权限失败: %1 (%2)").arg(why, refusal));
        // The refusal found by looking at the file again is preferred; the error from the
        // attempted change is the fallback when that look finds none.
        return refusal.isEmpty() ? why : refusal;
      },
      [this, request](const QString& failure) { answer(request, failure.isEmpty(), failure); });
}

void PermissionManager::setFolderPicker(FolderPicker picker) { m_picker = std::move(picker); }

bool PermissionManager::repairPermissions(const QString& filePath) {
  const QString folder = parentOf(filePath);
  QString why;
  // The folder goes first, since without search permission on it the file cannot be reached. A
  // change made here is kept even if the file's repair then fails.
  if (!FileAccess::ensureOwnerWritable(folder, &why)) {
    Log::line(QStringLiteral("PermissionManager - 修复权限失败: %1").arg(why));
    return false;
  }
  Log::line(QStringLiteral("PermissionManager - 成功修复文件夹权限: %1").arg(folder));
  if (!FileAccess::ensureOwnerWritable(filePath, &why)) {
    Log::line(QStringLiteral("PermissionManager - 修复权限失败: %1").arg(why));
    return false;
  }
  Log::line(QStringLiteral("PermissionManager - 成功修复文件权限: %1").arg(filePath));
  return true;
}

PermissionManager::RepairReport PermissionManager::repairPermissionsRecursively(const QString& folderPath,
                                                                                const QSet<QString>& extensions) {
  Blocking::assertAllowed("PermissionManager::repairPermissionsRecursively");
  RepairReport report;
  QString why;
  if (FileAccess::kindOf(folderPath) == FileAccess::Kind::directory &&
      FileAccess::ensureOwnerWritable(folderPath, &why)) {
    report.directories = 1;
  } else {
    // The reason is still empty when the kind test failed and no repair was tried. Then it is
    // chosen here: "not a directory" for something that exists, "no such file" otherwise.
    if (why.isEmpty()) why = FileAccess::userReason(FileAccess::exists(folderPath) ? ENOTDIR : ENOENT);
    Log::line(QStringLiteral("PermissionManager - 设置根目录权限失败: %1 - %2").arg(folderPath, why));
    report.failures << folderPath + QStringLiteral(": ") + why;
  }
  const QByteArray root = QFile::encodeName(folderPath);
  // Tried even when the root's own repair failed, because a folder that cannot be changed may
  // still be readable and hold files that can.
  const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // Saved at once, since close and the logging may overwrite errno. The root is listed as failed
    // only once: the entry below is added only if its own repair had succeeded.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    Log::line(QStringLiteral("PermissionManager - 创建目录枚举器失败: %1").arg(folderPath));
    // A folder whose contents could not be reached was not repaired.
    if (report.directories == 1) report.failures << folderPath + QStringLiteral(": ") + FileAccess::userReason(err);
    return report;
  }
  // repairTree puts a slash before each name, so one at the end is taken off: "/p/" gives
  // "/p/x.jpg", not "/p//x.jpg". The root's device number is the one the whole walk is held to.
  repairTree(root.endsWith('/') && root.size() > 1 ? root.chopped(1) : root, fd, st.st_dev, extensions, report);
  ::close(fd);
  Log::line(QStringLiteral("PermissionManager - 递归权限设置完成: 目录=%1, 文件=%2, 错误=%3")
                .arg(report.directories)
                .arg(report.files)
                .arg(report.failures.size()));
  return report;
}

bool PermissionManager::homeFolderAccessible() {
  const QString probe = QDir::homePath();
  // Only a probe: the scope is closed again at once, so a true result leaves no access open for
  // later use.
  if (Bookmark::startAccessing(probe)) {
    Bookmark::stopAccessing(probe);
    Log::line(QStringLiteral("PathUtils - 已有文件访问权限"));
    return true;
  }
  Log::line(QStringLiteral("PathUtils - 需要请求文件访问权限"));
  return false;
}

#include "services/images/ImageRotateService.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTransform>

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/PictureContent.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/FileTags.h"
#include "platform/FolderPaths.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/WriteBack.h"
#include "services/files/FileActionWorker.h"
#include "services/files/PermissionManager.h"
#include "services/files/TagOperationService.h"

namespace {

const QString kOperation = QStringLiteral("图像左旋转");

void rotateLog(const QString& text) { Log::line(QStringLiteral("ImageRotateService - ") + text); }

QString rotateExtensionOf(const QString& fileName) {
  const QString last = fileName.section(QLatin1Char('/'), -1);
  const int dot = last.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

// Closes a security scope on every way out.
class ScopeAccess {
 public:
  explicit ScopeAccess(const QString& folder) : m_folder(folder), m_started(Bookmark::startAccessing(folder)) {
    rotateLog(QStringLiteral("安全范围访问状态: ") + Log::boolText(m_started));
  }
  ~ScopeAccess() {
    if (!m_started) return;
    Bookmark::stopAccessing(m_folder);
    rotateLog(QStringLiteral("已停止安全范围访问"));
  }

 private:
  QString m_folder;
  bool m_started;
};

using RotateFailure = ImageRotateService::Failure;

// What a failed write means: the errno for a full disk, a refusal or a
// missing file (its text may be in any language), else the metadata
// writer's own texts.
RotateFailure rotateFailureOf(const QString& error, int code) {
  if (code == WriteBack::kChangedElsewhere) return RotateFailure::changedElsewhere;
  if (code == ENOSPC || code == EDQUOT) return RotateFailure::diskFull;
  if (code == EACCES || code == EPERM || code == EROFS) return RotateFailure::permission;
  if (code == ENOENT) return RotateFailure::fileGone;
  if (ImageMetadataWriter::isDamageError(error)) return RotateFailure::damaged;
  if (error == QLatin1String("not a JPEG or TIFF file") || error == QLatin1String("cannot read the image metadata") ||
      error == QLatin1String("no orientation value to change in place"))
    return RotateFailure::notTurnable;
  return RotateFailure::writeFailed;
}

// Why no grant can let the file be written, if so: whatever refuses it is
// another user's, or on a read-only file system.
std::optional<RotateFailure> beyondAnyGrant(const QString& folderPath, const QString& filePath) {
  for (const QString& path : {folderPath, filePath}) {
    const FileAccess::WriteCheck check = FileAccess::writeCheck(path);
    switch (check.block) {
      case FileAccess::WriteBlock::otherOwner: return RotateFailure::otherOwner;
      case FileAccess::WriteBlock::readOnlyFileSystem: return RotateFailure::readOnlyDisk;
      // The user's own, made immutable: the owner's write bit a grant adds would not open it.
      case FileAccess::WriteBlock::other:
        if (check.immutable) return RotateFailure::immutable;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

QString ImageRotateService::failureText(Failure failure) {
  switch (failure) {
    case Failure::none: return QString();
    case Failure::fileGone: return QStringLiteral("文件已不存在");
    case Failure::permission: return QStringLiteral("没有写入该文件的权限");
    case Failure::awaitingGrant: return QStringLiteral("需要文件权限，正在等待授权");
    case Failure::immutable: return QStringLiteral("文件或其文件夹被设为不可修改，需要先解除");
    case Failure::otherOwner: return QStringLiteral("文件或其文件夹属于其他用户，需要其所有者或管理员为你加上写入权限");
    case Failure::readOnlyDisk: return QStringLiteral("文件所在的文件系统是只读的，需要以可写方式重新挂载或关闭写保护");
    case Failure::diskFull: return QStringLiteral("磁盘已满");
    case Failure::damaged: return QStringLiteral("文件中的方向信息已损坏");
    case Failure::notTurnable: return QStringLiteral("不是可以旋转的图片");
    case Failure::unsupportedFormat: return QStringLiteral("不支持旋转此格式的文件");
    case Failure::mirrored: return QStringLiteral("镜像方向的图像不重新编码就无法旋转");
    case Failure::changedElsewhere: return QStringLiteral("文件已被其他程序修改，未旋转");
    case Failure::writeFailed: return QStringLiteral("写入文件失败");
  }
  return QString();
}

ImageRotateService& ImageRotateService::shared() {
  static ImageRotateService* instance = new ImageRotateService();
  return *instance;
}

int ImageRotateService::rotatedLeft(int orientation) {
  switch (orientation) {
    case 1: return 8;
    case 3: return 6;
    case 6: return 1;
    case 8: return 3;
    default: return orientation;
  }
}

bool ImageRotateService::rotateLeft(const QString& folderPath, const QString& fileName,
                                    const std::optional<QByteArray>& bookmarkData, GrantHandler onGrant,
                                    Failure* why) {
  Failure failure = Failure::none;
  const bool ok = rotateLeftImpl(
      folderPath, fileName, bookmarkData,
      [=](Continuation continuation, PermissionManager::Need need) {
        PermissionManager::shared().requestPermission(
            folderPath, fileName, kOperation,
            [=](bool granted, const QString& failure) {
              // Granted, and the file still could not be opened: no refusal of the person's.
              const Continuation then = failure.isEmpty() ? continuation : Continuation([failure](bool) {
                rotateLog(QStringLiteral("授权后仍无法修改文件: ") + failure);
              });
              if (onGrant)
                onGrant(granted, fileName, folderPath, then);
              else
                then(granted);
            },
            need);
      },
      failure);
  if (why) *why = failure;
  return ok;
}

bool ImageRotateService::rotateLeftImpl(const QString& folderPath, const QString& fileName,
                                        const std::optional<QByteArray>& bookmarkData,
                                        const RaiseRequest& raise, Failure& why) {
  rotateLog(QStringLiteral("开始旋转图像: ") + fileName);
  const QString ext = rotateExtensionOf(fileName);
  if (ext.isEmpty() || !supportedFormats.contains(ext)) {
    rotateLog(QStringLiteral("不支持的图像格式: ") + fileName);
    why = Failure::notTurnable;
    return false;
  }

  QString folder = folderPath;
  if (bookmarkData) {
    if (auto resolved = Bookmark::resolve(*bookmarkData)) {
      rotateLog(QStringLiteral("使用书签数据解析文件夹URL成功"));
      folder = resolved->path;
    } else {
      rotateLog(QStringLiteral("解析书签数据失败: ") + QStringLiteral("书签指向的文件夹已找不到"));
    }
  }
  const QString filePath = FolderPaths::fileIn(folder, fileName);

  auto scheduleRequest = [&](PermissionManager::Need need) {
    ImageRotateService* self = this;
    const Continuation continuation = [self, folderPath, fileName, bookmarkData](bool granted) {
      self->continueAfterPermission(granted, folderPath, fileName, bookmarkData);
    };
    const auto raiseCopy = raise;
    Dispatch::mainAsync([raiseCopy, continuation, need] { raiseCopy(continuation, need); });
  };

  PermissionManager& broker = PermissionManager::shared();
  const auto folderStatus = broker.checkAccess(folderPath);
  const auto fileStatus = broker.checkFileAccess(filePath);
  // A file or folder that is not there has nothing to grant: it is gone, and
  // no permission sheet is raised for it.
  if (folderStatus == PermissionManager::PermissionStatus::notFound ||
      fileStatus == PermissionManager::PermissionStatus::notFound) {
    rotateLog(QStringLiteral("文件不存在: ") + filePath);
    why = Failure::fileGone;
    return false;
  }
  if (folderStatus != PermissionManager::PermissionStatus::granted ||
      fileStatus != PermissionManager::PermissionStatus::granted) {
    rotateLog(QStringLiteral("权限不足，请求用户授权"));
    rotateLog(QStringLiteral("文件夹权限: ") + PermissionManager::displayText(folderStatus));
    rotateLog(QStringLiteral("文件权限: ") + PermissionManager::displayText(fileStatus));
    // Another user's file or folder, a read-only disk: the sheet would offer
    // a grant that changes nothing, so the reason is told instead.
    if (const auto beyond = beyondAnyGrant(folderPath, filePath)) {
      rotateLog(QStringLiteral("授权无法改变写入权限，不请求授权: ") + filePath);
      why = *beyond;
      return false;
    }
    // Only the file is read-only: a folder grant would not change it.
    scheduleRequest(folderStatus == PermissionManager::PermissionStatus::granted &&
                            fileStatus == PermissionManager::PermissionStatus::noWritePermission
                        ? PermissionManager::Need::readOnlyFile
                        : PermissionManager::Need::folder);
    why = Failure::awaitingGrant;
    return false;
  }
  if (!FileAccess::isWritable(filePath)) {
    rotateLog(QStringLiteral("文件不可写，尝试修复权限"));
    if (broker.repairPermissions(filePath)) {
      rotateLog(QStringLiteral("权限修复成功，继续旋转"));
    } else {
      rotateLog(QStringLiteral("权限修复失败，请求用户授权"));
      scheduleRequest(PermissionManager::Need::folder);
      why = Failure::awaitingGrant;
      return false;
    }
  }

  ScopeAccess scope(folder);
  if (!FileAccess::exists(filePath)) {
    rotateLog(QStringLiteral("文件不存在: ") + filePath);
    why = Failure::fileGone;
    return false;
  }
  if (!FileAccess::isWritable(filePath)) {
    rotateLog(QStringLiteral("文件不可写: ") + filePath);
    if (!broker.repairPermissions(filePath)) {
      rotateLog(QStringLiteral("文件权限修复失败，可能被其他程序占用"));
      why = Failure::permission;
      return false;
    }
    rotateLog(QStringLiteral("文件权限修复成功，继续旋转"));
  }
  return turnFile(filePath, fileName, Path::entry, why);
}

void ImageRotateService::continueAfterPermission(bool granted, const QString& folderPath, const QString& fileName,
                                                 const std::optional<QByteArray>& bookmarkData) {
  if (!granted) {
    rotateLog(QStringLiteral("用户拒绝授权"));
    return;
  }
  rotateLog(QStringLiteral("用户授权成功，继续旋转操作"));
  // The answer comes on the GUI thread; the file is turned on the lane that
  // turns files, as the first try was.
  ImageRotateService* self = this;
  Background::post(&FileActionWorker::pool(), [self, folderPath, fileName, bookmarkData] {
    self->performRotation(folderPath, fileName, bookmarkData);
  });
}

bool ImageRotateService::performRotation(const QString& folderPath, const QString& fileName,
                                         const std::optional<QByteArray>& bookmarkData, Failure* why) {
  rotateLog(QStringLiteral("直接执行旋转操作: ") + fileName);
  QString folder = folderPath;
  if (bookmarkData) {
    if (auto resolved = Bookmark::resolve(*bookmarkData)) {
      if (resolved->stale)
        rotateLog(QStringLiteral("书签数据已过期，使用文件路径"));
      else
        folder = resolved->path;
    } else {
      rotateLog(QStringLiteral("解析书签数据失败: ") + QStringLiteral("书签指向的文件夹已找不到"));
    }
  }
  ScopeAccess scope(folder);
  return rotateFile(FolderPaths::fileIn(folder, fileName), fileName, why);
}

bool ImageRotateService::rotateFile(const QString& filePath, const QString& fileName, Failure* why) {
  Failure failure = Failure::none;
  bool ok = false;
  if (!FileAccess::exists(filePath)) {
    rotateLog(QStringLiteral("文件不存在: ") + filePath);
    failure = Failure::fileGone;
  } else {
    ok = turnFile(filePath, fileName, Path::afterGrant, failure);
  }
  if (why) *why = failure;
  return ok;
}

namespace {

thread_local ImageRotateService::Rewrite t_lastRewrite;

// `stamped` names the file as `held` saw it: the same inode, size and time.
bool stampIsHeld(const std::optional<FileMoves::Identity>& stamped, const struct stat& held) {
  return stamped && stamped->inode == quint64(held.st_ino) && stamped->size == qint64(held.st_size) &&
         stamped->modifiedNs == qint64(held.st_mtim.tv_sec) * 1000000000 + held.st_mtim.tv_nsec;
}

}  // namespace

ImageRotateService::Rewrite ImageRotateService::takeLastRewrite() { return std::exchange(t_lastRewrite, Rewrite{}); }

bool ImageRotateService::turnFile(const QString& filePath, const QString& fileName, Path path, Failure& why) {
  Blocking::assertAllowed("ImageRotateService::turnFile");
  t_lastRewrite = Rewrite{};
  if (m_turnProbe) m_turnProbe(filePath);
  auto failed = [&](const QString& error, int code) {
    why = rotateFailureOf(error, code);
    rotateLog(QStringLiteral("旋转图像失败: ") + error);
    rotateLog(QStringLiteral("错误详情: ") + error + QStringLiteral(" (") + filePath + QStringLiteral(")"));
    rotateLog(QStringLiteral("文件路径: ") + filePath);
    if (path == Path::entry)
      rotateLog(QStringLiteral("文件权限: 可读=") + Log::boolText(FileAccess::isReadable(filePath)) + QStringLiteral(", 可写=") +
          Log::boolText(FileAccess::isWritable(filePath)));
    return false;
  };
  auto succeeded = [&](int newOrientation) {
    rotateLog(QStringLiteral("图像旋转成功: ") + fileName + QStringLiteral(", 新方向: ") + QString::number(newOrientation));
    return true;
  };

  // A label found back under its file's name before the file's size and time change.
  FileTags::settle(filePath);
  // A label held in memory for the file stays with it through our turn.
  const MemoryTagManager::OwnChange turning(filePath);
  const QString ext = rotateExtensionOf(fileName);
  if (ext == QLatin1String("cr2")) {
    const CR2PatchResult r = patchCR2Orientation(filePath);
    if (r.fileError) return failed(*r.fileError, r.fileCode);
    if (r.patched) rotateLog(QStringLiteral("CR2 原位更新 Orientation 成功"));
    if (!r.patched) why = r.why;
    return r.patched;
  }

  // What we write is the picture it was, whatever the bytes: recorded before
  // they go to disk, so no reader meanwhile takes them for another picture
  // (the roll would buy it again). A CR2's value is patched in place, which
  // its digest never counts.
  const ImageMetadataWriter::BeforeWrite keepsPicture = [](const QByteArray& before, const QByteArray& after) {
    PictureContent::recordRewrite(before, after);
  };
  // Held from before the picture is looked at: the turn is written only over
  // the file it was decided on.
  WriteBack::File held;
  // Stamped before it is held, kept only when it is what was held.
  std::optional<FileMoves::Identity> before = FileMoves::stampOf(filePath);
  if (!held.open(filePath, WriteBack::File::Access::readWrite))
    return failed(FileAccess::userReason(held.error()), held.error());
  if (!stampIsHeld(before, held.stamp())) before.reset();
  ImageSource source(filePath);
  if (!source.isValid()) {
    rotateLog(QStringLiteral("无法创建图像源"));
    why = Failure::notTurnable;
    return false;
  }
  // Decided by the content, so a ".bmp" that holds JPEG data keeps JPEG data.
  switch (source.format()) {
    case ImageSource::Format::jpeg:
    case ImageSource::Format::tiff: {
      const ImageSource::Properties& props = source.properties();
      const int current = props.hasOrientation ? props.orientation : 1;
      const int next = rotatedLeft(current);
      if (path == Path::afterGrant)
        rotateLog(QStringLiteral("原始方向: ") + QString::number(current) + QStringLiteral(", 新方向: ") +
            QString::number(next));
      if (next == current) {
        // Mirrored orientations have no left turn in the table: nothing is written.
        rotateLog(QStringLiteral("镜像方向无法左旋转，文件未改动: ") + fileName + QStringLiteral(", 方向: ") +
            QString::number(current));
        why = Failure::mirrored;
        return false;
      }
      QString error;
      int code = 0;
      if (!ImageMetadataWriter::writeOrientation(held, next, &error, &code, keepsPicture)) return failed(error, code);
      // Written through the held file (not renamed over it): what it is now.
      if (const auto after = FileMoves::stampOf(filePath); before && held.exists() && stampIsHeld(after, held.stamp()))
        t_lastRewrite = {before, after};
      return succeeded(next);
    }
    case ImageSource::Format::bmp: {
      // No orientation value in a BMP: turn the pixels and write BMP again.
      if (path == Path::afterGrant) rotateLog(QStringLiteral("原始方向: 1, 新方向: 8"));
      // As stored: a palette BMP stays one (a quarter turn changes no colour).
      const QImage image = source.storedPixels();
      if (image.isNull()) {
        rotateLog(QStringLiteral("无法创建CGImage"));
        why = Failure::notTurnable;
        return false;
      }
      const QImage turned = image.transformed(QTransform().rotate(270));
      QBuffer buffer;
      buffer.open(QIODevice::WriteOnly);
      QImageWriter writer(&buffer, "bmp");
      if (!writer.write(turned)) {
        rotateLog(QStringLiteral("无法完成图像写入"));
        why = Failure::writeFailed;
        return false;
      }
      QString error;
      int code = 0;
      QByteArray old;
      if (!held.readAll(&old)) return failed(FileAccess::userReason(held.error()), held.error());
      keepsPicture(old, buffer.data());
      if (!ImageMetadataWriter::replaceContents(held, old, buffer.data(), &error, &code)) return failed(error, code);
      return succeeded(8);
    }
    default:
      rotateLog(QStringLiteral("无法创建图像目标，文件类型: ") + ext);
      why = Failure::notTurnable;
      return false;
  }
}

ImageRotateService::CR2PatchResult ImageRotateService::patchCR2Orientation(const QString& filePath) {
  Blocking::assertAllowed("ImageRotateService::patchCR2Orientation");
  using Field = ImageMetadataWriter::OrientationField;
  auto cr2log = [](const QString& text) { Log::line(QStringLiteral("CR2Rotate - ") + text); };
  CR2PatchResult result;
  // The 2 bytes go only into the file whose IFD0 was read (WriteBack).
  WriteBack::File file;
  QByteArray head;
  // IFD0 sits at the start of a CR2; the RAW data behind it is never read.
  if (!file.open(filePath, WriteBack::File::Access::readWrite) || !file.read(0, kCR2HeadBytes, &head)) {
    result.fileCode = file.error();
    result.fileError = FileAccess::userReason(file.error());
    return result;
  }
  // What is not a TIFF structure is no CR2 to turn; one that is, with a
  // broken or missing orientation entry, is damaged.
  result.why = Failure::notTurnable;
  if (head.size() < 16) {
    cr2log(QStringLiteral("文件过小/头部不完整"));
    return result;
  }
  const Field field = ImageMetadataWriter::findOrientationField(head, 0, file.size());
  switch (field.status) {
    case Field::Status::found: break;
    case Field::Status::tooShort:
      cr2log(QStringLiteral("文件过小/头部不完整"));
      return result;
    case Field::Status::byteOrder:
      cr2log(QStringLiteral("非法字节序标记"));
      return result;
    case Field::Status::magic:
      cr2log(QStringLiteral("非TIFF魔数: ") + QString::number(field.magic));
      return result;
    case Field::Status::ifdOutside:
      cr2log(QStringLiteral("IFD0 偏移无效: ") + QString::number(field.ifd0));
      result.why = Failure::damaged;
      return result;
    case Field::Status::entryCount:
      cr2log(QStringLiteral("IFD0 条目数异常: ") + QString::number(field.entries));
      result.why = Failure::damaged;
      return result;
    case Field::Status::missing:
      cr2log(QStringLiteral("未找到 Orientation 标签"));
      result.why = Failure::damaged;
      return result;
    case Field::Status::malformed:
      cr2log(QStringLiteral("Orientation 类型不受支持 (type=%1, count=%2)").arg(field.type).arg(field.count));
      result.why = Failure::damaged;
      return result;
  }
  const quint32 current = field.value;
  const quint32 next = current <= 8 ? quint32(rotatedLeft(int(current))) : current;
  if (next != 1 && next != 3 && next != 6 && next != 8) {
    cr2log(QStringLiteral("新方向非法: ") + QString::number(next));
    result.why = current >= 2 && current <= 7 ? Failure::mirrored : Failure::damaged;
    return result;
  }
  QString error;
  if (!ImageMetadataWriter::writeOrientationField(file, field, int(next), &error, &result.fileCode)) {
    result.fileError = error;
    return result;
  }
  cr2log(QStringLiteral("已写入 Orientation=%1 (原=%2) at 0x%3").arg(next).arg(current).arg(field.valueOffset, 0, 16));
  result.patched = true;
  return result;
}

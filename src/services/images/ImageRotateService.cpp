#include "services/images/ImageRotateService.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTransform>

#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FolderPaths.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "services/files/PermissionManager.h"

namespace {

const QString kOperation = QStringLiteral("图像左旋转");

void log(const QString& text) { Log::line(QStringLiteral("ImageRotateService - ") + text); }

QString extensionOf(const QString& fileName) {
  const QString last = fileName.section(QLatin1Char('/'), -1);
  const int dot = last.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

// Closes a security scope on every way out.
class ScopeAccess {
 public:
  explicit ScopeAccess(const QString& folder) : m_folder(folder), m_started(Bookmark::startAccessing(folder)) {
    log(QStringLiteral("安全范围访问状态: ") + Log::boolText(m_started));
  }
  ~ScopeAccess() {
    if (!m_started) return;
    Bookmark::stopAccessing(m_folder);
    log(QStringLiteral("已停止安全范围访问"));
  }

 private:
  QString m_folder;
  bool m_started;
};

}  // namespace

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
                                    const std::optional<QByteArray>& bookmarkData, GrantHandler onGrant) {
  return rotateLeftImpl(folderPath, fileName, bookmarkData, [=](Continuation continuation) {
    PermissionManager::shared().requestPermission(folderPath, fileName, kOperation, [=](bool granted) {
      if (onGrant)
        onGrant(granted, fileName, folderPath, continuation);
      else
        continuation(granted);
    });
  });
}

bool ImageRotateService::rotateLeftImpl(const QString& folderPath, const QString& fileName,
                                        const std::optional<QByteArray>& bookmarkData,
                                        const std::function<void(Continuation)>& raise) {
  log(QStringLiteral("开始旋转图像: ") + fileName);
  const QString ext = extensionOf(fileName);
  if (ext.isEmpty() || !supportedFormats.contains(ext)) {
    log(QStringLiteral("不支持的图像格式: ") + fileName);
    return false;
  }

  QString folder = folderPath;
  if (bookmarkData) {
    if (auto resolved = Bookmark::resolve(*bookmarkData)) {
      log(QStringLiteral("使用书签数据解析文件夹URL成功"));
      folder = resolved->path;
    } else {
      log(QStringLiteral("解析书签数据失败: ") + QStringLiteral("书签指向的文件夹已找不到"));
    }
  }
  const QString filePath = FolderPaths::fileIn(folder, fileName);

  auto scheduleRequest = [&] {
    ImageRotateService* self = this;
    const Continuation continuation = [self, folderPath, fileName, bookmarkData](bool granted) {
      self->continueAfterPermission(granted, folderPath, fileName, bookmarkData);
    };
    const auto raiseCopy = raise;
    Dispatch::mainAsync([raiseCopy, continuation] { raiseCopy(continuation); });
  };

  PermissionManager& broker = PermissionManager::shared();
  const auto folderStatus = broker.checkAccess(folderPath);
  const auto fileStatus = broker.checkFileAccess(filePath);
  if (folderStatus != PermissionManager::PermissionStatus::granted ||
      fileStatus != PermissionManager::PermissionStatus::granted) {
    log(QStringLiteral("权限不足，请求用户授权"));
    log(QStringLiteral("文件夹权限: ") + PermissionManager::displayText(folderStatus));
    log(QStringLiteral("文件权限: ") + PermissionManager::displayText(fileStatus));
    scheduleRequest();
    return false;
  }
  if (!FileAccess::isWritable(filePath)) {
    log(QStringLiteral("文件不可写，尝试修复权限"));
    if (broker.repairPermissions(filePath)) {
      log(QStringLiteral("权限修复成功，继续旋转"));
    } else {
      log(QStringLiteral("权限修复失败，请求用户授权"));
      scheduleRequest();
      return false;
    }
  }

  ScopeAccess scope(folder);
  if (!FileAccess::exists(filePath)) {
    log(QStringLiteral("文件不存在: ") + filePath);
    return false;
  }
  if (!FileAccess::isWritable(filePath)) {
    log(QStringLiteral("文件不可写: ") + filePath);
    if (!broker.repairPermissions(filePath)) {
      log(QStringLiteral("文件权限修复失败，可能被其他程序占用"));
      return false;
    }
    log(QStringLiteral("文件权限修复成功，继续旋转"));
  }
  return turnFile(filePath, fileName, Path::entry);
}

void ImageRotateService::continueAfterPermission(bool granted, const QString& folderPath, const QString& fileName,
                                                 const std::optional<QByteArray>& bookmarkData) {
  if (!granted) {
    log(QStringLiteral("用户拒绝授权"));
    return;
  }
  log(QStringLiteral("用户授权成功，继续旋转操作"));
  ImageRotateService* self = this;
  Dispatch::mainAsync([self, folderPath, fileName, bookmarkData] {
    self->performRotation(folderPath, fileName, bookmarkData);
  });
}

bool ImageRotateService::performRotation(const QString& folderPath, const QString& fileName,
                                         const std::optional<QByteArray>& bookmarkData) {
  log(QStringLiteral("直接执行旋转操作: ") + fileName);
  QString folder = folderPath;
  if (bookmarkData) {
    if (auto resolved = Bookmark::resolve(*bookmarkData)) {
      if (resolved->stale)
        log(QStringLiteral("书签数据已过期，使用文件路径"));
      else
        folder = resolved->path;
    } else {
      log(QStringLiteral("解析书签数据失败: ") + QStringLiteral("书签指向的文件夹已找不到"));
    }
  }
  ScopeAccess scope(folder);
  return rotateFile(FolderPaths::fileIn(folder, fileName), fileName);
}

bool ImageRotateService::rotateFile(const QString& filePath, const QString& fileName) {
  if (!FileAccess::exists(filePath)) {
    log(QStringLiteral("文件不存在: ") + filePath);
    return false;
  }
  return turnFile(filePath, fileName, Path::afterGrant);
}

bool ImageRotateService::turnFile(const QString& filePath, const QString& fileName, Path path) {
  if (m_turnProbe) m_turnProbe(filePath);
  auto failed = [&](const QString& error) {
    log(QStringLiteral("旋转图像失败: ") + error);
    log(QStringLiteral("错误详情: ") + error + QStringLiteral(" (") + filePath + QStringLiteral(")"));
    log(QStringLiteral("文件路径: ") + filePath);
    if (path == Path::entry)
      log(QStringLiteral("文件权限: 可读=") + Log::boolText(FileAccess::isReadable(filePath)) + QStringLiteral(", 可写=") +
          Log::boolText(FileAccess::isWritable(filePath)));
    return false;
  };
  auto succeeded = [&](int newOrientation) {
    log(QStringLiteral("图像旋转成功: ") + fileName + QStringLiteral(", 新方向: ") + QString::number(newOrientation));
    return true;
  };

  const QString ext = extensionOf(fileName);
  if (ext == QLatin1String("cr2")) {
    const CR2PatchResult r = patchCR2Orientation(filePath);
    if (r.fileError) return failed(*r.fileError);
    if (r.patched) log(QStringLiteral("CR2 原位更新 Orientation 成功"));
    return r.patched;
  }

  ImageSource source(filePath);
  if (!source.isValid()) {
    log(QStringLiteral("无法创建图像源"));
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
        log(QStringLiteral("原始方向: ") + QString::number(current) + QStringLiteral(", 新方向: ") +
            QString::number(next));
      if (next == current) {
        // Mirrored orientations have no left turn in the table: nothing is written.
        log(QStringLiteral("镜像方向无法左旋转，文件未改动: ") + fileName + QStringLiteral(", 方向: ") +
            QString::number(current));
        return false;
      }
      QString error;
      if (!ImageMetadataWriter::writeOrientation(filePath, next, &error)) return failed(error);
      return succeeded(next);
    }
    case ImageSource::Format::bmp: {
      // No orientation value in a BMP: turn the pixels and write BMP again.
      if (path == Path::afterGrant) log(QStringLiteral("原始方向: 1, 新方向: 8"));
      // As stored: a palette BMP stays one (a quarter turn changes no colour).
      const QImage image = source.storedPixels();
      if (image.isNull()) {
        log(QStringLiteral("无法创建CGImage"));
        return false;
      }
      const QImage turned = image.transformed(QTransform().rotate(270));
      QBuffer buffer;
      buffer.open(QIODevice::WriteOnly);
      QImageWriter writer(&buffer, "bmp");
      if (!writer.write(turned)) {
        log(QStringLiteral("无法完成图像写入"));
        return false;
      }
      QString error;
      if (!ImageMetadataWriter::replaceContents(filePath, buffer.data(), &error)) return failed(error);
      return succeeded(8);
    }
    default:
      log(QStringLiteral("无法创建图像目标，文件类型: ") + ext);
      return false;
  }
}

ImageRotateService::CR2PatchResult ImageRotateService::patchCR2Orientation(const QString& filePath) {
  using Field = ImageMetadataWriter::OrientationField;
  auto cr2log = [](const QString& text) { Log::line(QStringLiteral("CR2Rotate - ") + text); };
  CR2PatchResult result;
  QFile file(filePath);
  if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
    result.fileError = file.errorString();
    return result;
  }
  // IFD0 sits at the start of a CR2; the RAW data behind it is never read.
  const QByteArray head = file.read(kCR2HeadBytes);
  if (file.error() != QFileDevice::NoError) {
    result.fileError = file.errorString();
    return result;
  }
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
      return result;
    case Field::Status::entryCount:
      cr2log(QStringLiteral("IFD0 条目数异常: ") + QString::number(field.entries));
      return result;
    case Field::Status::missing:
      cr2log(QStringLiteral("未找到 Orientation 标签"));
      return result;
    case Field::Status::malformed:
      cr2log(QStringLiteral("Orientation 类型不受支持 (type=%1, count=%2)").arg(field.type).arg(field.count));
      return result;
  }
  const quint32 current = field.value;
  const quint32 next = current <= 8 ? quint32(rotatedLeft(int(current))) : current;
  if (next != 1 && next != 3 && next != 6 && next != 8) {
    cr2log(QStringLiteral("新方向非法: ") + QString::number(next));
    return result;
  }
  QString error;
  if (!ImageMetadataWriter::writeOrientationField(file, field, int(next), &error)) {
    result.fileError = error;
    return result;
  }
  cr2log(QStringLiteral("已写入 Orientation=%1 (原=%2) at 0x%3").arg(next).arg(current).arg(field.valueOffset, 0, 16));
  result.patched = true;
  return result;
}

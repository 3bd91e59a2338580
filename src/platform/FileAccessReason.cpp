// The reasons in words have a file of their own: the local service, which
// writes its state the way the app does (AtomicWrite), links it without the
// rest of FileAccess.
#include <QString>
#include <cerrno>

#include "platform/FileAccess.h"

namespace FileAccess {

QString userReason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("磁盘已满");
    case EROFS:
      return QStringLiteral("存储卡或磁盘是只读的");
    case EACCES:
    case EPERM:
      return QStringLiteral("没有权限");
    case ENOENT:
      return QStringLiteral("文件已不存在");
    case EEXIST:
    case ENOTEMPTY:
      return QStringLiteral("目标位置已有同名项目");
    case EXDEV:
      return QStringLiteral("不能跨磁盘移动");
    case EIO:
      return QStringLiteral("读写出错，存储卡可能已拔出或损坏");
    case ENAMETOOLONG:
      return QStringLiteral("文件名或路径过长");
    case EFBIG:
      return QStringLiteral("文件过大");
    case EBUSY:
    case ETXTBSY:
      return QStringLiteral("文件正被占用");
    case EISDIR:
      return QStringLiteral("该位置已有同名文件夹");
    case ENOTDIR:
    case ELOOP:
      return QStringLiteral("路径中有无效的文件夹或链接");
    case EMLINK:
    case ENFILE:
    case EMFILE:
      return QStringLiteral("系统资源不足");
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
      return QStringLiteral("存储卡或磁盘已断开");
    case ECANCELED:
      return QStringLiteral("已取消");
    case ESTALE:  // WriteBack::kChangedElsewhere, and a handle whose file another client replaced
      return QStringLiteral("文件已被其他程序修改");
    default:
      return QStringLiteral("系统错误（错误码 %1）").arg(err);
  }
}

}  // namespace FileAccess

#include "platform/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/FolderPaths.h"

namespace {

// An info entry is a few lines; anything longer is read no further.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

QMutex& trashHookMutex() {
  static QMutex m;
  return m;
}
Trash::InfoWriter& trashInfoWriter() {
  static Trash::InfoWriter writer;
  return writer;
}

int trashWriteAll(int fd, const QByteArray& bytes) {
  for (qsizetype written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += n;
  }
  return 0;
}

// Writes the whole entry to the open, new info file and syncs it; 0 or errno.
int trashWriteInfo(int fd, const QByteArray& bytes) {
  Trash::InfoWriter writer;
  {
    QMutexLocker lock(&trashHookMutex());
    writer = trashInfoWriter();
  }
  int err = writer ? writer(fd, bytes) : trashWriteAll(fd, bytes);
  if (!err && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  struct stat st {};
  if (!err && (::fstat(fd, &st) != 0 || st.st_size != bytes.size())) err = ENOSPC;
  return err;
}

// A folder of the Trash: made (0700) when missing, else it must be a real
// folder of ours, never a link planted by someone else. On a refusal `why`
// names the folder that refused and the reason.
int trashEnsureDir(const QString& dir, QString* why) {
  const QByteArray d = QFile::encodeName(dir);
  if (::mkdir(d.constData(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    const QString parent = QFileInfo(dir).absolutePath();
    if (why)
      *why = QStringLiteral("无法在“%1”中创建回收站文件夹“%2”（%3）")
                 .arg(parent, QFileInfo(dir).fileName(),
                      err == EACCES || err == EPERM ? FileAccess::writeRefusal(parent, err) : FileAccess::userReason(err));
    return err;
  }
  struct stat st {};
  if (::lstat(d.constData(), &st) != 0) {
    const int err = errno;
    if (why) *why = QStringLiteral("回收站文件夹“%1”无法读取（%2）").arg(dir, FileAccess::userReason(err));
    return err;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = QStringLiteral("回收站的位置“%1”不是文件夹").arg(dir);
    return ENOTDIR;
  }
  if (st.st_uid != ::geteuid()) {
    if (why)
      *why = QStringLiteral("回收站文件夹“%1”属于用户 %2，不能用作当前用户的回收站")
                 .arg(dir, FileAccess::userName(st.st_uid));
    return EACCES;
  }
  return 0;
}

int trashEnsure(const QString& trash, QString* why = nullptr) {
  for (const QString& dir : {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")})
    if (const int err = trashEnsureDir(dir, why)) return err;
  return 0;
}

// Why a move into the Trash was refused: the folder the item leaves, or the
// Trash's folder it would enter, whichever refuses writing.
QString trashMoveRefusal(const QString& folder, const QString& filesDir, int err) {
  if (err != EACCES && err != EPERM) return FileAccess::userReason(err);
  if (FileAccess::writeCheck(folder).block != FileAccess::WriteBlock::none)
    return QStringLiteral("无法从文件夹“%1”中移出（%2）").arg(folder, FileAccess::writeRefusal(folder, err));
  if (FileAccess::writeCheck(filesDir).block != FileAccess::WriteBlock::none)
    return QStringLiteral("无法放入回收站文件夹“%1”（%2）").arg(filesDir, FileAccess::writeRefusal(filesDir, err));
  return FileAccess::userReason(err);
}

std::optional<dev_t> trashDeviceOf(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The device the home Trash is (or would be) on: that of its deepest folder
// that exists.
std::optional<dev_t> trashHomeDevice(const QString& home) {
  QString dir = home;
  for (int depth = 0; depth < 64 && !dir.isEmpty(); ++depth) {
    if (const auto dev = trashDeviceOf(QFile::encodeName(dir))) return dev;
    if (dir == QLatin1String("/")) break;
    dir = QFileInfo(dir).absolutePath();
  }
  return std::nullopt;
}

// The top folder of the volume `folder` (a canonical path) lies on.
QString trashTopDir(const QString& folder, dev_t device) {
  QString dir = folder;
  while (dir != QLatin1String("/")) {
    const QString parent = QFileInfo(dir).absolutePath();
    const auto dev = trashDeviceOf(QFile::encodeName(parent));
    if (!dev || *dev != device) break;
    dir = parent;
  }
  return dir;
}

QString trashJoin(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// "IMG_1.JPG", then "IMG_1 (2).JPG", "IMG_1 (3).JPG", ...
QString trashCandidate(const QString& name, int n) {
  if (n == 1) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return QStringLiteral("%1 (%2)").arg(name).arg(n);
  return QStringLiteral("%1 (%2)%3").arg(name.left(dot)).arg(n).arg(name.mid(dot));
}

bool trashFail(QString* error, const QString& why) {
  if (error) *error = why;
  return false;
}

// The item at `inTrash` as it lies there now, recorded as from `original`.
Trash::Moved trashStamp(const QString& inTrash, const QString& original) {
  Trash::Moved out;
  out.originalPath = original;
  struct stat st {};
  if (::lstat(QFile::encodeName(inTrash).constData(), &st) == 0) {
    out.size = st.st_size;
    out.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  out.identity = FileMoves::identityOf(inTrash);
  return out;
}

// Where a volume's Trash records relative paths from: "$topdir" of
// "$topdir/.Trash-$uid" or "$topdir/.Trash/$uid"; empty for the home Trash,
// which records absolute paths only.
QString trashTopDirOf(const QString& trashPath) {
  const QFileInfo trashDir(QFileInfo(QFileInfo(trashPath).absolutePath()).absolutePath());
  if (trashDir.fileName().startsWith(QLatin1String(".Trash-"))) return trashDir.absolutePath();
  if (QFileInfo(trashDir.absolutePath()).fileName() == QLatin1String(".Trash"))
    return QFileInfo(trashDir.absolutePath()).absolutePath();
  return {};
}

}  // namespace

namespace Trash {

QString homeTrashPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

bool holdsItems(const QString& folder) {
  Blocking::assertAllowed("Trash::holdsItems");
  const QFileInfo files(folder);
  if (files.fileName() != QLatin1String("files")) return false;
  const QString trash = files.absolutePath();
  const QFileInfo trashInfo(trash);
  return FolderPaths::same(trash, homeTrashPath()) || trashInfo.fileName().startsWith(QLatin1String(".Trash-")) ||
         QFileInfo(trashInfo.absolutePath()).fileName() == QLatin1String(".Trash");
}

void setInfoWriter(InfoWriter writer) {
  QMutexLocker lock(&trashHookMutex());
  trashInfoWriter() = std::move(writer);
}

std::optional<QString> topDirTrash(const QString& topDir, int* err, QString* why) {
  Blocking::assertAllowed("Trash::topDirTrash");
  const QString uid = QString::number(::geteuid());
  // An administrator's shared ".Trash" is used only when it is sticky and no link.
  const QString shared = trashJoin(topDir, QStringLiteral(".Trash"));
  struct stat st {};
  if (::lstat(QFile::encodeName(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const QString mine = shared + QLatin1Char('/') + uid;
    if (trashEnsure(mine) == 0) return mine;
  }
  const QString own = trashJoin(topDir, QStringLiteral(".Trash-") + uid);
  if (const int e = trashEnsure(own, why)) {
    if (err) *err = e;
    return std::nullopt;
  }
  return own;
}

std::optional<QString> moveToTrash(const QString& path, QString* error, Moved* moved) {
  Blocking::assertAllowed("Trash::moveToTrash");
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (path.isEmpty() || ::lstat(p.constData(), &st) != 0) {
    trashFail(error, FileAccess::userReason(path.isEmpty() ? ENOENT : errno));
    return std::nullopt;
  }
  const QFileInfo info(path);
  const QString name = info.fileName();
  // The real folder: the volume's top folder and the recorded path are its.
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || folder.isEmpty()) {
    trashFail(error, FileAccess::userReason(ENOENT));
    return std::nullopt;
  }
  const QString item = trashJoin(folder, name);

  // The home Trash for the home's device, else the one of the item's volume.
  QString trash = homeTrashPath();
  QString topDir;
  int err = 0;
  QString refused;  // the Trash's folder that refused, and why
  if (trashHomeDevice(trash) == st.st_dev) {
    QDir().mkpath(QFileInfo(trash).absolutePath());
    err = trashEnsure(trash, &refused);
  } else {
    topDir = trashTopDir(folder, st.st_dev);
    if (const auto top = topDirTrash(topDir, &err, &refused)) trash = *top;
  }
  if (err || trashDeviceOf(QFile::encodeName(trash)) != st.st_dev) {
    trashFail(error, refused.isEmpty() ? QStringLiteral("%1，无法在这个磁盘上建立回收站")
                                             .arg(FileAccess::userReason(err ? err : EXDEV))
                                       : QStringLiteral("无法在这个磁盘上建立回收站：") + refused);
    return std::nullopt;
  }

  // The entry first, whole and synced: an item in the Trash always says
  // where it came from. A top folder's Trash records the path relative to
  // it, so the entry stays true when the card mounts elsewhere.
  const QString recorded = topDir.isEmpty() ? item : QDir(topDir).relativeFilePath(item);
  const QByteArray entry = QByteArrayLiteral("[Trash Info]\nPath=") + QUrl::toPercentEncoding(recorded, "/") +
                           QByteArrayLiteral("\nDeletionDate=") +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
                           '\n';
  const QString filesDir = trash + QStringLiteral("/files");
  const QString infoDir = trash + QStringLiteral("/info");
  QString chosen;
  QByteArray infoPath;
  int fd = -1;
  for (int n = 1; n < 10000 && fd < 0; ++n) {
    chosen = trashCandidate(name, n);
    infoPath = QFile::encodeName(infoDir + QLatin1Char('/') + chosen + QStringLiteral(".trashinfo"));
    fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int refusal = errno;
      trashFail(error, QStringLiteral("%1，无法写入回收站记录（%2）")
                           .arg(refusal == EACCES || refusal == EPERM ? FileAccess::writeRefusal(infoDir, refusal)
                                                                        : FileAccess::userReason(refusal),
                                infoDir));
      return std::nullopt;
    }
    struct stat taken {};
    if (::lstat(QFile::encodeName(trashJoin(filesDir, chosen)).constData(), &taken) == 0) {
      // An item left without its entry keeps its name.
      ::close(fd);
      ::unlink(infoPath.constData());
      fd = -1;
    }
  }
  if (fd < 0) {
    trashFail(error, QStringLiteral("%1，无法写入回收站记录").arg(FileAccess::userReason(EEXIST)));
    return std::nullopt;
  }
  err = trashWriteInfo(fd, entry);
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(infoPath.constData());  // our own partial entry
    trashFail(error, QStringLiteral("%1，无法写入回收站记录").arg(FileAccess::userReason(err)));
    return std::nullopt;
  }

  const QString inTrash = trashJoin(filesDir, chosen);
  if (!FileAccess::moveNoReplace(item, inTrash, nullptr, &err)) {
    ::unlink(infoPath.constData());
    trashFail(error, err == EXDEV ? QStringLiteral("文件与回收站不在同一个磁盘上") : trashMoveRefusal(folder, filesDir, err));
    return std::nullopt;
  }
  if (moved) *moved = trashStamp(inTrash, item);
  return inTrash;
}

std::optional<QString> infoPathFor(const QString& trashPath) {
  const QFileInfo item(trashPath);
  const QString filesDir = item.absolutePath();
  if (QFileInfo(filesDir).fileName() != QLatin1String("files") || item.fileName().isEmpty()) return std::nullopt;
  const QString trashDir = QFileInfo(filesDir).absolutePath();
  return trashDir + QStringLiteral("/info/") + item.fileName() + QStringLiteral(".trashinfo");
}

std::optional<QString> originalPathIn(const QByteArray& entry, const QString& trashPath) {
  QByteArray recorded;
  bool inGroup = false;
  for (const QByteArray& raw : entry.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith('[')) inGroup = line == "[Trash Info]";
    else if (inGroup && line.startsWith("Path=")) recorded = line.mid(5);
  }
  // Percent-encoded UTF-8 (what every Trash writer on this desktop uses): a
  // path that decodes otherwise cannot be named here without changing it.
  const QByteArray bytes = QByteArray::fromPercentEncoding(recorded);
  if (bytes.isEmpty() || bytes.contains('\0') || !QUtf8StringView(bytes).isValidUtf8()) return std::nullopt;
  const QString path = QString::fromUtf8(bytes);
  if (path.startsWith(QLatin1Char('/'))) return QDir::cleanPath(path);
  // Relative: to the top folder of a volume's Trash, and never out of it.
  const QString topDir = trashTopDirOf(trashPath);
  const QString inside = QDir::cleanPath(path);
  if (topDir.isEmpty() || inside == QLatin1String(".") || inside == QLatin1String("..") ||
      inside.startsWith(QLatin1String("../")))
    return std::nullopt;
  return QDir::cleanPath(trashJoin(topDir, inside));
}

std::optional<QString> originalPath(const QString& trashPath) {
  Blocking::assertAllowed("Trash::originalPath");
  const auto info = infoPathFor(trashPath);
  // Only a plain file: a pipe put there would hold the read.
  if (!info || FileAccess::kindOf(*info) != FileAccess::Kind::regularFile) return std::nullopt;
  QFile file(*info);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return originalPathIn(file.read(kMaxEntryBytes), trashPath);
}

QStringList formerPlacesOf(const QString& folder) {
  Blocking::assertAllowed("Trash::formerPlacesOf");
  const QString real = QFileInfo(folder).canonicalFilePath();
  struct stat st {};
  if (real.isEmpty() || ::stat(QFile::encodeName(real).constData(), &st) != 0) return {};
  QStringList trashes;
  if (trashHomeDevice(homeTrashPath()) == st.st_dev) {
    trashes << homeTrashPath();
  } else {
    const QString topDir = trashTopDir(real, st.st_dev);
    trashes << trashJoin(topDir, QStringLiteral(".Trash/") + QString::number(::geteuid()))
            << trashJoin(topDir, QStringLiteral(".Trash-") + QString::number(::geteuid()));
  }
  QStringList places;
  for (const QString& trash : std::as_const(trashes)) {
    const QString filesDir = trash + QStringLiteral("/files");
    // Folder items only, each by a look at the item before its entry is read.
    const QStringList items =
        QDir(filesDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : items) {
      const QString item = trashJoin(filesDir, name);
      const auto from = originalPath(item);
      if (!from) continue;
      QString inside;
      if (*from == real) inside = item;
      else if (real.startsWith(*from + QLatin1Char('/'))) inside = item + real.mid(from->size());
      if (!inside.isEmpty() && FileAccess::kindOf(inside) == FileAccess::Kind::directory) places << inside;
    }
  }
  return places;
}

bool restore(const QString& trashPath, const QString& targetPath, const Moved& expected, QString* error,
             bool* gone) {
  Blocking::assertAllowed("Trash::restore");
  if (gone) *gone = false;
  const auto info = infoPathFor(trashPath);
  if (!info) return trashFail(error, QStringLiteral("不是回收站中的项目: %1").arg(trashPath));
  const auto recorded = originalPath(trashPath);
  const bool entryOurs = recorded && FolderPaths::same(*recorded, expected.originalPath);
  if (FileAccess::kindOf(trashPath) == FileAccess::Kind::missing) {
    // Taken back or removed by another program. Our entry, left, would stand
    // in every Trash tool as an item that cannot be put back; another
    // program's entry (one it is writing before its move) is its own.
    if (entryOurs && FileAccess::kindOf(*info) == FileAccess::Kind::regularFile) QFile::remove(*info);
    if (gone) *gone = true;
    return trashFail(error, QStringLiteral("回收站中已没有这个文件"));
  }
  if (FileAccess::kindOf(*info) == FileAccess::Kind::missing)
    return trashFail(error, QStringLiteral("不是回收站中的项目: %1").arg(trashPath));
  if (!entryOurs) {
    if (gone) *gone = true;
    return trashFail(error, QStringLiteral("回收站中的同名项目来自别处（%1），不是这里删除的文件，未移动它")
                                .arg(recorded ? *recorded : QStringLiteral("来源不明")));
  }
  if (expected.size >= 0) {
    const Moved now = trashStamp(trashPath, expected.originalPath);
    if (now.size != expected.size || now.modifiedNs != expected.modifiedNs) {
      if (gone) *gone = true;
      return trashFail(error, QStringLiteral("回收站中的同名项目已被其他程序换过，不是这里删除的文件，未移动它"));
    }
  }
  if (FileAccess::kindOf(targetPath) != FileAccess::Kind::missing)
    return trashFail(error, QStringLiteral("目标位置已存在同名项目: %1").arg(targetPath));
  int err = 0;
  if (!FileAccess::moveNoReplace(trashPath, targetPath, nullptr, &err)) {
    // The folder it goes back into, when that refuses, named with whose it is.
    return trashFail(error, err == EEXIST ? QStringLiteral("目标位置已存在同名项目: %1").arg(targetPath)
                                          : FileAccess::folderWriteRefusal(QFileInfo(targetPath).absolutePath(), err));
  }
  QFile::remove(*info);  // our bookkeeping entry, not a user file
  return true;
}

bool restore(const QString& trashPath, const QString& targetPath, QString* error) {
  // The entry records the real folder the item was in.
  const QFileInfo target(targetPath);
  const QString folder = QFileInfo(target.absolutePath()).canonicalFilePath();
  Moved expected;
  expected.originalPath = folder.isEmpty() ? target.absoluteFilePath() : trashJoin(folder, target.fileName());
  return restore(trashPath, targetPath, expected, error);
}

}  // namespace Trash

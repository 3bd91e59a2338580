#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

// Real folder trees for the folder tools: every file holds its own path as
// contents, so a lost or overwritten file shows in the final snapshot.
namespace FolderTree {

inline void write(const QString& path, const QByteArray& contents) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(contents);
}

// A file whose name is given as bytes (one that is not valid UTF-8 cannot be
// spelled through QString); false when it could not be made.
inline bool writeBytesNamed(const QByteArray& path, const QByteArray& contents) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool whole = ::write(fd, contents.constData(), size_t(contents.size())) == contents.size();
  ::close(fd);
  return whole;
}

// Relative path -> contents of every file below `root`, hidden ones included.
inline QMap<QString, QByteArray> snapshot(const QString& root) {
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    files.insert(QDir(root).relativeFilePath(path), f.readAll());
  }
  return files;
}

// Every contents of `before` is still present somewhere in `after`.
inline bool nothingLost(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after) {
  QList<QByteArray> left = after.values();
  for (const QByteArray& contents : before) {
    const qsizetype at = left.indexOf(contents);
    if (at < 0) return false;
    left.removeAt(at);
  }
  return true;
}

}  // namespace FolderTree

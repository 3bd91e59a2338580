#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

namespace TestSupport {

// What a killed run leaves in a folder, planted by hand: `stale` is the
// run's own hidden temporary, untouched for an hour; `kept` are its own fresh
// temporary (a live run may still write it) and look-alikes that are not its
// own. `marker` is the temporary's suffix, e.g. ".qelcopy-0a1b2c3d".
struct Leftovers {
  QString stale;
  QStringList kept;
};

inline bool plantFile(const QString& path, qint64 modified) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write("partial") != 7) return false;
  f.close();
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(modified), 0}};
  return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

inline Leftovers plantLeftovers(const QString& folder, const QString& marker) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 old = now - 3600;
  Leftovers l;
  l.stale = folder + "/.IMG_1.jpg" + marker;
  plantFile(l.stale, old);
  l.kept << folder + "/.IMG_2.jpg" + marker;  // fresh
  plantFile(l.kept.last(), now);
  l.kept << folder + "/IMG_3.jpg" + marker;  // not hidden: the user's
  plantFile(l.kept.last(), old);
  l.kept << folder + "/.IMG_4.jpg" + marker + ".keep";  // more after the digits
  plantFile(l.kept.last(), old);
  return l;
}

}  // namespace TestSupport

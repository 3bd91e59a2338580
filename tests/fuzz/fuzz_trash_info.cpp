// A Trash item's ".trashinfo" entry, as an undo reads it before it moves the
// item back: other programs write these entries too. What the reader gives
// is a clean absolute path; a relative one stays inside the volume's top
// folder; and a restore takes the item only when its entry names the path
// the restore expects, leaving item and entry alone otherwise.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "FuzzSupport.h"
#include "platform/FolderPaths.h"
#include "platform/Trash.h"

namespace {

// A volume's top folder and its Trash, in the sandbox.
struct TrashInfoVolume {
  QString top;
  QString trash;
};

const TrashInfoVolume& trashInfoVolume() {
  static const TrashInfoVolume volume = [] {
    TrashInfoVolume v;
    v.top = QDir::homePath() + QStringLiteral("/card");
    QDir().mkpath(v.top + QStringLiteral("/DCIM"));
    v.trash = v.top + QStringLiteral("/.Trash-") + QString::number(::geteuid());
    QDir().mkpath(v.trash + QStringLiteral("/files"));
    QDir().mkpath(v.trash + QStringLiteral("/info"));
    return v;
  }();
  return volume;
}

void trashInfoPut(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  fuzz::check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(),
              "cannot write a Trash file");
}

void trashInfoCheckPath(const std::optional<QString>& path, const QString& top) {
  if (!path) return;
  fuzz::check(path->startsWith(QLatin1Char('/')), "the path is not absolute");
  fuzz::check(QDir::cleanPath(*path) == *path, "the path is not clean");
  fuzz::check(!path->contains(QChar(0)), "the path holds a NUL");
  if (!top.isEmpty())
    fuzz::check(path->startsWith(top + QLatin1Char('/')), "a relative path left the volume's top folder");
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  return {
      "[Trash Info]\nPath=/home/user/Pictures/IMG_0001.JPG\nDeletionDate=2026-01-02T03:04:05\n",
      "[Trash Info]\nPath=DCIM/IMG_0001.JPG\nDeletionDate=2026-01-02T03:04:05\n",
      "[Trash Info]\nPath=DCIM/%E5%A4%8F%E6%97%A5%20100%25.JPG\nDeletionDate=2026-01-02T03:04:05\n",
      "[Trash Info]\nPath=DCIM/../../etc/passwd\nDeletionDate=2026-01-02T03:04:05\n",
      "[Trash Info]\nPath=./DCIM/./a/../IMG_0002.JPG\nDeletionDate=2026-01-02T03:04:05\n",
      "[Trash Info]\nPath=%2E%2E/outside.jpg\n",
      "[Trash Info]\nPath=/media/card/%FF%FEbad.jpg\n",
      "[Trash Info]\nPath=DCIM/a%00b.jpg\n",
      "[Trash Info]\r\nPath=/tmp/x.jpg\r\nDeletionDate=2026-01-02T03:04:05\r\n",
      "[Desktop Entry]\nPath=/elsewhere.jpg\n[Trash Info]\nDeletionDate=2026-01-02T03:04:05\n",
      "[Trash Info]\nDeletionDate=2026-01-02T03:04:05\n",
      "[Trash Info]\nPath=\n",
      "Path=/no/group.jpg\n",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QByteArray entry(reinterpret_cast<const char*>(data), qsizetype(size));
  const TrashInfoVolume& volume = trashInfoVolume();

  // The home Trash records absolute paths only.
  const QString homeItem = Trash::homeTrashPath() + QStringLiteral("/files/IMG.JPG");
  const auto fromHome = Trash::originalPathIn(entry, homeItem);
  trashInfoCheckPath(fromHome, {});

  // A volume's Trash, read from the file as a restore reads it.
  const QString item = volume.trash + QStringLiteral("/files/IMG.JPG");
  const QString info = volume.trash + QStringLiteral("/info/IMG.JPG.trashinfo");
  trashInfoPut(item, "picture");
  trashInfoPut(info, entry);
  const auto fromVolume = Trash::originalPath(item);
  fuzz::check(fromVolume == Trash::originalPathIn(entry, item), "the file and its bytes read differently");
  if (fromVolume && !fromHome) trashInfoCheckPath(fromVolume, volume.top);
  else trashInfoCheckPath(fromVolume, {});

  // A restore that expects another origin moves nothing and keeps the entry.
  const QString target = volume.top + QStringLiteral("/DCIM/IMG_0001.JPG");
  Trash::Moved expected;
  expected.originalPath = target;
  QString why;
  if (!fromVolume || !FolderPaths::same(*fromVolume, target)) {
    fuzz::check(!Trash::restore(item, target, expected, &why), "another program's item was restored");
    fuzz::check(QFileInfo::exists(item) && fuzz::readFile(info) == entry, "a refused restore touched the Trash");
    fuzz::check(!QFileInfo::exists(target), "a refused restore made the target");
  } else {
    fuzz::check(Trash::restore(item, target, expected, &why), "our own item was refused");
    fuzz::check(fuzz::readFile(target) == "picture" && !QFileInfo::exists(info), "the restore left its entry");
    QFile::remove(target);
  }
  return 0;
}

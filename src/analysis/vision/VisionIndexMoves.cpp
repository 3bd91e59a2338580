#include "analysis/vision/VisionIndexMoves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <mutex>

#include "analysis/vision/VisionIndexFile.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionJson.h"
#include "analysis/vision/VisionSummary.h"
#include "platform/Background.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/WriteBack.h"

namespace VisionIndexMoves {

namespace {

QString cleanFolder(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
QString folderOf(const QString& file) { return QFileInfo(cleanFolder(file)).path(); }

std::optional<QJsonObject> readObject(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

// The object `path` holds, read through `held`, which stays open for the write back.
std::optional<QJsonObject> readHeld(const QString& path, WriteBack::File& held) {
  QByteArray bytes;
  if (!held.open(path) || !held.readAll(&bytes)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

// Set by a write that found its file changed by another program (or another
// copy of QEL) since it was read: the moves are followed again from a fresh read.
thread_local bool t_changedElsewhere = false;

// Writes `top` over the file `held` read (or at its name found free), under
// the lock every copy of QEL takes for that `_index`; only the check and the
// rename wait for it, so no two locks are ever held at once.
bool writeHeld(WriteBack::File& held, const QByteArray& bytes, const char* what) {
  const FileLock lock(QFileInfo(held.path()).dir().filePath(QStringLiteral("index")));
  if (!lock.held()) {
    Log::line(QStringLiteral("VISION_INDEX - ⚠️ ") + QString::fromUtf8(what) + lock.refusal());
    return false;
  }
  QString why;
  int err = 0;
  if (held.replace(bytes, &why, &err)) return true;
  if (err == WriteBack::kChangedElsewhere) t_changedElsewhere = true;
  Log::line(QStringLiteral("VISION_INDEX - ⚠️ ") + QString::fromUtf8(what) + why);
  return false;
}

// The file of `prefix` that names `folder` as its source, newest first: the
// one the readers take for it.
std::optional<QString> ownFile(const QString& folder, const QString& prefix) {
  const QStringList candidates = VisionIndexFolder::candidateFiles(VisionIndexFolder::indexFolderPath(folder), prefix,
                                                                   visionIndexKey(folder));
  for (const QString& path : candidates) {
    const auto top = readObject(path);
    const QJsonValue stored = top ? top->value(QStringLiteral("sourceFolderPath")) : QJsonValue();
    if (stored.isString() && FolderPaths::same(stored.toString(), folder)) return path;
  }
  return std::nullopt;
}

// One folder's index as it is being changed.
struct FolderIndex {
  QString path;  // where it is written
  QJsonObject top;
  bool dirty = false;
  bool created = false;
  bool hadSummary = false;  // the folder, or a folder its new entries came from, has a summary
  WriteBack::File held{};   // the file as read (a new one: its name, held free)
};

QJsonObject withTotals(QJsonObject top) {
  const QJsonArray results = top.value(QStringLiteral("results")).toArray();
  qint64 objects = 0, scenes = 0, texts = 0;
  for (const QJsonValue& v : results) {
    const QJsonObject o = v.toObject();
    objects += o.value(QStringLiteral("objects")).toArray().size();
    scenes += o.value(QStringLiteral("scene")).toArray().size();
    texts += o.value(QStringLiteral("text")).toArray().size();
  }
  top.insert(QStringLiteral("totalImages"), qint64(results.size()));
  top.insert(QStringLiteral("totalObjects"), objects);
  top.insert(QStringLiteral("totalScenes"), scenes);
  top.insert(QStringLiteral("totalText"), texts);
  return top;
}

void setFolder(QJsonObject& top, const QString& folder) {
  top.insert(QStringLiteral("sourceFolderPath"), folder);
  top.insert(QStringLiteral("sourceFolderName"), VisionIndexFolder::lastPathComponent(folder));
}

// Rewrites the summary of `folder` from its index: the one it has, or a new
// one beside a new index.
void writeSummary(const QString& folder, const FolderIndex& index) {
  const auto decoded = VisionIndexFile::decode(QJsonDocument(index.top).toJson(), index.path);
  if (!decoded) return;
  std::vector<VisionRecognitionResult> results(decoded->results.cbegin(), decoded->results.cend());
  std::optional<QString> path = ownFile(folder, VisionIndexFolder::kSummaryPrefix);
  if (!path) {
    if (!index.hadSummary) return;
    // Named as its index, whose stamp is free for the summary too.
    const QString name = QFileInfo(index.path).fileName();
    path = QFileInfo(index.path).dir().filePath(VisionIndexFolder::kSummaryPrefix +
                                                name.mid(VisionIndexFolder::kIndexPrefix.size()));
  }
  WriteBack::File held;
  if (!held.open(*path, WriteBack::File::Access::read, WriteBack::File::Missing::hold)) return;
  const QByteArray bytes = VisionJson::serialize(VisionSummaryFile::summaryObject(
      visionTagSummaries(results), visionImageTags(results), folder, QDateTime::currentDateTimeUtc()));
  writeHeld(held, bytes, "摘要未能随文件移动: ");
}

class Follower {
 public:
  void fileMoved(const QString& source, const QString& target) {
    const QString from = folderOf(source);
    const QString to = folderOf(target);
    FolderIndex* index = load(from);
    if (!index) return;
    QJsonArray results = index->top.value(QStringLiteral("results")).toArray();
    const QString name = QFileInfo(source).fileName();
    for (qsizetype i = 0; i < results.size(); ++i) {
      QJsonObject entry = results[i].toObject();
      if (entry.value(QStringLiteral("fileName")).toString() != name) continue;
      entry.insert(QStringLiteral("fileName"), QFileInfo(target).fileName());
      entry.insert(QStringLiteral("filePath"), cleanFolder(target));
      index->dirty = true;
      if (FolderPaths::same(from, to)) {
        results[i] = entry;
      } else {
        results.removeAt(i);
        moveInto(to, entry, index->hadSummary, index->top);
      }
      break;
    }
    index->top.insert(QStringLiteral("results"), results);
  }

  void folderMoved(const QString& source, const QString& target) {
    const QString from = cleanFolder(source);
    const QString to = cleanFolder(target);
    // The folder's own index lies beside it, in its parent's `_index`.
    if (const auto own = ownFile(from, VisionIndexFolder::kIndexPrefix)) relocate(*own, from, to, true);
    if (const auto own = ownFile(from, VisionIndexFolder::kSummaryPrefix)) relocate(*own, from, to, false);
    // Its sub-folders' indexes moved with it, in its own `_index`: their paths follow.
    const QString inside = QDir(to).filePath(QStringLiteral("_index"));
    if (FileAccess::kindOf(inside) != FileAccess::Kind::directory) return;
    for (const QString& prefix : {VisionIndexFolder::kIndexPrefix, VisionIndexFolder::kSummaryPrefix})
      for (const QString& path : VisionIndexFolder::candidateFiles(inside, prefix, QString())) {
        WriteBack::File held;
        if (auto top = readHeld(path, held); top && rewritePaths(*top, from, to)) write(held, *top);
      }
  }

  void finish() {
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
      if (!it.value() || !it.value()->dirty) continue;
      FolderIndex& index = *it.value();
      index.top = withTotals(index.top);
      if (!write(index.held, index.top)) continue;
      writeSummary(it.key(), index);
    }
  }

 private:
  FolderIndex* load(const QString& folder) {
    auto it = m_folders.find(folder);
    if (it == m_folders.end()) {
      std::shared_ptr<FolderIndex> index;
      if (const auto path = ownFile(folder, VisionIndexFolder::kIndexPrefix)) {
        WriteBack::File held;
        if (auto top = readHeld(*path, held)) {
          index = std::make_shared<FolderIndex>(FolderIndex{*path, *top});
          index->held = std::move(held);
          index->hadSummary = ownFile(folder, VisionIndexFolder::kSummaryPrefix).has_value();
        }
      } else if (FileAccess::kindOf(folder) != FileAccess::Kind::directory) {
        // Its card pulled out, or the folder gone since the move: an index it
        // may have cannot be looked at, and its entries keep their old names.
        Log::line(QStringLiteral("VISION_INDEX - ⚠️ 索引未能随文件移动: 无法读取文件夹 ") + folder);
      }
      it = m_folders.insert(folder, index);
    }
    return it.value().get();
  }

  void moveInto(const QString& folder, const QJsonObject& entry, bool summary, const QJsonObject& like) {
    FolderIndex* index = load(folder);
    if (!index) {
      QString why;
      const auto indexFolder = VisionIndexFolder::makeIndexFolder(folder, &why);
      if (!indexFolder) {
        Log::line(QStringLiteral("VISION_INDEX - ⚠️ 索引未能随文件移动: ") + why);
        return;
      }
      const QString key = visionIndexKey(folder);
      const QString stamp = VisionIndexFolder::freeRunStamp(*indexFolder, key, QDateTime::currentDateTime());
      QJsonObject top = like;
      top.insert(QStringLiteral("results"), QJsonArray());
      setFolder(top, folder);
      auto made = std::make_shared<FolderIndex>(FolderIndex{
          QDir(*indexFolder).filePath(VisionIndexFolder::fileName(VisionIndexFolder::kIndexPrefix, stamp, key)), top,
          true, true, false});
      // A new file: written only while its name is still free.
      made->held.open(made->path, WriteBack::File::Access::read, WriteBack::File::Missing::hold);
      index = made.get();
      m_folders.insert(folder, std::move(made));
    }
    QJsonArray results = index->top.value(QStringLiteral("results")).toArray();
    const QString name = entry.value(QStringLiteral("fileName")).toString();
    for (qsizetype i = results.size() - 1; i >= 0; --i)
      if (results[i].toObject().value(QStringLiteral("fileName")).toString() == name) results.removeAt(i);
    results.append(entry);
    index->top.insert(QStringLiteral("results"), results);
    index->dirty = true;
    index->hadSummary = index->hadSummary || summary;
  }

  // Stored paths inside `from` now lie inside `to`; true when any changed.
  static bool rewritePaths(QJsonObject& top, const QString& from, const QString& to) {
    bool changed = false;
    const QString folder = top.value(QStringLiteral("sourceFolderPath")).toString();
    if (const QString moved = FileMoves::followed(cleanFolder(folder), from, to); !folder.isEmpty() && !moved.isEmpty()) {
      setFolder(top, moved);
      changed = true;
    }
    if (top.contains(QStringLiteral("results"))) {
      QJsonArray results = top.value(QStringLiteral("results")).toArray();
      for (qsizetype i = 0; i < results.size(); ++i) {
        QJsonObject entry = results[i].toObject();
        const QString moved = FileMoves::followed(entry.value(QStringLiteral("filePath")).toString(), from, to);
        if (moved.isEmpty()) continue;
        entry.insert(QStringLiteral("filePath"), moved);
        results[i] = entry;
        changed = true;
      }
      top.insert(QStringLiteral("results"), results);
    }
    return changed;
  }

  // The folder's own file moves to the `_index` beside its new place, named
  // for it, and names its new path.
  void relocate(const QString& path, const QString& from, const QString& to, bool index) {
    WriteBack::File held;
    auto top = readHeld(path, held);
    if (!top) return;
    rewritePaths(*top, from, to);
    QString target = path;
    const QString place = VisionIndexFolder::indexFolderPath(to);
    if (!FolderPaths::same(QFileInfo(path).path(), place)) {
      QString why;
      const auto made = VisionIndexFolder::makeIndexFolder(to, &why);
      const QString key = visionIndexKey(to);
      const QString stamp = made ? VisionIndexFolder::freeRunStamp(*made, key, QDateTime::currentDateTime()) : QString();
      const QString moved = made ? QDir(*made).filePath(VisionIndexFolder::fileName(
                                       index ? VisionIndexFolder::kIndexPrefix : VisionIndexFolder::kSummaryPrefix,
                                       stamp, key))
                                 : QString();
      if (!made || !FileAccess::moveNoReplace(path, moved, &why)) {
        Log::line(QStringLiteral("VISION_INDEX - ⚠️ 索引未能随文件夹移动: ") + why);
        return;
      }
      target = moved;
      // The same file under its new name, as read, or another program's.
      WriteBack::File there;
      const struct stat& read = held.stamp();
      if (!there.open(target) || there.stamp().st_ino != read.st_ino || there.stamp().st_dev != read.st_dev ||
          there.stamp().st_size != read.st_size || there.stamp().st_mtim.tv_sec != read.st_mtim.tv_sec ||
          there.stamp().st_mtim.tv_nsec != read.st_mtim.tv_nsec) {
        t_changedElsewhere = t_changedElsewhere || there.isOpen();
        Log::line(QStringLiteral("VISION_INDEX - ⚠️ 索引未能随文件夹移动: “%1” %2").arg(target, WriteBack::changedText()));
        return;
      }
      held = std::move(there);
    }
    write(held, *top);
  }

  static bool write(WriteBack::File& held, const QJsonObject& top) {
    return writeHeld(held, VisionJson::serialize(top), "索引未能随文件移动: ");
  }

  QHash<QString, std::shared_ptr<FolderIndex>> m_folders;  // null: the folder has no index
};

std::atomic<int> g_pending{0};

QThreadPool* lane() {
  static QThreadPool* pool = WorkerPools::newSerialPool("vision-index-moves", WorkerPools::Queued::finish);
  return pool;
}

}  // namespace

void follow(const std::vector<FileMoves::Move>& moves) {
  // An index or summary another program (or another copy of QEL) wrote
  // between our read and our write stays: the moves are followed again onto
  // what it wrote. An entry already renamed or moved is not found again
  // under its old name, so what was written the first time stays as it is.
  for (int attempt = 0; attempt < 8; ++attempt) {
    t_changedElsewhere = false;
    Follower follower;
    for (const FileMoves::Move& move : moves) {
      if (move.intoTrash) continue;
      // The index files' own moves are ours: nothing names them.
      if (QFileInfo(move.source).path().endsWith(QStringLiteral("/_index"))) continue;
      if (FileAccess::kindOf(move.target) == FileAccess::Kind::directory) {
        follower.finish();  // what the folder takes along is on disk first
        follower = Follower();
        follower.folderMoved(move.source, move.target);
      } else {
        follower.fileMoved(move.source, move.target);
      }
    }
    follower.finish();
    if (!t_changedElsewhere) return;
  }
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    FileMoves::addObserver([](const std::vector<FileMoves::Move>& moves) {
      ++g_pending;
      Background::post(lane(), [moves] {
        follow(moves);
        --g_pending;
      });
    });
  });
}

bool busy() { return g_pending.load() > 0; }

}  // namespace VisionIndexMoves

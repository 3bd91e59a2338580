#include "StateRows.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <utility>
#include <algorithm>

#include "TestSupport.h"
#include "analysis/vision/NameWork.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/cards/FoldCardTrash.h"
#include "platform/AtomicWrite.h"
#include "platform/FileTags.h"
#include "platform/UserDefaults.h"
#include "services/files/TagOperationService.h"
#include "services/images/ImageRotateService.h"
#include "services/navigation/BrowseSession.h"
#include "state/QELModeState.h"
#include "tools/SplitTool.h"

namespace StateModel {

// A refusal must say why.
void toldOrFound(bool done, const QString& why, const QString& what, Findings& found) {
  if (!done && why.trimmed().isEmpty()) found << what + QStringLiteral(" refused without a word");
}
// With room on every disk and the card in, a write of ours that nothing else
// stands in the way of is done: no fault outlives its cause.
void doneWithRoom(World& w, bool done, const QString& why, const QString& what, Findings& found) {
  if (!done && !w.full() && !w.pulled()) found << what + QStringLiteral(" refused with room: ") + why;
}

namespace {

const QStringList kColours = {QStringLiteral("红色"), QStringLiteral("黄色"), QStringLiteral("绿色")};

QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

// MARK: pictures and their labels

// What the person set on each picture: its labels, which travel with it
// wherever our operations take it. Another program's rename on a card cannot
// take them (they live in the folder's sidecar): they are unknown until the
// person labels that picture again. Another program's new picture under a
// name is its own: its labels are never checked.
class PicturesRow : public StoreRow {
 public:
  std::vector<std::pair<QString, int>> steps() const override {
    return {{"label", 12}, {"group", 3}, {"clean", 3}, {"split", 1},    {"trash", 4},   {"undo", 4},
            {"rotate", 3}, {"fdel", 2},  {"fundo", 2}, {"orename", 2},  {"otrash", 2},  {"orestore", 3},
            {"oside", 1},  {"oreplace", 1}, {"grouppull", 2}};
  }

  void run(World& w, const Step& step, Findings& found) override {
    for (int n = 0; n < w.pictureCount(); ++n) m_labels.try_emplace(n, QStringList());
    const QString& k = step.kind;
    if (k == QLatin1String("grouppull")) return groupPulled(w, step, found);
    if (w.pulled()) return runPulled(w, step, found);
    if (k == QLatin1String("label")) return label(w, step, found);
    if (k == QLatin1String("group")) {
      const auto before = w.places();
      const auto outcome = EDIT1_NAMEWORK::groupFiles(folderOf(w, step.a), std::nullopt);
      if (outcome.errorMessage) toldOrFound(false, *outcome.errorMessage, QStringLiteral("grouping"), found);
      return toldLeftBehind(w, before, outcome.errorMessage.value_or(QString()));
    }
    if (k == QLatin1String("clean")) {
      const auto before = w.places();
      const auto outcome = EDIT1_NAMEWORK::cleanGroupPrefixes(folderOf(w, step.a), std::nullopt);
      if (outcome.errorMessage) toldOrFound(false, *outcome.errorMessage, QStringLiteral("clean-up"), found);
      return toldLeftBehind(w, before, outcome.errorMessage.value_or(QString()));
    }
    if (k == QLatin1String("split")) {
      const auto before = w.places();
      const SplitTool::Result r = SplitTool::run(folderOf(w, step.a));
      toldOrFound(r.complete(), r.error + r.messages.join(QLatin1Char('\n')) + r.labels, QStringLiteral("split"), found);
      return toldLeftBehind(w, before, r.labels);
    }
    if (k == QLatin1String("trash")) return trash(w, step, found);
    if (k == QLatin1String("undo")) return undo(w, found);
    if (k == QLatin1String("rotate")) {
      const auto picture = pictureAt(w, step.a);
      if (!picture) return;
      const QFileInfo file(w.placeOf(*picture).path);
      ImageRotateService::Failure why = ImageRotateService::Failure::none;
      const bool done =
          ImageRotateService::shared().rotateLeft(file.absolutePath(), file.fileName(), std::nullopt, {}, &why);
      toldOrFound(done, done ? QString() : ImageRotateService::failureText(why), QStringLiteral("rotation"), found);
      return;
    }
    if (k == QLatin1String("fdel")) return deleteFolder(w, step, found);
    if (k == QLatin1String("fundo")) return undoFolder(w, found);
    if (k == QLatin1String("orename")) return otherRename(w, step);
    if (k == QLatin1String("otrash")) return otherTrash(w, step);
    if (k == QLatin1String("orestore")) return otherRestore(w, step);
    if (k == QLatin1String("oside")) return otherSidecar(w);
    if (k == QLatin1String("oreplace")) return otherReplace(w, step);
  }

  void check(World& w, Findings& found) override {
    // A grouping the card's pull stopped: what it told of labels left behind
    // is known for certain once the card is back.
    if (m_toldWhenBack && !w.pulled()) {
      const auto [before, told] = *std::exchange(m_toldWhenBack, std::nullopt);
      toldLeftBehind(w, before, told);
    }
    if (w.pulled()) return;
    for (auto it = w.places().cbegin(); it != w.places().cend(); ++it) {
      if (it->inTrash || !m_labels.contains(it.key())) continue;
      const std::optional<QStringList>& expected = m_labels.at(it.key());
      if (!expected) continue;
      QStringList tags;
      FileTags::Error error;
      if (!FileTags::readTags(it->path, tags, &error)) {
        found << QStringLiteral("labels of %1 unreadable: %2").arg(it->path, error.localizedDescription);
        continue;
      }
      if (sorted(tags) != sorted(*expected))
        found << QStringLiteral("picture %1 at %2 has [%3], the person set [%4]")
                     .arg(it.key())
                     .arg(QDir(w.volumeRoot()).relativeFilePath(it->path), tags.join(','), expected->join(','));
    }
  }

  void restarted(World&) override {}

 private:
  std::optional<int> pictureAt(World& w, int a) { return w.shownPicture(a); }
  QString folderOf(World& w, int a) {
    const auto picture = pictureAt(w, a);
    return picture ? QFileInfo(w.placeOf(*picture).path).absolutePath() : w.shoot();
  }

  void label(World& w, const Step& step, Findings& found) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QString path = w.placeOf(*picture).path;
    const QString colour = kColours[step.b % kColours.size()];
    std::optional<QStringList>& labels = m_labels[*picture];
    QStringList now;
    if (!labels) FileTags::readTags(path, now);  // unknown: the person labels what is shown
    const QStringList before = labels.value_or(now);
    const bool adding = !before.contains(colour);
    QString why;
    const QUrl file = QUrl::fromLocalFile(path), folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    const bool done = adding ? TagOperationService::shared().addSystemTag(file, folder, colour, &why)
                             : TagOperationService::shared().removeSystemTag(file, folder, colour, &why);
    toldOrFound(done, why, QStringLiteral("label"), found);
    doneWithRoom(w, done, why, QStringLiteral("label"), found);
    if (!done) {
      // Refused, the label is held in memory for the run: a later write of
      // the file (its undo, a move) may put it there after all, which loses
      // nothing. Unknown until the person labels the picture again.
      labels = std::nullopt;
      return;
    }
    QStringList after = before;
    if (adding) after << colour;
    else after.removeAll(colour);
    labels = after;
  }

  // A move that told its labels could not follow (a full card) leaves them
  // under the old names, where a later clean-up lines them up again: the
  // labels of the pictures it moved are not where the model can say.
  void toldLeftBehind(World& w, const QHash<int, Place>& before, const QString& told) {
    if (!told.contains(QStringLiteral("标签未能随文件移动"))) return;
    w.filesChanged();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
      if (w.placeOf(it.key()).path != it->path) m_labels[it.key()] = std::nullopt;
  }

  // The browse state shows the picture's folder with it selected, as a mode would.
  bool show(World& w, int picture) {
    const QFileInfo file(w.placeOf(picture).path);
    QStringList names = QDir(file.absolutePath()).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    QELModeState& s = w.browseState();
    s.setImageFiles(names);
    s.originalFolderPath = file.absolutePath();
    s.folderBookmarkData = std::nullopt;
    s.selectedImageIndex = int(names.indexOf(file.fileName()));
    return names.contains(file.fileName());
  }

  void trash(World& w, const Step& step, Findings& found) {
    const auto picture = pictureAt(w, step.a);
    if (!picture || !show(w, *picture)) return;
    QStringList told;
    QObject context;
    QObject::connect(&w.browse(), &BrowseSession::deleteFailed, &context, [&](const QString& m) { told << m; });
    const QString path = w.placeOf(*picture).path;
    w.browse().deleteSelected(QStringLiteral("State model - "));
    World::settle();
    for (const QString& m : told) toldOrFound(false, m, QStringLiteral("trash"), found);
    if (told.isEmpty()) m_trashedFrom.insert(path, *picture);
  }

  void undo(World& w, Findings& found) {
    QStringList told;
    QObject context;
    QObject::connect(&w.browse(), &BrowseSession::restoreFailed, &context, [&](const QString& m) { told << m; });
    const auto& history = w.browseState().deletedFilesHistory.get();
    const QString path = history.isEmpty() ? QString() : QDir(history.first().folderPath).filePath(history.first().fileName);
    w.browse().restoreLastDeleted(QStringLiteral("State model - "));
    World::settle();
    for (const QString& m : told) toldOrFound(false, m, QStringLiteral("undo"), found);
    // A file already in its place (another tool put it back) is no failure.
    w.filesChanged();
    if (!told.isEmpty() && m_trashedFrom.contains(path) && w.placeOf(m_trashedFrom.value(path)).path == path)
      found << QStringLiteral("undo told as failed, the file in its place: ") + told.join(' ');
  }

  void deleteFolder(World& w, const Step& step, Findings& found) {
    QStringList folders = QDir(w.shoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    folders.removeAll(QStringLiteral("_index"));  // the analysis' own folder, no folder of pictures
    if (folders.isEmpty()) return;
    const QString folder = w.shoot() + QLatin1Char('/') + folders[step.a % folders.size()];
    std::optional<int> moved;
    FoldCardTrash::deleteFolders({QUrl::fromLocalFile(folder)}, &w.folderHistory(), [&](const FoldCardTrash::DeleteOutcome& o) { moved = o.moved; });
    FoldCardTrash::waitForMoves();
    TestSupport::waitUntil([&] { return moved.has_value(); }, 10000);
    if (!moved) found << QStringLiteral("folder delete never answered");
  }

  void undoFolder(World& w, Findings& found) {
    std::optional<FoldCardTrash::RestoreOutcome> outcome;
    const auto taken = FoldCardTrash::restoreNewest(
        &w.folderHistory(), [&](const FoldCardTrash::RestoreOutcome& o) { outcome = o; });
    if (!taken) return;
    FoldCardTrash::waitForMoves();
    TestSupport::waitUntil([&] { return outcome.has_value(); }, 10000);
    if (!outcome) return found << QStringLiteral("folder restore never answered"), void();
    toldOrFound(outcome->restored, outcome->why, QStringLiteral("folder restore"), found);
  }

  // Grouping, and the card pulled out after `b` renames.
  void groupPulled(World& w, const Step& step, Findings& found) {
    if (!w.isCard() || w.pulled()) return;
    const int after = 1 + step.b % 4;
    bool renaming = false;
    const auto before = w.places();
    const auto outcome = EDIT1_NAMEWORK::groupFiles(
        folderOf(w, step.a), std::nullopt,
        [&](int handled, int) {
          if (renaming && handled >= after && !w.pulled()) w.pull();
        },
        [&](EDIT1_NAMEWORK::Stage stage) { renaming = stage == EDIT1_NAMEWORK::Stage::renaming; });
    if (outcome.errorMessage) toldOrFound(false, *outcome.errorMessage, QStringLiteral("grouping"), found);
    if (!w.pulled())
      toldLeftBehind(w, before, outcome.errorMessage.value_or(QString()));
    else
      m_toldWhenBack = std::make_pair(before, outcome.errorMessage.value_or(QString()));
  }

  // With the card out every step that writes must say so.
  void runPulled(World& w, const Step& step, Findings& found) {
    if (step.kind != QLatin1String("label")) return;
    const QString path = w.shoot() + QStringLiteral("/IMG_0001.jpg");
    QString why;
    const bool done = TagOperationService::shared().addSystemTag(
        QUrl::fromLocalFile(path), QUrl::fromLocalFile(w.shoot()), kColours[0], &why);
    if (done) found << QStringLiteral("a label written with the card out");
    toldOrFound(done, why, QStringLiteral("label with the card out"), found);
  }

  // MARK: another program

  void otherRename(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QFileInfo file(w.placeOf(*picture).path);
    const QString target = file.absolutePath() + QStringLiteral("/other_%1_%2.jpg").arg(*picture).arg(step.b);
    if (QFileInfo::exists(target) || ::rename(QFile::encodeName(file.filePath()), QFile::encodeName(target)) != 0)
      return;
    // Labels that live in the folder's sidecar cannot follow another program's rename.
    if (w.isCard()) m_labels[*picture] = std::nullopt;
  }

  QString volumeTrash(World& w) { return w.volumeRoot() + QStringLiteral("/.Trash-%1").arg(::getuid()); }

  // Into the volume's Trash as the desktop's tools do it: the entry first, then the move.
  void otherTrash(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QString path = w.placeOf(*picture).path;
    const QString trash = volumeTrash(w);
    QDir().mkpath(trash + QStringLiteral("/files"));
    QDir().mkpath(trash + QStringLiteral("/info"));
    const QString name = QStringLiteral("other-%1-%2.jpg").arg(*picture).arg(step.b);
    if (QFileInfo::exists(trash + QStringLiteral("/files/") + name)) return;
    const QByteArray entry = "[Trash Info]\nPath=" +
                             QUrl::toPercentEncoding(QDir(w.volumeRoot()).relativeFilePath(path), "/") +
                             "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
    if (!TestSupport::writeBytes(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"), entry)) return;
    if (::rename(QFile::encodeName(path), QFile::encodeName(trash + QStringLiteral("/files/") + name)) != 0)
      QFile::remove(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
  }

  // A Trash item of ours back where its entry says, as trash-restore does.
  void otherRestore(World& w, const Step& step) {
    QList<int> trashed;
    for (auto it = w.places().cbegin(); it != w.places().cend(); ++it)
      if (it->inTrash) trashed << it.key();
    if (trashed.isEmpty()) return;
    std::sort(trashed.begin(), trashed.end());
    const QString item = w.placeOf(trashed[step.a % trashed.size()]).path;
    const QFileInfo inTrash(item);
    const QString info = QFileInfo(inTrash.absolutePath()).absolutePath() + QStringLiteral("/info/") +
                         inTrash.fileName() + QStringLiteral(".trashinfo");
    QString original;
    for (const QByteArray& line : TestSupport::readBytes(info).split('\n'))
      if (line.startsWith("Path=")) original = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
    if (original.isEmpty()) return;
    if (!original.startsWith(QLatin1Char('/'))) original = w.volumeRoot() + QLatin1Char('/') + original;
    if (QFileInfo::exists(original) || !QDir().mkpath(QFileInfo(original).absolutePath())) return;
    if (::rename(QFile::encodeName(item), QFile::encodeName(original)) == 0) QFile::remove(info);
  }

  // Another program rewrites every sidecar in its own way, keeping what it says
  // and adding an entry of its own.
  void otherSidecar(World& w) {
    QDirIterator it(w.volumeRoot(), {QString::fromLatin1(FileTags::kSidecarName)}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QJsonObject map = QJsonDocument::fromJson(TestSupport::readBytes(path)).object();
      if (map.isEmpty()) continue;
      map.insert(QStringLiteral("zz-not-here.jpg"), QJsonArray{QStringLiteral("Other")});
      AtomicWrite::write(path, QJsonDocument(map).toJson(QJsonDocument::Compact));
    }
  }

  // Another program's new picture in this one's place (written aside, renamed over).
  void otherReplace(World& w, const Step& step) {
    const auto picture = pictureAt(w, step.a);
    if (!picture) return;
    const QString path = w.placeOf(*picture).path;
    const QString aside = QFileInfo(path).absolutePath() + QStringLiteral("/other-new.jpg");
    const int theirs = w.makePicture(aside);
    m_labels[theirs] = std::nullopt;
    if (::rename(QFile::encodeName(aside), QFile::encodeName(path)) != 0) QFile::remove(aside);
  }

  std::map<int, std::optional<QStringList>> m_labels;
  std::optional<std::pair<QHash<int, Place>, QString>> m_toldWhenBack;
  QHash<QString, int> m_trashedFrom;  // where our trash took each picture from
};

// MARK: favourites

// The favourites the person set, by path. Our renames and moves (grouping,
// clean-up, split) take a favourite with its picture; the Trash, its way
// back and another program's acts leave it on its path.
class FavouritesRow : public StoreRow {
 public:
  std::vector<std::pair<QString, int>> steps() const override {
    return {{"fav", 5}, {"unfav", 2}, {"osql", 3}, {"odbrm", 1}};
  }

  void run(World& w, const Step& step, Findings& found) override {
    if (step.kind == QLatin1String("osql")) return otherReads(w, found);
    if (step.kind == QLatin1String("odbrm")) {
      // Another program removes the database with its companions: its favourites go with it.
      for (const char* ending : {"", "-wal", "-shm", "-journal"}) QFile::remove(w.databasePath() + ending);
      if (w.full()) w.fill();  // a full disk stays full: the room freed is taken again
      m_favourites.clear();
      return;
    }
    if (step.kind == QLatin1String("unfav")) {
      // The person removes a mark they see: none while our last moves are unknown (the card out).
      if (m_favourites.isEmpty() || m_movesToFollow) return;
      const QString path = m_favourites.keys().value(step.a % m_favourites.size());
      QString why;
      const bool done = w.favourites().deleteRecord(path, &why);
      toldOrFound(done, why, QStringLiteral("favourite removal"), found);
      doneWithRoom(w, done, why, QStringLiteral("favourite removal"), found);
      if (done) m_favourites.remove(path);
      return;
    }
    QStringList shown;
    for (const Place& p : w.places())
      if (!p.inTrash) shown << p.path;
    if (shown.isEmpty()) return;
    shown.sort();
    const QString path = FavourManager::standardizedPath(shown[step.a % shown.size()]);
    const QList<FavourType>& types = FavourType::allCases();
    const std::optional<FavourType> type =
        step.b % 3 == 0 ? std::nullopt : std::optional<FavourType>(types[step.b % types.size()]);
    QString why;
    const bool done = w.favourites().saveFavour(path, QFileInfo(path).fileName(), true, type, &why);
    toldOrFound(done, why, QStringLiteral("favourite"), found);
    doneWithRoom(w, done, why, QStringLiteral("favourite"), found);
    if (done) m_favourites[path] = type ? type->rawValue() : QString();
  }

  void check(World& w, Findings& found) override {
    // Our moves reach the favourites through their own write queue.
    while (w.favourites().hasQueuedWork()) QThread::yieldCurrentThread();
    QMap<QString, QString> stored;
    w.database().query(QStringLiteral("SELECT file_path, favour_type FROM favourites WHERE is_favour = 1;"), {},
                       [&](sqlite3_stmt* stmt) {
                         const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                         const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                         stored.insert(QString::fromUtf8(p ? p : ""), QString::fromUtf8(t ? t : ""));
                       });
    const bool known = followOurMoves(w, stored);
    if (known && stored != m_favourites)
      found << QStringLiteral("favourites on disk [%1], the person set [%2]")
                   .arg(describe(stored), describe(m_favourites));
    // What the screens draw (the marks as last read, once the reads posted
    // have landed) holds nothing the disk has not.
    World::settle();
    QMap<QString, QString> shown;
    for (const FavourRecord& r : w.favourites().favouriteRecords())
      if (stored.value(r.filePath, QStringLiteral("\n")) != (r.favourType ? r.favourType->rawValue() : QString()))
        shown.insert(r.filePath, r.favourType ? r.favourType->rawValue() : QString());
    if (!shown.isEmpty())
      found << QStringLiteral("favourites shown but not on disk [%1]").arg(describe(shown));
  }

 private:
  static QString describe(const QMap<QString, QString>& map) {
    QStringList out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) out << QFileInfo(it.key()).fileName() + "=" + it.value();
    return out.join(',');
  }

  // Where our last step took the pictures of the favourites; then which
  // picture each favourite's path holds, for the next step. Unknown (false)
  // while the card that holds them is out.
  // On a full disk the database may refuse a move: the favourite stays
  // under its old path (said in the log), never lost.
  bool followOurMoves(World& w, const QMap<QString, QString>& stored) {
    static const QStringList ours = {QStringLiteral("group"), QStringLiteral("clean"), QStringLiteral("split"),
                                     QStringLiteral("grouppull")};
    if (ours.contains(w.lastStep().kind)) m_movesToFollow = true;
    if (w.pulled()) return !m_movesToFollow;
    const QHash<int, Place>& places = w.places();
    if (std::exchange(m_movesToFollow, false)) {
      QMap<QString, QString> moved;
      for (auto it = m_favourites.cbegin(); it != m_favourites.cend(); ++it) {
        QString path = it.key();
        if (const auto picture = m_pictureAt.find(it.key()); picture != m_pictureAt.end()) {
          const Place now = places.value(*picture);
          if (!now.path.isEmpty() && !now.inTrash) path = FavourManager::standardizedPath(now.path);
        }
        if (w.full() && stored.contains(it.key()) && !stored.contains(path)) path = it.key();
        moved.insert(path, it.value());
      }
      m_favourites = moved;
    }
    m_pictureAt.clear();
    for (auto it = places.cbegin(); it != places.cend(); ++it)
      if (!it->inTrash && m_favourites.contains(FavourManager::standardizedPath(it->path)))
        m_pictureAt.insert(FavourManager::standardizedPath(it->path), it.key());
    return true;
  }

  // A plain sqlite3 reading the database between two of our writes.
  void otherReads(World& w, Findings& found) {
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) return;
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {w.databasePath(), QStringLiteral("SELECT count(*) FROM favourites;")});
    if (!p.waitForFinished(30000)) found << QStringLiteral("sqlite3 did not finish");
  }

  QMap<QString, QString> m_favourites;
  QHash<QString, int> m_pictureAt;  // the picture each favourite's path held at the last check
  bool m_movesToFollow = false;     // our step moved pictures while the card was out
};

// MARK: settings

// Our keys as last saved (and those changed since, which a kill loses), and
// the keys another program wrote into the file.
class SettingsRow : public StoreRow {
 public:
  std::vector<std::pair<QString, int>> steps() const override { return {{"set", 5}, {"okey", 3}}; }

  void run(World& w, const Step& step, Findings& found) override {
    if (step.kind == QLatin1String("okey")) return otherKey(w, step);
    const QString key = QStringLiteral("Model_%1").arg(step.a % 4);
    const qlonglong value = step.b;
    w.defaults().set(key, value);
    QString why;
    const bool saved = w.defaults().flush(&why);
    m_pending.insert(key, value);
    if (saved) {
      for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) m_saved.insert(it.key(), it.value());
      m_pending.clear();
    } else if (why.isEmpty() && !m_toldFailing) {
      found << QStringLiteral("settings not saved without a word");
    }
    doneWithRoom(w, saved, why, QStringLiteral("settings save"), found);
    m_toldFailing = !saved;
  }

  void check(World& w, Findings& found) override {
    const QVariantMap file = UserDefaults::fromPlistData(TestSupport::readBytes(w.settingsPath())).toMap();
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
      if (file.value(it.key()).toLongLong() != it.value().toLongLong() && !m_pending.contains(it.key()))
        found << QStringLiteral("setting %1 saved as %2, the file says %3")
                     .arg(it.key())
                     .arg(it.value().toLongLong())
                     .arg(file.value(it.key()).toString());
    for (auto it = m_theirs.cbegin(); it != m_theirs.cend(); ++it)
      if (file.value(it.key()).toString() != it.value())
        found << QStringLiteral("another program's %1=%2 is %3 in the file")
                     .arg(it.key(), it.value(), file.value(it.key()).toString());
    QVariantMap ours = m_saved;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) ours.insert(it.key(), it.value());
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
      if (w.defaults().object(it.key()).toLongLong() != it.value().toLongLong())
        found << QStringLiteral("setting %1 reads %2, the person set %3")
                     .arg(it.key(), w.defaults().object(it.key()).toString(), it.value().toString());
  }

  void restarted(World& w) override {
    // What was not saved went with the process (or made it to the file before).
    const QVariantMap file = UserDefaults::fromPlistData(TestSupport::readBytes(w.settingsPath())).toMap();
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
      if (file.value(it.key()).toLongLong() == it.value().toLongLong() && file.contains(it.key()))
        m_saved.insert(it.key(), it.value());
    m_pending.clear();
    m_toldFailing = false;
  }

 private:
  // Another program (a script) adds its key to the file as it stands.
  void otherKey(World& w, const Step& step) {
    QVariantMap map = UserDefaults::fromPlistData(TestSupport::readBytes(w.settingsPath())).toMap();
    const QString key = QStringLiteral("Other_%1").arg(step.a % 3);
    const QString value = QStringLiteral("v%1").arg(step.b);
    map.insert(key, value);
    if (AtomicWrite::write(w.settingsPath(), UserDefaults::toXmlPlist(map))) m_theirs.insert(key, value);
  }

  QVariantMap m_saved;
  QVariantMap m_pending;
  QMap<QString, QString> m_theirs;
  bool m_toldFailing = false;
};

// MARK: faults

class FaultsRow : public StoreRow {
 public:
  std::vector<std::pair<QString, int>> steps() const override {
    return {{"full", 2}, {"space", 3}, {"pull", 1}, {"back", 3}, {"kill", 2}};
  }
  void run(World& w, const Step& step, Findings&) override {
    if (step.kind == QLatin1String("full")) w.fill();
    else if (step.kind == QLatin1String("space")) w.freeSpace();
    else if (step.kind == QLatin1String("pull") && w.isCard()) w.pull();
    else if (step.kind == QLatin1String("back")) w.putBack();
    else if (step.kind == QLatin1String("kill")) w.killAndRestart();
  }
  void check(World&, Findings&) override {}
};

}  // namespace

std::vector<std::unique_ptr<StoreRow>> makeRows() {
  std::vector<std::unique_ptr<StoreRow>> rows;
  rows.push_back(std::make_unique<PicturesRow>());
  rows.push_back(std::make_unique<FavouritesRow>());
  rows.push_back(std::make_unique<SettingsRow>());
  rows.push_back(makeVisionIndexRow());
  rows.push_back(makeRollBindingRow());
  rows.push_back(std::make_unique<FaultsRow>());
  return rows;
}

}  // namespace StateModel

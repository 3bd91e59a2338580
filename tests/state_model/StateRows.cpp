#include "StateRows.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <utility>
#include <algorithm>

#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/AtomicWrite.h"
#include "platform/UserDefaults.h"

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
      w.did(QStringLiteral("odbrm"));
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
      w.did(done ? QStringLiteral("unfav") : QStringLiteral("unfav refused"));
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
    w.did(done ? QStringLiteral("fav") : QStringLiteral("fav refused"));
  }

  void check(World& w, Findings& found) override {
    // Our moves reach the favourites through their own write queue; what it
    // told is read once it has run.
    while (w.favourites().hasQueuedWork()) QThread::yieldCurrentThread();
    if (!w.logLines().filter(QStringLiteral("收藏未能随文件移动")).isEmpty()) {
      m_moveRefusalTold = true;
      w.did(QStringLiteral("favourite move refused"));
    }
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
  // under its old path, said in the log, never lost.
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
        if (w.full() && m_moveRefusalTold && stored.contains(it.key()) && !stored.contains(path)) path = it.key();
        moved.insert(path, it.value());
      }
      m_favourites = moved;
      m_moveRefusalTold = false;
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
    w.did(QStringLiteral("osql"));
  }

  QMap<QString, QString> m_favourites;
  QHash<QString, int> m_pictureAt;  // the picture each favourite's path held at the last check
  bool m_movesToFollow = false;     // our step moved pictures while the card was out
  bool m_moveRefusalTold = false;   // a refused move of the favourites told since they were last followed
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
    w.did(saved ? QStringLiteral("set") : QStringLiteral("set refused"));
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
    if (!AtomicWrite::write(w.settingsPath(), UserDefaults::toXmlPlist(map))) return;
    m_theirs.insert(key, value);
    w.did(QStringLiteral("okey"));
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
    else return;
    w.did(step.kind);
  }
  void check(World&, Findings&) override {}
};

}  // namespace

std::vector<std::unique_ptr<StoreRow>> makeRows() {
  std::vector<std::unique_ptr<StoreRow>> rows;
  rows.push_back(makePicturesRow());
  rows.push_back(std::make_unique<FavouritesRow>());
  rows.push_back(std::make_unique<SettingsRow>());
  rows.push_back(makeVisionIndexRow());
  rows.push_back(makeRollBindingRow());
  rows.push_back(std::make_unique<FaultsRow>());
  return rows;
}

}  // namespace StateModel

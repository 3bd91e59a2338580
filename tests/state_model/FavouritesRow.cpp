// The favourites the person set, and their copies in a repertoire.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <utility>

#include "StateRows.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"

namespace StateModel {
namespace {

// MARK: favourites

// The favourites the person set, by path. Our renames and moves (grouping,
// clean-up, split) take a favourite with its picture; the Trash, its way
// back and another program's acts leave it on its path, until the
// favourites look for the files they miss: a favourite found moved lands on
// the picture it was set on, or stays. A favourite with a type is copied
// into a repertoire's folder of that type: a copy there is of a picture
// (or of one of the same bytes) the person gave that type.
class FavouritesRow : public StoreRow {
 public:
  FavouritesRow() {
    const QString root = TestSupport::makeTempDir("repertoire");
    m_bundle = root + QStringLiteral("/Model.kelvra");
    if (!AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(m_bundle); })) m_bundle.clear();
    UserDefaults& d = UserDefaults::standard();
    d.set(QStringLiteral("QEL_FlowFavCopyEnabled"), true);
    d.set(QStringLiteral("QEL_FlowFavCopyTargetPosition"), 1);
    d.set(QStringLiteral("QEL_RepertoireToolbarItems"),
          QVariantList{QVariantMap{{QStringLiteral("position"), QStringLiteral("1")},
                                   {QStringLiteral("filePath"), m_bundle},
                                   {QStringLiteral("fileName"), QStringLiteral("Model.kelvra")}}});
  }
  ~FavouritesRow() override {
    for (const char* key : {"QEL_FlowFavCopyEnabled", "QEL_FlowFavCopyTargetPosition", "QEL_RepertoireToolbarItems"})
      UserDefaults::standard().remove(QString::fromLatin1(key));
  }

  std::vector<std::pair<QString, int>> steps() const override {
    return {{"fav", 5}, {"unfav", 3}, {"osql", 2}, {"odbrm", 1}, {"favfind", 3}};
  }

  void run(World& w, const Step& step, Findings& found) override {
    if (step.kind == QLatin1String("osql")) return otherReads(w, found);
    if (step.kind == QLatin1String("odbrm")) {
      // Another program removes the database with its companions: its favourites go with it.
      for (const char* ending : {"", "-wal", "-shm", "-journal"}) QFile::remove(w.databasePath() + ending);
      if (w.full()) w.fill();  // a full disk stays full: the room freed is taken again
      m_favourites.clear();
      m_setOn.clear();
      w.did(QStringLiteral("odbrm"));
      return;
    }
    if (step.kind == QLatin1String("unfav")) {
      // The person removes a mark they see: none while our last moves are unknown (the card out).
      if (m_favourites.isEmpty() || m_movesToFollow) return;
      const QString path = m_favourites.keys().value(step.a % m_favourites.size());
      QString why;
      // The store's plain writes, which the application makes on its worker.
      const bool done = AllowBlocking::call([&] { return w.favourites().deleteRecord(path, &why); });
      toldOrFound(done, why, QStringLiteral("favourite removal"), found);
      doneWithRoom(w, done, why, QStringLiteral("favourite removal"), found);
      if (done) m_favourites.remove(path), m_setOn.remove(path);
      w.did(done ? QStringLiteral("unfav") : QStringLiteral("unfav refused"));
      return;
    }
    if (step.kind == QLatin1String("favfind")) return findMoved(w, found);
    const auto picture = w.shownPicture(step.a);
    if (!picture) return;
    const QString path = FavourManager::standardizedPath(w.placeOf(*picture).path);
    const QList<FavourType>& types = FavourType::allCases();
    const std::optional<FavourType> type =
        step.b % 3 == 0 ? std::nullopt : std::optional<FavourType>(types[step.b % types.size()]);
    QString why;
    const bool done = AllowBlocking::call(
        [&] { return w.favourites().saveFavour(path, QFileInfo(path).fileName(), true, type, &why); });
    toldOrFound(done, why, QStringLiteral("favourite"), found);
    doneWithRoom(w, done, why, QStringLiteral("favourite"), found);
    if (done) {
      m_favourites[path] = type ? type->rawValue() : QString();
      m_setOn[path] = *picture;
      if (type) m_typesOf[*picture].insert(type->folderName());
    }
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
    AllowBlocking::call([&] {
      return w.database().query(
          QStringLiteral("SELECT file_path, favour_type FROM favourites WHERE is_favour = 1;"), {},
          [&](sqlite3_stmt* stmt) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            stored.insert(QString::fromUtf8(p ? p : ""), QString::fromUtf8(t ? t : ""));
          });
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
    checkCopies(w, found);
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
      QHash<QString, int> setOn;
      for (auto it = m_favourites.cbegin(); it != m_favourites.cend(); ++it) {
        QString path = it.key();
        if (const auto picture = m_pictureAt.find(it.key()); picture != m_pictureAt.end()) {
          const Place now = places.value(*picture);
          if (!now.path.isEmpty() && !now.inTrash) path = FavourManager::standardizedPath(now.path);
        }
        if (w.full() && m_moveRefusalTold && stored.contains(it.key()) && !stored.contains(path)) path = it.key();
        moved.insert(path, it.value());
        if (m_setOn.contains(it.key())) setOn.insert(path, m_setOn.value(it.key()));
      }
      m_favourites = moved;
      m_setOn = setOn;
      m_moveRefusalTold = false;
    }
    m_pictureAt.clear();
    for (auto it = places.cbegin(); it != places.cend(); ++it)
      if (!it->inTrash && m_favourites.contains(FavourManager::standardizedPath(it->path)))
        m_pictureAt.insert(FavourManager::standardizedPath(it->path), it.key());
    return true;
  }

  // The favourites look for the files they miss (the favourites' screen
  // does on opening): one found lands on the picture it was set on.
  void findMoved(World& w, Findings& found) {
    if (w.pulled() || m_movesToFollow) return;
    QStringList missing;
    for (auto it = m_favourites.cbegin(); it != m_favourites.cend(); ++it)
      if (!QFileInfo(it.key()).isFile()) missing << it.key();
    if (missing.isEmpty()) return;
    const QHash<QString, QString> moved = AllowBlocking::call([&] { return w.favourites().findMovedFiles(missing); });
    w.did(moved.isEmpty() ? QStringLiteral("favfind") : QStringLiteral("favfind moved"));
    // Found, but kept under the old paths when a full disk refused the move, which is told.
    const bool refused = w.full() && !w.logLines().filter(QStringLiteral("收藏未能随文件移动")).isEmpty();
    for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
      const QString to = FavourManager::standardizedPath(it.value());
      std::optional<int> there;
      for (auto place = w.places().cbegin(); place != w.places().cend(); ++place)
        if (FavourManager::standardizedPath(place->path) == to) there = place.key();
      const std::optional<int> setOn =
          m_setOn.contains(it.key()) ? std::optional<int>(m_setOn.value(it.key())) : std::nullopt;
      if (!setOn || there != setOn) {
        found << QStringLiteral("the favourite set on picture %1 at %2 moved to %3, which holds %4")
                     .arg(setOn ? QString::number(*setOn) : QStringLiteral("?"), QFileInfo(it.key()).fileName(),
                          QDir(w.volumeRoot()).relativeFilePath(to),
                          there ? QStringLiteral("picture %1").arg(*there) : QStringLiteral("no picture of ours"));
        continue;
      }
      if (refused) continue;
      m_favourites.insert(to, m_favourites.take(it.key()));
      m_setOn.insert(to, m_setOn.take(it.key()));
    }
  }

  QString dataFolder() const { return m_bundle + QStringLiteral("/Contents/Data"); }

  // Every copy in a type's folder is of a picture the person gave that type.
  void checkCopies(World& w, Findings& found) {
    if (m_bundle.isEmpty()) return;
    for (const FavourType& type : FavourType::allCases()) {
      const QString folder = dataFolder() + QLatin1Char('/') + type.folderName();
      for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const auto mark = World::markOf(folder + QLatin1Char('/') + name);
        if (!mark) continue;
        bool given = false;
        for (const int picture : w.twinsOf(*mark))
          given = given || m_typesOf.value(picture).contains(type.folderName());
        if (!given)
          found << QStringLiteral("the copy %1/%2 is of picture %3, never given that type")
                       .arg(type.folderName(), name)
                       .arg(*mark);
      }
    }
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
  QHash<QString, int> m_setOn;           // the picture each favourite was set on, where it is now
  QHash<int, QSet<QString>> m_typesOf;   // the type folders of the types each picture was given
  QString m_bundle;
  QHash<QString, int> m_pictureAt;  // the picture each favourite's path held at the last check
  bool m_movesToFollow = false;     // our step moved pictures while the card was out
  bool m_moveRefusalTold = false;   // a refused move of the favourites told since they were last followed
};

}  // namespace

std::unique_ptr<StoreRow> makeFavouritesRow() { return std::make_unique<FavouritesRow>(); }

}  // namespace StateModel

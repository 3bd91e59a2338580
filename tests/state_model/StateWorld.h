#pragma once
// The stores of the engine over a small volume of their own, driven by steps
// (ours, another program's, faults) while each store's row keeps what the
// person set and checks the disk against it after every step.
//
// A store joins as a row: its steps, its part of the model and its checks in
// one class (StoreRow). The world holds what every row shares: the volumes,
// the process's stores (made again when the process is killed), and where
// each picture is now.
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "SmallVolume.h"
#include "TestSupport.h"

class FavourManager;
class LocalDatabaseManager;
class UserDefaults;
class QELModeState;
class BrowseSession;
class FoldCardDeleteHistoryManager;

namespace StateModel {

// One step: a kind and two small numbers (which file, which colour, ...), read
// modulo what there is. Its text form ("label 2 1") is what a regression row keeps.
struct Step {
  QString kind;
  int a = 0;
  int b = 0;
  QString text() const;
  static std::optional<Step> parse(const QString& text);
};
std::vector<Step> parseSteps(const QString& text);  // "label 2 1; group 0; pull"
void showValue(const Step& step, std::ostream& os);

// What a step found wrong; empty when the disk holds what the model says.
using Findings = QStringList;

class World;

// A store's part of the test.
class StoreRow {
 public:
  virtual ~StoreRow() = default;
  // The step kinds it runs, with how likely each is drawn (weights).
  virtual std::vector<std::pair<QString, int>> steps() const = 0;
  // Runs a step of one of its kinds and keeps its model in line with what
  // the step reported; a refusal without a reason is a finding.
  virtual void run(World& world, const Step& step, Findings& found) = 0;
  // After every step (of any row): the disk against the model.
  virtual void check(World& world, Findings& found) = 0;
  // Our process was killed and started again: what a kill loses goes.
  virtual void restarted(World&) {}
};

// Where a picture of the test is now, by the mark in its bytes.
struct Place {
  QString path;        // empty: not found
  bool inTrash = false;
};

class World {
 public:
  // A tmpfs, an exFAT card through FUSE, and ext4 on a loop device (which
  // hands a deleted file's or folder's inode number to the next new one).
  enum class Kind { tmpfs, card, ext4 };
  explicit World(Kind kind);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  bool ok() const;
  QString why() const;
  Kind kind() const { return m_kind; }
  bool isCard() const { return m_kind == Kind::card; }
  QString kindName() const;

  // Runs one step through the row that owns its kind; then every row checks.
  Findings run(const Step& step);
  // Every step kind of every row, with its weight.
  std::vector<std::pair<QString, int>> stepKinds() const;
  // The step being run and checked.
  const Step& lastStep() const { return m_lastStep; }
  // The log lines written since the step began (by its workers too).
  QStringList logLines() const { return m_log.lines(); }

  // The shoot folder on the picture volume.
  QString shoot() const;
  QString volumeRoot() const;
  bool pulled() const;
  bool full() const { return m_full; }
  void pull();
  void putBack();
  void fill();
  void freeSpace();
  // Our process killed (what was not on disk by its path is lost) and started again.
  void killAndRestart();
  // The picture volume unmounted and mounted again (a card: its inode
  // numbers handed out anew); false when the system kept it busy.
  bool remount();
  bool remounted() const { return m_remounted; }

  // The stores of the process now.
  FavourManager& favourites() { return *m_favourites; }
  LocalDatabaseManager& database() { return *m_database; }
  UserDefaults& defaults() { return *m_defaults; }
  QELModeState& browseState() { return *m_state; }
  BrowseSession& browse() { return *m_browse; }
  FoldCardDeleteHistoryManager& folderHistory() { return *m_folderHistory; }
  QString databasePath() const;
  QString settingsPath() const;

  // Pictures: each made with a mark of its number in its bytes, and a width
  // of its own (what an analysis can tell them apart by); -1 when the disk
  // refused it.
  int makePicture(const QString& path);
  // Another program's copy of `picture`'s bytes at `path`, made later (its
  // own time): a picture of its own, which nothing but its place tells from
  // the first. -1 when it could not be made.
  int makeTwin(int picture, const QString& path);
  // The pictures that share `picture`'s bytes as they were made (itself first).
  QList<int> twinsOf(int picture) const;
  // The picture whose mark the file at `path` holds.
  static std::optional<int> markOf(const QString& path);
  // Where every marked picture is now (none while the card is out).
  const QHash<int, Place>& places();
  Place placeOf(int picture);
  // The picture `a` picks among those in the folders now (not in a Trash).
  std::optional<int> shownPicture(int a);
  int pictureCount() const { return m_nextPicture; }
  // Drops what `places` knew after a step changed the files.
  void filesChanged() { m_placesKnown = false; }

  // Runs the event loop until what queued work posted has run.
  static void settle();

  // What a step did ("label removed", "undo refused"), counted by volume
  // over every world of the process: the test command's fixed seeds must
  // make every kind of step happen, or its faults go unseen.
  void did(const QString& what);
  static const QMap<QString, int>& happened();

 private:
  void startProcess();
  void quitFavourites();
  QString generationFolder() const;

  Kind m_kind;
  std::unique_ptr<TestSupport::SmallVolume> m_pictures;
  std::unique_ptr<TestSupport::SmallVolume> m_data;
  bool m_full = false;
  int m_generation = 0;
  std::unique_ptr<LocalDatabaseManager> m_database;
  std::unique_ptr<FavourManager> m_favourites;
  std::unique_ptr<UserDefaults> m_defaults;
  std::unique_ptr<QELModeState> m_state;
  std::unique_ptr<BrowseSession> m_browse;
  std::unique_ptr<FoldCardDeleteHistoryManager> m_folderHistory;
  // A killed process's stores: never used again and let go at the end, so
  // nothing of theirs reaches the disk the new process uses.
  std::vector<std::unique_ptr<LocalDatabaseManager>> m_deadDatabases;
  std::vector<std::unique_ptr<UserDefaults>> m_deadDefaults;
  std::vector<std::unique_ptr<StoreRow>> m_rows;
  QHash<int, Place> m_places;
  bool m_placesKnown = false;
  QHash<int, int> m_origin;     // a twin's first picture
  QHash<int, quint64> m_inode;  // where a twin and its first were last seen, by inode
  QSet<int> m_seen;             // the pictures ever found
  bool m_remounted = false;
  int m_nextPicture = 0;
  Step m_lastStep;
  TestSupport::LogCapture m_log;
};

}  // namespace StateModel

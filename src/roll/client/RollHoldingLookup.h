#pragma once
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <utility>

#include "platform/BackgroundAnswers.h"
#include "roll/client/RollSyncError.h"

class RollManagerService;
class RollSynToCosAction;

// Before a roll is bought for a folder: whether the person's rolls already
// hold its pictures, by content (PictureContent), under any name and from any
// folder. A folder another program moved to another parent finds its roll
// here instead of paying for every picture again.
struct FolderInRolls {
  int pictures = 0;  // the folder's pictures
  QString rollId;    // the roll holding most of them; empty: none does
  QString title;
  int held = 0;      // how many of the folder's pictures that roll holds

  // The archived roll holding most of them (empty: none does). It takes no
  // pictures, so nothing is bound to it; the person is told before a new
  // roll is bought.
  QString archivedRollId;
  QString archivedTitle;
  int archivedHeld = 0;

  // The folder is taken for that roll's when it holds at least half of its
  // pictures: a new folder with a few copies of older pictures gets a roll of
  // its own (the copies are paid there again), a moved one finds its roll.
  bool bindsFolder() const { return holdsFolder(rollId, held); }
  // By the same rule, the folder's pictures are in an archived roll and in
  // no open one.
  bool inArchivedRoll() const { return !bindsFolder() && holdsFolder(archivedRollId, archivedHeld); }

 private:
  bool holdsFolder(const QString& id, int count) const { return !id.isEmpty() && count > 0 && 2 * count >= pictures; }
};

// Reads the folder's pictures on a lane of its own, then the person's rolls,
// the archived ones too (the list and the archived list), and each one's
// pictures.
// GUI thread; `done` there.
class RollHoldingLookup {
 public:
  using Done = std::function<void(RollResult<FolderInRolls>)>;

  RollHoldingLookup(RollManagerService& rolls, RollSynToCosAction& pictures);
  static RollHoldingLookup& shared();

  // `reuseWithinMs` > 0: an answer for the same folder given at most that
  // long ago is taken again (the sync panel looks before its sheet, the run
  // right after), once.
  void lookUp(const QString& folderPath, Done done, qint64 reuseWithinMs = 0);
  static constexpr qint64 kReuseMs = 120000;

 private:
  struct Run;
  void readRolls(const std::shared_ptr<Run>& run);
  void readArchivedRolls(const std::shared_ptr<Run>& run, qint64 offset);
  void readPictures(const std::shared_ptr<Run>& run);
  void finish(const std::shared_ptr<Run>& run, RollResult<FolderInRolls> result);
  RollManagerService& m_rolls;
  RollSynToCosAction& m_pictures;
  QHash<QString, std::pair<qint64, FolderInRolls>> m_recent;  // GUI thread
};

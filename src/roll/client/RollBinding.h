#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "roll/client/RollSyncError.h"

namespace FileMoves {
struct Move;
}
class RollManagerService;

// The link between a folder and its roll: ".idx_rollid" in the folder's
// parent (so sibling folders share one roll), a create request when there is
// none, and the user defaults "rollId_<id>" -> folder, "folderPath_<folder>" -> id.
//
// A roll costs the user a ticket, so a roll is only asked for when its id can
// be kept: the parent must take a new file first, and the call fails (no id
// reported, no mapping) when the id cannot be written and read back.
// Callers on any thread; answers come on the GUI thread; file work runs on the
// binding's own worker, the request on the GUI thread through the request core.
class RollReqNewAction {
 public:
  using Done = std::function<void(RollResult<QString>)>;

  static const QString& rollIdFileName();  // ".idx_rollid"

  // The process-wide action over RollManagerService::shared().
  static RollReqNewAction& shared();
  // Over another request core (tests).
  explicit RollReqNewAction(RollManagerService& service);
  virtual ~RollReqNewAction() = default;

  // <parent of folder>/.idx_rollid; a trailing slash on the folder changes nothing.
  static QString rollIdFilePath(const QString& folderPath);

  // The folder's roll id: the file's UTF-8 text, trimmed, accepted only when
  // RollIds::isValid (a card can carry any bytes; anything else is logged and
  // counts as no roll). Reads a file: not on the GUI thread.
  virtual std::optional<QString> readExistingRollId(const QString& folderPath) const;
  // The read itself, with no action behind it.
  static std::optional<QString> readRollIdFile(const QString& folderPath);
  // The same read on the binding's worker; `done` on the GUI thread. While a
  // roll is being created for the same file, the read waits for its end.
  void readExistingRollIdAsync(const QString& folderPath, std::function<void(std::optional<QString>)> done) const;

  // The existing id, or a new roll bound at once (file, then mapping). Fails
  // with fileError "无法写入 RollId 文件" before any request when the parent
  // cannot take the file, and after the request when the id could not be saved.
  // One creation per file: a call for a folder whose file (a sibling's) is
  // being created waits for that creation and gets its answer; another copy
  // of QEL waits on the file's lock (RollIdFile), held from the read to the
  // write, and then finds the id. The id is written only where there still
  // is no file: one another program put there meanwhile is left as it is.
  // Callers look the folder's pictures up in the person's rolls first
  // (RollHoldingLookup, bindFoundRoll): a roll holding them costs nothing.
  virtual void getOrCreateRollId(const QString& folderPath, Done done);

  // POST /api/brimtessa/rolls/create {"title": "ROLL-<seconds>"}: the id of
  // the new roll. Any thread; `done` on the GUI thread.
  virtual void requestNewRollId(Done done);

  // Binds the folder to `rollId`, a roll of the person's found to hold its
  // pictures (RollHoldingLookup), instead of a new one: the file is written
  // where there is none, and the mapping recorded. An id the file got
  // meanwhile (another copy of QEL, another panel) stands and is answered.
  void bindFoundRoll(const QString& folderPath, const QString& rollId, Done done);

  // The roll screens' writer, for a folder opened for a roll that exists:
  // the file is made to hold `rollId` unless it already does (trimmed), by an
  // atomic write read back, under the file's lock and only over the file it
  // read (`onlyUnbound`: not over another valid id); created or updated is logged under `component`,
  // and a file that cannot be opened is left alone without a line. Runs on
  // the binding's worker after every job queued before it, so a run started
  // from `done` (GUI thread; true when the file holds the id) reads the id.
  static void bindRollIdAsync(const QString& rollId, const QString& folderPath, const QString& component,
                              std::function<void(bool)> done = {});
  // The same on the calling thread (not the GUI thread).
  enum class Overwrite { anyOther, onlyUnbound };
  static bool bindRollId(const QString& rollId, const QString& folderPath, const QString& component,
                         Overwrite overwrite = Overwrite::anyOther);

  // True when the parent folder can take the roll-id file now: a folder, no
  // link or folder at the file's name, and a new file can be made there.
  static bool canSaveRollId(const QString& folderPath, QString* why = nullptr);
  // The same look on the binding's worker, before a roll is offered for
  // sale: none when the id could be kept (or the folder is bound already),
  // else the fileError a creation would end in. `done` on the GUI thread.
  void rollIdRefusalAsync(const QString& folderPath, std::function<void(std::optional<RollSyncError>)> done) const;

  // The two user defaults, overwritten.
  static void recordRollIdMapping(const QString& rollId, const QString& folderPath);

  // Pictures of ours moved from a bound folder into a folder inside it (the
  // split tool's type folders) keep their roll: the folder gets the roll-id
  // file for its sub-folders when it has none, so their next sync goes to the
  // roll that holds them instead of a new one. Reads and writes on the
  // binding's worker; `done` (tests) there after.
  static void followMoves(const std::vector<FileMoves::Move>& moves, std::function<void()> done = {});
  // Listens to our moves from now on (once per process).
  static void installMoveFollower();

  // "ROLL-" and the seconds since 1970 as the shortest double text with a point.
  // What a creation whose answer was lost, and whose roll cannot be found, says.
  static QString createUnknownText();
  static QString newRollTitle(double secondsSince1970);
  // The create request's answer of `status` (a 401 is the caller's): the new
  // roll's id, or why none. A 2xx that cannot be read may still have made the
  // roll: `unsure` then says why, and only a read of the rolls can tell.
  static RollResult<QString> readCreateReply(int status, const QByteArray& body, QString* unsure);

 private:
  static RollResult<QString> bindFound(const QString& folderPath, const QString& rollId);
  RollManagerService& m_service;
};

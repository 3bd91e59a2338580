#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "state/ModeRecords.h"

class QELModeState;

// The Trash moves of one browse state and their undo. Kept on the state, not
// on a mode's session: a move still under way when the mode's screen goes
// must reach the undo history all the same. The file work runs on the file
// actions' worker, in the order asked for; the lists change after it on the
// main queue. Runs on the main thread.
class BrowseTrash : public QObject {
  Q_OBJECT
 public:
  // The one kept on `state`, made on first use; it goes with the state.
  static BrowseTrash& of(QELModeState& state);

  // Gets the text to show the user when a file did not go to the Trash or
  // did not come back from it.
  using Failed = std::function<void(const QString& message)>;

  // `logPrefix` begins every log line ("HotkeyDispatcher - "). A file that
  // does not go (gone already, refused) is told to `failed` on the main
  // queue.
  void deleteSelected(const QString& logPrefix, Failed failed = {});
  // The newest undo entry not already on its way back. A file that does not
  // come back (gone from the Trash, its name taken) is told to `failed` on
  // the main queue.
  void restoreLastDeleted(const QString& logPrefix, Failed failed = {});

 private:
  explicit BrowseTrash(QELModeState& state);

  QELModeState& m_state;
  // Undo entries whose restore is queued: a second press takes the one before.
  QList<DeletedFileInfo> m_restoring;
};

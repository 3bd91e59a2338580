#pragma once
#include <QList>
#include <QObject>
#include <QString>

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

  // `logPrefix` begins every log line ("HotkeyDispatcher - ").
  void deleteSelected(const QString& logPrefix);
  // The newest undo entry not already on its way back.
  void restoreLastDeleted(const QString& logPrefix);

 private:
  explicit BrowseTrash(QELModeState& state);

  QELModeState& m_state;
  // Undo entries whose restore is queued: a second press takes the one before.
  QList<DeletedFileInfo> m_restoring;
};

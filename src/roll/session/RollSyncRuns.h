#pragma once
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/QuitGate.h"

class RollSyncBackend;
class RollSyncState;

// The session's sync runs, one RollSyncState per folder. A run belongs here,
// not to the screen that started it: it goes on while the sync panel is
// rebuilt for another tab, folder or overlay, and the next panel for that
// folder shows it again. Only a cancel stops it (and quitting). GUI thread only.
class RollSyncRuns : public QObject {
  Q_OBJECT
 public:
  // Over `backend` (null: the standard client).
  explicit RollSyncRuns(std::shared_ptr<RollSyncBackend> backend = nullptr, QObject* parent = nullptr);
  // The states go with it; a run still going is cancelled.
  ~RollSyncRuns() override;

  // The process-wide runs over the real client; running ones are cancelled at quit.
  static std::shared_ptr<RollSyncRuns> shared();

  const std::shared_ptr<RollSyncBackend>& backend() const { return m_backend; }

  // The folder's state (none: the state of "no folder"), made on first use,
  // the same object while anyone holds it or it has run. Every attach is
  // matched by one detach.
  RollSyncState& attach(const std::optional<QString>& folderPath);
  void detach(const std::optional<QString>& folderPath);
  // The folder's state if there is one.
  RollSyncState* find(const std::optional<QString>& folderPath) const;
  int runningCount() const;
  void cancelAll();

  // From now on a quit of the application (through `gate`) cancels every
  // run and, while a run still has a picture in flight, is held until each
  // has settled that picture, so an object the store took is registered, or
  // until the gate's bound passes; the log says which. What is left is
  // registered by the folder's next sync. The shared runs do this.
  void holdQuitWhileRunning(QuitGate& gate = QuitGate::shared());
  // After the event loop has ended (nothing can settle any more): the shared
  // runs still going are cancelled, so their index passes stop. True when
  // none was left.
  static bool finishSharedAtQuit();

  // The key of a folder: its clean path, "" for none.
  static QString keyFor(const std::optional<QString>& folderPath);

 private:
  void quitAsked();
  void runFinished();
  void quitReleased(QuitGate::Release why);

  struct Entry {
    RollSyncState* state = nullptr;
    int holders = 0;
  };
  std::shared_ptr<RollSyncBackend> m_backend;
  QHash<QString, Entry> m_entries;
  QPointer<QuitGate> m_gate;
  bool m_quitWaiting = false;  // a held quit waits for pictures in flight
};

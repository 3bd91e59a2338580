#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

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

  // How long quitting waits for the pictures in flight.
  static constexpr int kQuitWaitMs = 5000;
  // Quitting: cancels every run and waits, at most `maxMs` (said in the log),
  // until each has settled the picture it had in flight, so an object the
  // store took is registered before the process goes. True when every run
  // ended in time; what is left is registered by the folder's next sync.
  bool cancelAllAndWait(int maxMs = kQuitWaitMs);
  // The shared runs' cancelAllAndWait, when the session made them.
  static bool finishSharedAtQuit();

  // The key of a folder: its clean path, "" for none.
  static QString keyFor(const std::optional<QString>& folderPath);

 private:
  struct Entry {
    RollSyncState* state = nullptr;
    int holders = 0;
  };
  std::shared_ptr<RollSyncBackend> m_backend;
  QHash<QString, Entry> m_entries;
};

#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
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
  // Cancels every run, then answers once each has settled the picture it had
  // in flight, so an object the store took is registered (true), or once
  // `maxMs` have passed (false); the log says which. Never blocks: the event
  // loop that runs brings the answers. What is left is registered by the
  // folder's next sync.
  void cancelAllAndWait(std::function<void(bool settled)> done, int maxMs = kQuitWaitMs);
  // From now on a quit of the application asked while runs go on is held
  // back for that wait, the event loop still running, then let through; a
  // second quit meanwhile goes through at once. The shared runs do this.
  void holdQuitWhileRunning(int maxMs = kQuitWaitMs);
  // After the event loop has ended (nothing can settle any more): the shared
  // runs still going are cancelled, so their index passes stop. True when
  // none was left.
  static bool finishSharedAtQuit();

  // The key of a folder: its clean path, "" for none.
  static QString keyFor(const std::optional<QString>& folderPath);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void releaseQuit();

  struct Entry {
    RollSyncState* state = nullptr;
    int holders = 0;
  };
  std::shared_ptr<RollSyncBackend> m_backend;
  QHash<QString, Entry> m_entries;
  int m_quitWaitMs = -1;  // quits are held from 0 on
  bool m_quitHeld = false;
  bool m_releasingQuit = false;
};

#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class FileLock;
class QLocalServer;
class QLocalSocket;

// One running copy of QEL for one user's stores (its settings folder): the
// first start holds a lock in the user's runtime folder and listens on a
// socket beside it; a later start hands its arguments (a ".kelvra" bundle)
// to the running one, which brings its window forward and opens them, and
// ends instead of becoming a second writer of the same stores. A socket left
// by a run that was killed is the lock holder's to remove: it never blocks a
// new start. Only a peer of the same user is heard.
//
// The hand-over is acknowledged: the running copy answers that it has the
// arguments, the start confirms, and only then are they opened and the start
// told so. A start that gave up first (it was told it failed) never has its
// arguments opened by a copy that answers late (one stopped and resumed).
//
// A copy whose window has gone still writes its stores while its quit drains
// (the settings, the favourites' log): it says so beside the lock, and a later
// start waits for it to end, then starts (never two copies on one store).
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    running,     // this process is the one now, and listens
    handedOver,  // another runs and took the arguments: this one ends
    unanswered,  // another holds the lock but did not take them (`why`): this one ends too
    afterQuit,   // another is finishing its quit: awaitTurn, then claim again
  };

  // `folder`: where the lock and socket live; `storesKey`: what names this
  // user's stores (the settings file's path), so runs on other stores are
  // apart. The same stores reached by another spelling (a home through a
  // link) are the same copy's.
  explicit SingleInstance(const QString& folder = runtimeFolder(), const QString& storesKey = QString(),
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  // At launch, before any store is opened; its waits are the start's own
  // (Blocking::StartupScope). Relative paths among the arguments are made
  // absolute here, where they were given.
  Outcome claim(const QList<QByteArray>& arguments, QString* why = nullptr);

  // After `afterQuit`: `mayClaimAgain` comes on the GUI thread once the
  // quitting copy has let its socket go (its process ended), without a wait
  // on this thread.
  void awaitTurn();

  // The window has gone and the quit drains: no start is taken any more, and
  // later ones wait for this process to let go (GUI thread, after the loop).
  void quitting();

  QString socketPath() const { return m_socketPath; }
  static QString runtimeFolder();

 signals:
  // A later start's arguments, on the GUI thread: bring the window forward.
  void anotherStart(const QList<QByteArray>& arguments);
  void mayClaimAgain();

 private:
  enum class HandOver { taken, committed, quitting, lost, unanswered };
  HandOver handOver(const QList<QByteArray>& arguments, const QElapsedTimer& clock);
  bool othersQuitting() const;
  void listen();
  void accept();
  void watchEnded();

  QString m_folder;
  QString m_storesKey;
  QString m_socketPath;
  QString m_quittingPath;  // beside the socket while its holder's quit drains
  bool m_quitting = false;
  std::unique_ptr<FileLock> m_lock;
  std::unique_ptr<QLocalServer> m_server;
  std::unique_ptr<QLocalSocket> m_watch;  // to a quitting copy, while awaiting the turn
  bool m_watchReached = false;
};

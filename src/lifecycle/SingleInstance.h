#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class FileLock;
class QLocalServer;

// One running copy of QEL for one user's stores (its settings folder): the
// first start holds a lock in the user's runtime folder and listens on a
// socket beside it; a later start hands its arguments (a ".kelvra" bundle)
// to the running one, which brings its window forward and opens them, and
// ends instead of becoming a second writer of the same stores. A socket left
// by a run that was killed is the lock holder's to remove: it never blocks a
// new start. Only a peer of the same user is heard.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    running,     // this process is the one now, and listens
    handedOver,  // another runs and took the arguments: this one ends
    unanswered,  // another holds the lock but did not take them (`why`): this one ends too
  };

  // `folder`: where the lock and socket live; `storesKey`: what names this
  // user's stores (the settings file's path), so runs on other stores are apart.
  explicit SingleInstance(const QString& folder = runtimeFolder(), const QString& storesKey = QString(),
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  // At launch, before any store is opened; its waits are the start's own
  // (Blocking::StartupScope). Relative paths among the arguments are made
  // absolute here, where they were given.
  Outcome claim(const QList<QByteArray>& arguments, QString* why = nullptr);

  QString socketPath() const { return m_socketPath; }
  static QString runtimeFolder();

 signals:
  // A later start's arguments, on the GUI thread: bring the window forward.
  void anotherStart(const QList<QByteArray>& arguments);

 private:
  void listen();
  void accept();

  QString m_socketPath;
  std::unique_ptr<FileLock> m_lock;
  std::unique_ptr<QLocalServer> m_server;
};

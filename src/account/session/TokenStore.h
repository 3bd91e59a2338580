#pragma once
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class TokenKeychain;

// Where the access and refresh tokens live: the desktop keyring (Secret
// Service, through QtKeychain). Without a Secret Service (a headless machine,
// CI) they go to a file readable only by the user, with one warning line; a
// keyring that is slow (waiting for its unlock password) or refuses never
// sends them there. Nothing else of the sign-in is secret; the user defaults
// never see a token.
//
// Everything answers later on the GUI thread: the keyring through its own
// calls, the file and the look for a Secret Service on the store's lane. Reads
// and writes take their turn in the order asked. A quit asked while writes are
// on their way waits for them, within the quit's one bound (QuitGate), with
// the event loop still running.
class TokenStore : public QObject {
  Q_OBJECT
 public:
  struct Tokens {
    QString userId;  // whose tokens they are
    std::optional<QString> authToken;
    std::optional<QString> refreshToken;
    bool operator==(const Tokens&) const = default;
  };
  enum class Backend { keyring, file };
  using Loaded = std::function<void(const std::optional<Tokens>&)>;

  static TokenStore& shared();
  ~TokenStore() override;

  // Decided by $QEL_TOKEN_STORE ("keyring" or "file") when set, else by the
  // first read or write, which asks the session bus whether a Secret Service
  // answers; none until then.
  std::optional<Backend> backend();

  // `done` gets the stored tokens once the store answers (no time limit: the
  // keyring may be waiting for the user). None when nothing is stored or the
  // keyring could not be read.
  void load(Loaded done);
  void save(const Tokens& tokens);
  void clear();
  // Nothing asked of the store is still on its way.
  bool settled() const { return m_ops.empty(); }
  // What the store holds as far as this run knows (last read or written).
  std::optional<Tokens> cached() const { return m_lastWritten; }
  // Why the last read found nothing it could use, in words naming the file
  // or folder that refused and why; empty when it read, or nothing was there.
  QString readFailure() const { return m_readFailure; }

  // $XDG_DATA_HOME/QEL/account-tokens.json
  static QString fallbackFilePath();

  // Tests: `keychain` stands for the Secret Service and is chosen; none puts
  // back the choice by $QEL_TOKEN_STORE or the bus. Only while settled().
  void useKeychainForTesting(std::unique_ptr<TokenKeychain> keychain);

 private:
  struct Op {
    enum class Kind { read, write } kind = Kind::read;
    std::optional<Tokens> tokens;  // a write's; none removes them
    Loaded done;                   // a read's
  };

  TokenStore();
  void enqueue(Op op);
  void pump();
  void runFront();
  void runOnKeyring(const Op& op);
  void runOnFile(const Op& op);
  void finishFront(const std::optional<Tokens>& read = std::nullopt);
  void decideBackend();
  void useFileFallback(const QString& why);
  bool writesPending() const;
  static std::optional<Tokens> fromJson(const QByteArray& data);
  static QByteArray toJson(const Tokens& tokens);

  std::optional<Backend> m_backend;
  std::unique_ptr<TokenKeychain> m_keychain;
  std::deque<Op> m_ops;  // the front one is on its way
  bool m_running = false;
  bool m_deciding = false;
  std::optional<Tokens> m_lastWritten;  // what the store should hold now
  bool m_touched = false;               // something was read or written in this run
  bool m_unreadable = false;            // the keyring's entry or the file could not be read: left as it is
  QString m_readFailure;                // why, for the person
};

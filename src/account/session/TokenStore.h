#pragma once
#include <QObject>
#include <QString>
#include <optional>

// Where the access and refresh tokens live: the desktop keyring (Secret
// Service, through QtKeychain). Without a Secret Service (a headless machine,
// CI) they go to a file readable only by the user, with one warning line.
// Nothing else of the sign-in is secret; the user defaults never see a token.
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

  static TokenStore& shared();

  // Decided on first use: $QEL_TOKEN_STORE ("keyring" or "file") when set,
  // else the keyring when a Secret Service answers on the session bus.
  Backend backend();
  // Reads the stored tokens (waits for the keyring).
  std::optional<Tokens> load();
  // Keyring writes are queued in order; flush() waits for them.
  void save(const Tokens& tokens);
  void clear();
  void flush();
  // What the store holds as far as this run knows (last read or written).
  std::optional<Tokens> cached() const { return m_lastWritten; }

  // $XDG_DATA_HOME/QEL/account-tokens.json
  static QString fallbackFilePath();

 private:
  TokenStore();
  std::optional<Tokens> readStore();
  void useFileFallback(const QString& why);
  void writeKeyring(const std::optional<Tokens>& tokens);
  static std::optional<Tokens> fromJson(const QByteArray& data);
  static QByteArray toJson(const Tokens& tokens);
  std::optional<Tokens> readFile() const;
  void writeFile(const std::optional<Tokens>& tokens) const;

  std::optional<Backend> m_backend;
  int m_pendingJobs = 0;
  std::optional<Tokens> m_lastWritten;  // what the store should hold now
  bool m_touched = false;  // something was read or written in this run
};

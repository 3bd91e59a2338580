#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// The keyring entry that holds the tokens when a Secret Service exists: read,
// written and removed by calls that answer later, on the GUI thread. A
// keyring may first ask the user to unlock it, so an answer can take as long
// as the user does. Tests hand TokenStore one of their own.
class TokenKeychain {
 public:
  enum class Outcome {
    ok,
    notFound,   // nothing stored under the entry
    noKeyring,  // no Secret Service after all: the tokens' file takes over
    failed,     // the keyring refused or broke (locked, access denied)
  };
  struct Answer {
    Outcome outcome = Outcome::ok;
    QByteArray data;  // what a read found
    QString error;    // why it failed; never the secret
  };
  using Done = std::function<void(const Answer&)>;

  virtual ~TokenKeychain() = default;
  // Each calls `done` exactly once, after returning, on the GUI thread.
  virtual void read(Done done) = 0;
  virtual void write(const QByteArray& data, Done done) = 0;
  virtual void remove(Done done) = 0;

  // The desktop's keyring, through QtKeychain.
  static std::unique_ptr<TokenKeychain> secretService();
};

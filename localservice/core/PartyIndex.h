#pragma once
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <mutex>
#include <string>

namespace localservice {

// Which user a credential (a token's hash, a secret id) belongs to, for the
// server's waiting room to share the workers and the body budget by user
// before any handler runs. Its own lock is held for a look-up or a swap
// only, never across a write to disk, so the room never waits on one.
class PartyIndex {
 public:
  struct Owner {
    qint64 userId = 0;
    qint64 expiresAt = 0;
  };
  using Owners = QHash<QString, Owner>;
  // Every credential known now, in place of those before.
  void replace(Owners owners);
  // "user:<id>" for a credential known and unexpired at `now`; empty otherwise.
  std::string partyOf(const QString& credential, qint64 now) const;

 private:
  mutable std::mutex m_mutex;
  Owners m_owners;
};

}  // namespace localservice

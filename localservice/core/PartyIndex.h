#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace localservice {

// Which user a credential (a token's hash, a secret id) belongs to, for the
// server's waiting room to share the workers and the body budget by user
// before any handler runs. Its own lock is held for a look-up or a swap
// only, never across a write to disk, so the room never waits on one.
class PartyIndex {
 public:
  struct Owner {
    std::int64_t userId = 0;
    std::int64_t expiresAt = 0;
  };
  using Owners = std::unordered_map<std::string, Owner>;
  // Every credential known now, in place of those before.
  void replace(Owners owners);
  // "user:<id>" for a credential known and unexpired at `now`; empty otherwise.
  std::string partyOf(const std::string& credential, std::int64_t now) const;

 private:
  mutable std::mutex m_mutex;
  Owners m_owners;
};

}  // namespace localservice

/*
 * Maps credentials to users under one mutex, the whole map being replaced at once.
 */
#include "localservice/core/PartyIndex.h"

#include <utility>

namespace localservice {

void PartyIndex::replace(Owners owners) {
  std::lock_guard lock(m_mutex);
  // The old map is freed with the parameter, after the lock is released.
  m_owners.swap(owners);
}

std::string PartyIndex::partyOf(const std::string& credential, std::int64_t now) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_owners.find(credential);
  if (it == m_owners.end() || it->second.expiresAt <= now) return {};
  return "user:" + std::to_string(it->second.userId);
}

}  // namespace localservice

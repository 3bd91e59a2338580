#include "localservice/core/PartyIndex.h"

#include <utility>

namespace localservice {

void PartyIndex::replace(Owners owners) {
  std::lock_guard lock(m_mutex);
  m_owners.swap(owners);
}

std::string PartyIndex::partyOf(const QString& credential, qint64 now) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_owners.constFind(credential);
  if (it == m_owners.cend() || it->expiresAt <= now) return {};
  return "user:" + std::to_string(it->userId);
}

}  // namespace localservice

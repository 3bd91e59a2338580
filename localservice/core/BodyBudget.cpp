#include "localservice/core/BodyBudget.h"

#include "localservice/core/FairShare.h"

namespace localservice {

bool BodyBudget::take(const std::string& party, std::size_t bytes) {
  if (bytes == 0) return true;
  std::lock_guard lock(m_mutex);
  if (bytes > m_total - m_held) return false;
  const auto it = m_byParty.find(party);
  const std::size_t own = (it == m_byParty.end() ? 0 : it->second) + bytes;
  if (!withinShare(own, m_total - m_held - bytes)) return false;
  m_held += bytes;
  m_byParty[party] = own;
  return true;
}

void BodyBudget::give(const std::string& party, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(m_mutex);
  m_held -= bytes;
  const auto it = m_byParty.find(party);
  if (it != m_byParty.end() && (it->second -= bytes) == 0) m_byParty.erase(it);
}

}  // namespace localservice

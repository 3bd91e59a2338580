#include "localservice/core/BodyBudget.h"

namespace localservice {

bool BodyBudget::take(const std::string& party, std::size_t bytes) {
  if (bytes == 0) return true;
  std::lock_guard lock(m_mutex);
  std::size_t& own = m_byParty[party];
  if (bytes > m_total - m_held || bytes > m_perParty - own) {
    if (own == 0) m_byParty.erase(party);
    return false;
  }
  m_held += bytes;
  own += bytes;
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

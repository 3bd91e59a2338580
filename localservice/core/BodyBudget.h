#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace localservice {

// The request bodies being received at once, by their declared length: all
// of them within `total`, each party's within its share (FairShare.h), so
// no number of parties with stalled or renewed uploads leaves a newcomer
// without room.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : m_total(total) {}
  // False when the bytes do not fit; nothing is taken then.
  bool take(const std::string& party, std::size_t bytes);
  void give(const std::string& party, std::size_t bytes);

 private:
  const std::size_t m_total;
  std::mutex m_mutex;
  std::size_t m_held = 0;
  std::unordered_map<std::string, std::size_t> m_byParty;
};

}  // namespace localservice

#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace localservice {

// The request bodies being received at once, by their declared length: all
// of them within `total`, and those of one party (a credential's owner, or
// a client address) within `perParty`, so one party's stalled or renewed
// uploads leave the others their room.
class BodyBudget {
 public:
  BodyBudget(std::size_t total, std::size_t perParty) : m_total(total), m_perParty(perParty) {}
  // False when the bytes do not fit; nothing is taken then.
  bool take(const std::string& party, std::size_t bytes);
  void give(const std::string& party, std::size_t bytes);

 private:
  const std::size_t m_total;
  const std::size_t m_perParty;
  std::mutex m_mutex;
  std::size_t m_held = 0;
  std::unordered_map<std::string, std::size_t> m_byParty;
};

}  // namespace localservice

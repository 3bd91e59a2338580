#pragma once
#include <string>

namespace localservice {

// A state folder belongs to one running service: two on the same files
// would hand out the same ids and spend the same vouchers. The lock is an
// advisory one on a file in the folder, held while the process runs and
// let go by the system however it ends.
class StateLock {
 public:
  StateLock() = default;
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // Makes the folder (and those above it) when it is missing; false, with
  // the reason, when another service holds it or it cannot be used. The
  // path is in the file system's encoding.
  bool acquire(const std::string& stateDir, std::string* error);

  static constexpr const char* kFileName = "qel-localservice.lock";

 private:
  int m_fd = -1;
};

}  // namespace localservice

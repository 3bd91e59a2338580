#pragma once
#include <QString>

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

  // Makes the folder when it is missing; false, with the reason, when
  // another service holds it or it cannot be used.
  bool acquire(const QString& stateDir, QString* error);

  static constexpr const char* kFileName = "qel-localservice.lock";

 private:
  int m_fd = -1;
};

}  // namespace localservice

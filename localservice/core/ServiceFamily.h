#pragma once
#include <QString>
#include <functional>

namespace httplib {
class Server;
}

namespace localservice {

// What every family of endpoints gets from the program.
struct ServiceContext {
  // Where the family keeps its state between runs; empty keeps it in memory.
  QString stateDir;
  // Lines meant for the person running the service (codes, vouchers).
  std::function<void(const QString&)> console;
};

// One family of endpoints (account, rolls, object storage, weather...): one
// source file each, registered on the shared server at start.
class ServiceFamily {
 public:
  virtual ~ServiceFamily() = default;
  virtual QString name() const = 0;
  virtual void registerRoutes(httplib::Server& server, const ServiceContext& context) = 0;
};

}  // namespace localservice

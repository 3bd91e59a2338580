#pragma once
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace localservice {

// What every family of endpoints gets from the program.
struct ServiceContext {
  // Where the family keeps its state between runs; empty keeps it in memory.
  QString stateDir;
  // Lines meant for the person running the service (codes, vouchers).
  std::function<void(const QString&)> console;
};

// The largest request body an endpoint takes; the longest matching prefix
// counts, and endpoints no family names get the server's default.
struct BodyLimit {
  std::string pathPrefix;
  std::size_t bytes = 0;
};

// One family of endpoints (account, rolls, object storage, weather...): one
// source file each, registered on the shared server at start.
class ServiceFamily {
 public:
  virtual ~ServiceFamily() = default;
  virtual QString name() const = 0;
  // Reads the family's saved state. False (with the reason) stops the
  // program: a state file that cannot be trusted is never replaced.
  virtual bool load(const ServiceContext& context, QString* error) { return true; }
  virtual void registerRoutes(httplib::Server& server, const ServiceContext& context) = 0;
  // Answers a request whose method the family never serves for its path
  // (405), before anything else about it (its length, its credentials) is
  // checked: a client is told first that no form of it would do. False lets
  // it through.
  virtual bool refuseMethod(const httplib::Request&, httplib::Response&) const { return false; }
  // Answers a request its head alone refuses (an unsigned upload), before
  // its body is asked for or read; false lets it through.
  virtual bool refuseFromHead(const httplib::Request&, httplib::Response&) { return false; }
  // Words a refusal the server makes for a path of the family's own (a
  // length it does not take, no room for the body, a time-out, a head it
  // cannot read, a method it does not route, a body it cannot keep: its
  // `reason` says why) in the family's error form, its status already set;
  // false leaves the server's own form. Called from any of the server's threads.
  virtual bool wordRefusal(const std::string& /*path*/, httplib::Response& /*res*/) const { return false; }
  virtual std::vector<BodyLimit> bodyLimits() const { return {}; }
  // The user an Authorization value's bearer token belongs to, "user:<id>",
  // when the family issued it and it is still good; empty otherwise: holding
  // the token is the proof. The server shares its workers and its bodies'
  // room by it. Called for every request on the server's waiting room
  // thread: it must never wait on a lock held across disk work. A credential
  // that proves nothing by itself (a signature's key id, sent in the clear)
  // is never a party here: its family vouches for the signer once it has
  // verified the signature (GuardedServer::vouch).
  virtual std::string partyOf(const std::string& /*authorization*/) const { return {}; }
};

}  // namespace localservice

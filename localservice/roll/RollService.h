#pragma once
#include <QJsonObject>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

#include "localservice/core/ServiceFamily.h"

struct sqlite3;

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace localservice {

class AccountService;
class ObjectStore;

// The roll service: a signed-in user's rolls, their pictures and picture
// quotas, and the temporary object-storage credentials of a roll. Callers are
// the account service's access tokens; a new roll spends one ROLL-TICKET of
// the user's wallet and brings 540 pictures of quota; a recharge raises the
// remaining quota to at least its target, one ticket per 540 pictures added.
// A picture is registered only once its object is in the store. Everything
// is kept in <stateDir>/roll.sqlite (in memory without a state folder).
// Deleted rolls stay in the table, marked, and are gone for every endpoint
// but a repeated delete (400); their objects and credentials go with them.
class RollService : public ServiceFamily {
 public:
  static constexpr qint64 kQuotaBlock = 540;

  // Both stay owned by the server and outlive this family.
  RollService(AccountService* account, ObjectStore* store);
  ~RollService() override;
  QString name() const override { return QStringLiteral("roll"); }
  bool load(const ServiceContext& context, QString* error) override;
  void registerRoutes(httplib::Server& server, const ServiceContext& context) override;
  std::vector<BodyLimit> bodyLimits() const override;
  // The roll endpoints take the account's tokens: their users are the account's.
  std::string partyOf(const std::string& authorization) const override;

 private:
  void list(const httplib::Request& req, httplib::Response& res, bool archived);
  void detail(const httplib::Request& req, httplib::Response& res);
  void create(const httplib::Request& req, httplib::Response& res);
  void close(const httplib::Request& req, httplib::Response& res);
  void remove(const httplib::Request& req, httplib::Response& res);
  void reopen(const httplib::Request& req, httplib::Response& res);
  void pics(const httplib::Request& req, httplib::Response& res);
  void recharge(const httplib::Request& req, httplib::Response& res);
  void stsToken(const httplib::Request& req, httplib::Response& res);
  void addPic(const httplib::Request& req, httplib::Response& res);

  // The caller's user id, or none with a 401 sent.
  std::optional<qint64> caller(const httplib::Request& req, httplib::Response& res) const;
  // The caller's roll as the API shows it (plus "is_deleted"), or none with
  // a 404 sent; a deleted roll only when `deletedToo`. Caller holds m_mutex.
  std::optional<QJsonObject> ownRoll(const QString& rollId, qint64 userId, httplib::Response& res,
                                     bool deletedToo = false);
  bool exec(const char* sql, QString* error = nullptr);

  AccountService* m_account;
  ObjectStore* m_store;
  std::mutex m_mutex;
  sqlite3* m_db = nullptr;
  std::function<void(const QString&)> m_console;
};

}  // namespace localservice

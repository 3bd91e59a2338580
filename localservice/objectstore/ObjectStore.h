#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "localservice/core/ServiceFamily.h"
#include "localservice/objectstore/ObjectFiles.h"

class QTemporaryDir;

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace localservice {

// The object storage the rolls upload to: the bucket is this server itself.
// The roll service hands out temporary credentials per roll; a PUT or GET of
// "/brimtessa/<roll>/..." must carry the bucket's request signature
// (q-sign-algorithm=sha1) made with an issued, unexpired secret key of that
// roll, over whichever headers it names, each as sent, and the roll's token
// as sent (signed or not), and is refused from its headers before a byte of
// its body is read. Objects lie in files under
// <stateDir>/objects, reached through real folders only; a body is written
// to a temporary as it arrives and renamed over the object once whole. A GET
// names the object's version (its MD5 as the ETag, as the PUT answered, and
// its Last-Modified), and answers a Range whose If-Range no longer names it
// with the whole object. Credentials live until they expire, across
// restarts: they are handed out only once <stateDir>/credentials.json holds
// them (the secret key, which signatures are checked with; the token only
// as its hash), and expired ones are kept a day, so that their uploads are
// told so rather than named unknown.
class ObjectStore : public ServiceFamily {
 public:
  // Every key the storage takes starts with this: the routes claim no other
  // path, so later families keep theirs.
  static constexpr const char* kKeyPrefix = "brimtessa/";
  static constexpr qint64 kMaxObjectBytes = 32 * 1024 * 1024;

  struct Credentials {
    QString secretId;
    QString secretKey;
    QString token;
    qint64 expiresAt = 0;
    QString rollId;
    qint64 userId = 0;
    bool fromCache = false;
    QString tokenHash;  // the token is known by its hash only after a restart
  };

  ObjectStore();
  ~ObjectStore() override;
  QString name() const override { return QStringLiteral("objectstore"); }
  bool load(const ServiceContext& context, QString* error) override;
  void registerRoutes(httplib::Server& server, const ServiceContext& context) override;
  std::vector<BodyLimit> bodyLimits() const override;
  bool refuseMethod(const httplib::Request& req, httplib::Response& res) const override;
  // Requests under the key prefix whose signature does not hold.
  bool refuseFromHead(const httplib::Request& req, httplib::Response& res) override;
  // The server's own refusals of requests under the key prefix, in the storage's form.
  bool wordRefusal(const std::string& path, httplib::Response& res) const override;

  static QString bucket() { return QStringLiteral("qel-local"); }
  static QString region() { return QStringLiteral("local"); }

  // Credentials that sign requests for keys under "brimtessa/<rollId>/";
  // one still good for five minutes or more is handed out again. None when
  // they cannot be saved.
  std::optional<Credentials> issue(const QString& rollId, qint64 userId);
  void setCredentialSeconds(qint64 seconds);
  // Whether an object is stored under the key ("brimtessa/...").
  bool hasObject(const QString& key) const;
  // The roll is gone: its credentials stop signing at once and its objects
  // are deleted. False when some object could not be removed.
  bool removeRoll(const QString& rollId);
  // For tests: every issued key counts as expired from now on.
  void expireCredentials();
  // Why a saved credentials file cannot be used; empty when it can.
  static QString checkCredentials(const QJsonObject& state);

  // The key as stored, "brimtessa/..." without a leading "/", or none when it
  // is empty, has "." or ".." segments, a backslash, control characters,
  // bidirectional overrides or a segment longer than a file name may be.
  static std::optional<QString> normalisedKey(const QString& path);

  // The signature algorithm, shared with the tests.
  static QString hmacSha1Hex(const QByteArray& message, const QByteArray& key);
  static QString sha1Hex(const QByteArray& text);
  static QString encodePath(const QString& path);    // keeps A-Z a-z 0-9 - . _ ~ /
  static QString encodeHeader(const QString& text);  // keeps A-Z a-z 0-9 - . _ ~
  static QString signKey(const QString& secretKey, const QString& keyTime);
  // How the path is written where it is signed: percent-encoded (as this
  // app's client signs), or the key as it is (as the storage's own client
  // library signs keys with spaces, "+", "%" or Chinese). Both are taken.
  enum class SignedPath { encoded, asIs };
  // `headers` and `params`: (lower-case name, value) of what the request
  // signed; `path` with its leading "/", not encoded.
  static QString signature(const QString& method, const QString& path,
                           const std::vector<std::pair<QString, QString>>& params,
                           const std::vector<std::pair<QString, QString>>& headers, const QString& secretKey,
                           const QString& signTime, const QString& keyTime, SignedPath spelling = SignedPath::encoded);

 private:
  void put(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body);
  void get(const httplib::Request& req, httplib::Response& res);
  // The stored key when the request's signature holds for it (and the
  // secret id that signed it), the signer vouched for as the request's
  // party; otherwise a refusal is sent. An Authorization that names a field
  // twice is refused.
  std::optional<QString> verify(const httplib::Request& req, httplib::Response& res, QString* secretId = nullptr);
  // The folder holding the key's object, or an invalid one (errno says why).
  objectfiles::Fd folderOf(const QString& key, bool create) const;
  // Writes the credentials not long expired to the state; the caller holds
  // m_mutex. False (and a console line) when the file cannot be written.
  bool saveCredentials();

  mutable std::mutex m_mutex;
  qint64 m_credentialSeconds = 3600;
  std::map<QString, Credentials> m_credentials;  // by secret id
  QString m_credentialsPath;                     // empty: kept in memory
  QString m_root;                                // <stateDir>/objects
  objectfiles::Fd m_rootFd;
  objectfiles::Fd m_incomingFd;                  // bodies being received
  std::unique_ptr<QTemporaryDir> m_scratch;      // without a state folder
  std::function<void(const QString&)> m_console;
};

}  // namespace localservice

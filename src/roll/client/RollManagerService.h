#pragma once
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "account/api/AccountHttp.h"
#include "roll/client/RollRecords.h"
#include "roll/client/RollSyncError.h"

// The client of the roll service's REST API.
//
// Threads: every operation may be called from any thread; the work hops to the
// GUI thread (the sign-in session and the network manager live there) and
// `done` always runs on the GUI thread, exactly once, unless `context` was
// given and is gone by then (or the service itself is destroyed first).
// Calls are independent and may overlap.
//
// Each send first awaits the sign-in's token check, then builds the request
// (so it carries the token the check may have renewed), and after an HTTP 401
// renews the sign-in and resends once with the new token.
//
// Base URL: $QEL_ROLL_SERVICE_URL, else the user default "QEL_RollServiceURL",
// else (neither set) the account service's root, which serves both. No
// built-in host; https, or http only to this machine. Without one every call
// fails with RollFailure::Source::notConfigured.
class RollManagerService : public QObject {
  Q_OBJECT
 public:
  template <typename T>
  using Done = std::function<void(RollResult<T>)>;

  // A request ready to send.
  struct Prepared {
    QNetworkRequest request;
    QByteArray method;  // "GET" or "POST"
    std::optional<QByteArray> body;  // compact JSON; none: no body at all
  };

  // The process-wide instance; it reads the base URL on every call.
  static RollManagerService& shared();
  // An instance bound to one base URL (tests); empty: not configured.
  explicit RollManagerService(const QString& baseURL, QObject* parent = nullptr);
  ~RollManagerService() override;

  // The base URL this call would use, "" when none is usable.
  QString baseURL() const;
  // The configured root as described above, checked.
  static QString configuredBaseURL();

  // The access token of the signed-in user (GUI thread), or none. Tokens live
  // in the keyring, never in the user defaults, so nothing else is consulted.
  static std::optional<QString> currentAuthToken();

  // URL = base + path; "Content-Type: application/json" always, "Authorization:
  // Bearer <token>" and "X-Device-Type: mac" together when a token is known;
  // 60 s time-out; TLS verified. Path segments must already be encoded.
  RollResult<Prepared> makeRequest(const QString& method, const QString& path,
                                   const std::optional<QJsonObject>& body) const;

  // The requests that spend (a roll bought, a quota recharged): sent exactly
  // once, through sendOnce, never by the network manager.
  static bool spends(const QByteArray& method, const QString& path);
  // Sends a prepared request once on a connection of its own (ObjectPutClient::
  // sendOnce), with the request core's limits; a lost answer is a transport
  // failure, and its outcome is unknown. `done` on the GUI thread unless
  // `context` is gone.
  static void sendOnce(const Prepared& prepared, const QObject* context, std::function<void(const AccountHttp::Reply&)> done);

  // The request core: token check, build, send, one resend after 401, status
  // judged; `done` gets the body of a 2xx reply.
  void exchange(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
                Done<QByteArray> done, const QObject* context = nullptr);

  // The core plus decoding into one of the seven reply envelopes.
  template <typename Reply>
  void performRequest(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
                      Done<Reply> done, const QObject* context = nullptr) {
    exchange(method, path, body, [done = std::move(done)](RollResult<QByteArray> r) {
      if (!r.ok()) return done(r.failure());
      done(decode<Reply>(r.value()));
    }, context);
  }

  // A 2xx body as a reply envelope; the decoding failure says where it broke.
  template <typename Reply>
  static RollResult<Reply> decode(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
      return RollFailure(RollFailure::Source::decoding, QStringLiteral("JSON: ") + parseError.errorString());
    if (!doc.isObject()) return RollFailure(RollFailure::Source::decoding, QStringLiteral("JSON: not an object"));
    QString why;
    auto reply = Reply::fromJson(doc.object(), &why);
    if (!reply) return RollFailure(RollFailure::Source::decoding, why);
    return std::move(*reply);
  }

  // The operations. Roll ids that fail RollIds::isValid are refused with
  // invalidURL before anything is sent.
  virtual void fetchRolls(qint64 limit, qint64 offset, const std::optional<QString>& status,
                          Done<std::vector<Roll>> done, const QObject* context = nullptr);
  virtual void fetchRollDetail(const QString& rollId, Done<Roll> done, const QObject* context = nullptr);
  virtual void createRoll(const QString& title, const std::optional<QString>& description, Done<Roll> done,
                          const QObject* context = nullptr);
  virtual void closeRoll(const QString& rollId, Done<Roll> done, const QObject* context = nullptr);
  virtual void fetchArchivedRolls(qint64 limit, qint64 offset, Done<std::vector<Roll>> done,
                                  const QObject* context = nullptr);
  virtual void fetchRollPics(const QString& rollId, qint64 limit, qint64 offset, Done<std::vector<RollPic>> done,
                             const QObject* context = nullptr);
  virtual void archiveRoll(const QString& rollId, Done<Roll> done, const QObject* context = nullptr);
  virtual void deleteRoll(const QString& rollId, Done<DeleteRollData> done, const QObject* context = nullptr);
  virtual void reopenRoll(const QString& rollId, Done<Roll> done, const QObject* context = nullptr);
  virtual void rechargePicQuota(const QString& rollId, qint64 targetPicCount, Done<RechargePicQuotaData> done,
                                const QObject* context = nullptr);

  // "/api/brimtessa/rolls/" + the id as one percent-encoded path segment, or
  // none when the id is not valid.
  static std::optional<QString> rollPath(const QString& rollId, const QString& tail = {});

 private:
  RollManagerService();
  void exchangeLogged(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
                      Done<QByteArray> done, bool logFailures);
  void send(const Prepared& prepared, const QString& method, const QString& path, const std::optional<QJsonObject>& body,
            Done<QByteArray> done, bool logFailures, bool isResend);
  std::optional<QString> m_fixedBase;  // none: read the setting per call
};

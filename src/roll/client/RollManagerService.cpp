/*
 * Talks to the roll service over HTTP: an operation builds a path, passes it through the request
 * core and turns the JSON reply into a value or a failure. Most go through performRequest, which
 * decodes for them, while the roll list calls exchangeLogged itself because it also logs the raw
 * body. The core runs in a fixed order: base URL check, token check, build, send, judging of the
 * status. Creating, closing and reopening a roll finish with a second request for its detail. The
 * caller's callback is wrapped once at the entry, so the inner steps pass no context along.
 */
#include "roll/client/RollManagerService.h"

#include "roll/client/ObjectPutClient.h"

#include <QJsonArray>
#include <QStringDecoder>
#include <QUrl>
#include <QVariantMap>

#include "account/LoginManager.h"
#include "account/api/AccountHttp.h"
#include "account/session/ServiceRoot.h"
#include "core/FeatureLogManager.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "roll/client/RollIds.h"

namespace {

const QString kQuota = QStringLiteral("BRIMTESSA_QUOTA");
const QString kCurate = QStringLiteral("BRIMTESSA_CURATE_DELETE");
// Shared root of the operations' paths. spends() compares against it too, so request building and
// the choice of send route stay in step when it changes.
const QString kRolls = QStringLiteral("/api/brimtessa/rolls");

bool quotaOn() { return FeatureLogManager::shared().isEnabled(kQuota); }
// Keeps a missing number apart from zero in the log: no value prints "nil", while 0 prints "0".
QString nilOr(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("nil"); }

RollFailure notConfigured() {
  return RollFailure(RollFailure::Source::notConfigured,
                     QStringLiteral("未配置 Roll 服务地址（环境变量 QEL_ROLL_SERVICE_URL 或设置 QEL_RollServiceURL）"));
}

// Hands `done` its answer on the GUI thread, later, unless the caller's
// context is gone.
template <typename T>
std::function<void(RollResult<T>)> guarded(std::function<void(RollResult<T>)> done, const QObject* context) {
  // Without a context there is nothing to watch, so the callback comes back unwrapped and runs
  // whatever happens to the caller.
  if (!context) return done;
  QPointer<const QObject> guard(context);
  return [guard, done = std::move(done)](RollResult<T> r) {
    // The check happens when the answer arrives, not when the call is made. A context destroyed in
    // between means the result is dropped silently. No thread hop happens here; the wrapper runs
    // on whichever thread delivers the answer.
    if (guard) done(std::move(r));
  };
}

// Used for refusals found before any request exists. Posting the failure instead of calling `done`
// directly keeps such a refusal asynchronous, like a real reply, so callers need not cope with
// their callback running inside the call.
template <typename T>
void failLater(const std::function<void(RollResult<T>)>& done, RollFailure failure) {
  Dispatch::mainAsync([done, failure] { done(failure); });
}

// Encodes a value so that it cannot break out of its query parameter: "a&b" becomes "a%26b". The
// encoded bytes are pure ASCII, so reading them as Latin-1 loses nothing.
QString queryValue(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Begins the query string, so it must come directly after the path, and further parameters join
// with "&". Limit 20 and offset 40 give "?limit=20&offset=40". Neither number is range-checked
// here.
QString pageQuery(qint64 limit, qint64 offset) {
  return QStringLiteral("?limit=%1&offset=%2").arg(limit).arg(offset);
}

// Text form of an untyped JSON value for the diagnostic lines.
QString jsonText(const QJsonValue& v) {
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  if (v.isNull()) return QStringLiteral("null");
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  // Seventeen significant digits are enough to identify any double exactly. Whole numbers stay
  // short, so 50 prints as "50", but 0.1 prints as 0.10000000000000001.
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
  // Strings end up here and are printed without quotes. An undefined value does too and gives an
  // empty text.
  return v.toString();
}

// The quota lines about the first listed roll, from the raw reply.
void logRawFirstRoll(const QByteArray& body) {
  // Parses the body separately from the typed decoding, so the log shows what the server sent even
  // when decoding fails later. Malformed JSON or a missing level needs no check of its own: each
  // step then yields an empty object or array, and the function returns at the emptiness test.
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  const QJsonArray rolls = doc.object().value(QStringLiteral("data")).toObject().value(QStringLiteral("rolls")).toArray();
  if (rolls.isEmpty() || !rolls.first().isObject()) return;
  const QJsonObject first = rolls.first().toObject();
  Log::line(QStringLiteral("📥 [RollManagerService] 服务器返回的原始 Roll 数据（第一个）: ") + jsonText(first));
  for (const char* key : {"pic_quota", "pic_quota_total"}) {
    const QString k = QLatin1String(key);
    // Tests for the key, not its value. A field sent as null is logged as returned with the text
    // "null", and only an absent key gets the missing line.
    if (first.contains(k))
      Log::line(QStringLiteral("✅ [RollManagerService] 服务器返回了 %1: ").arg(k) + jsonText(first.value(k)));
    else
      Log::line(QStringLiteral("❌ [RollManagerService] 服务器未返回 %1 字段").arg(k));
  }
}

}  // namespace

RollManagerService& RollManagerService::shared() {
  // Allocated once and never deleted, so the instance stays valid during static destruction, and
  // sendOnce can use it as a context that does not go away.
  static RollManagerService* instance = new RollManagerService();
  return *instance;
}

RollManagerService::RollManagerService() : QObject(nullptr) {}

RollManagerService::RollManagerService(const QString& baseURL, QObject* parent)
    : QObject(parent), m_fixedBase(ServiceRoot::checked(baseURL)) {}

RollManagerService::~RollManagerService() = default;

// The test asks whether a fixed base is held, not whether it is empty. An instance holding ""
// therefore reports "" and does not fall back to the environment or the user defaults.
QString RollManagerService::baseURL() const { return m_fixedBase ? *m_fixedBase : configuredBaseURL(); }

QString RollManagerService::configuredBaseURL() {
  const QString key = QStringLiteral("QEL_RollServiceURL");
  // Values are trimmed before the test, so a variable or setting made only of spaces counts as not
  // set and the account root is used.
  const bool set = !qEnvironmentVariable("QEL_ROLL_SERVICE_URL").trimmed().isEmpty() ||
                   !UserDefaults::standard().string(key).trimmed().isEmpty();
  // The account service's program serves rolls too: with no roll root of its
  // own the client follows it. A roll root that is set but unusable is not
  // replaced by it.
  return set ? ServiceRoot::resolve(key, "QEL_ROLL_SERVICE_URL") : ServiceRoot::account();
}

std::optional<QString> RollManagerService::currentAuthToken() {
  // Both a signed-in user and a token are required; a user record without a token gives none, as
  // if nobody were signed in.
  const auto& info = LoginManager::shared().userInfo.get();
  if (info && info->authToken) return *info->authToken;
  return std::nullopt;
}

// Only the id is encoded. The tail is appended as it stands, so it must already be valid URL text,
// which lets callers pass "/close" or "/pics?limit=20&offset=0".
std::optional<QString> RollManagerService::rollPath(const QString& rollId, const QString& tail) {
  if (!RollIds::isValid(rollId)) return std::nullopt;
  return kRolls + QLatin1Char('/') + AccountHttp::pathSegment(rollId) + tail;
}

RollResult<RollManagerService::Prepared> RollManagerService::makeRequest(const QString& method, const QString& path,
                                                                          const std::optional<QJsonObject>& body) const {
  // The base is read again here although exchangeLogged has already checked it. The token check
  // lies between the two and may take time, and the setting can change meanwhile.
  const QString base = baseURL();
  if (base.isEmpty()) return notConfigured();
  const auto url = AccountHttp::makeUrl(base, path);
  if (!url) return RollSyncError::invalidURL();
  Prepared p;
  p.request = AccountHttp::jsonRequest(*url);
  p.method = method.toLatin1();
  // The token is read at build time, so a request prepared before a renewal still carries the old
  // one and has to be rebuilt. With no token the request is still built, with neither header.
  if (const auto token = currentAuthToken()) {
    p.request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token->toUtf8());
    p.request.setRawHeader("X-Device-Type", "mac");
  }
  // No body and an empty object differ: none leaves the optional unset, while an empty object
  // would become the two bytes "{}".
  if (body) p.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
  return p;
}

// Decides the send route from method and path alone. The query is cut off first, so
// "/api/brimtessa/rolls/create?x=1" still matches. Create must match the whole path; recharge
// matches on prefix and ending, because the roll id stands between them. A new operation that
// costs something must be added here, or it goes out through the network manager.
bool RollManagerService::spends(const QByteArray& method, const QString& path) {
  if (method != "POST") return false;
  const QString bare = path.section(u'?', 0, 0);
  return bare == kRolls + QStringLiteral("/create") || (bare.startsWith(kRolls + QLatin1Char('/')) &&
                                                       bare.endsWith(QStringLiteral("/recharge/pic")));
}

void RollManagerService::sendOnce(const Prepared& prepared, const QObject* context,
                                  std::function<void(const AccountHttp::Reply&)> done) {
  const QUrl url = prepared.request.url();
  const QByteArray body = prepared.body.value_or(QByteArray());
  QList<QPair<QByteArray, QByteArray>> headers;
  // Content-Type is taken from the typed header and then skipped in the raw list, whatever its
  // letter case there. This way it is written once, even if the raw list holds it as well.
  const QVariant type = prepared.request.header(QNetworkRequest::ContentTypeHeader);
  if (type.isValid()) headers.emplaceBack("Content-Type", type.toByteArray());
  for (const QByteArray& name : prepared.request.rawHeaderList())
    if (name.compare("Content-Type", Qt::CaseInsensitive) != 0) headers.emplaceBack(name, prepared.request.rawHeader(name));
  // Head and body travel as one block of bytes. The size given to the head must be that of exactly
  // the bytes appended after it.
  QByteArray request = ObjectPutClient::requestHead(prepared.method, url, headers, body.size(), false) + body;
  QPointer<const QObject> guard(context);
  // A null guard alone could mean that no context was given or that it has been destroyed. This
  // flag tells them apart, so a call without a context still gets its answer.
  const bool guarded = context != nullptr;
  // The connection is tied to the process-wide instance rather than to the caller's context.
  // Losing the context therefore does not withdraw a request already under way; it only drops the
  // answer.
  ObjectPutClient::sendOnce(url, std::move(request), [guard, guarded, done = std::move(done)](ObjectPutClient::Reply r) {
    if (guarded && !guard) return;
    done(AccountHttp::Reply{r.transportOk, r.status, r.body, r.errorString});
  }, &shared());
}

void RollManagerService::exchange(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
                                  Done<QByteArray> done, const QObject* context) {
  exchangeLogged(method, path, body, guarded(std::move(done), context), true);
}

// Entry to the core for callbacks that are already guarded. Passing false for logFailures keeps
// HTTP error lines out of the log, which only fetchRolls asks for; the failure itself is still
// reported.
void RollManagerService::exchangeLogged(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
                                        Done<QByteArray> done, bool logFailures) {
  Background::onMain(this, [this, method, path, body, done, logFailures] {
    // Checked before the token check, so an unconfigured client fails without stirring the sign-in
    // session.
    if (baseURL().isEmpty()) return done(notConfigured());
    // The check comes first, so the request carries the token it leaves.
    QPointer<RollManagerService> self(this);
    // The outcome of the check is ignored on purpose of the flow below: the request goes out
    // either way, and a bad token shows up as a 401, which send() handles.
    LoginManager::shared().ensureTokenValid([self, method, path, body, done, logFailures](bool) {
      if (!self) return;
      auto first = self->makeRequest(method, path, body);
      if (!first.ok()) return done(first.failure());
      self->send(first.value(), method, path, body, done, logFailures, false);
    });
  });
}

// Takes method, path and body beside the prepared request because a resend cannot reuse the
// latter: its Authorization header holds the rejected token. isResend is false on the first pass
// and true on the second.
void RollManagerService::send(const Prepared& prepared, const QString& method, const QString& path,
                              const std::optional<QJsonObject>& body, Done<QByteArray> done, bool logFailures,
                              bool isResend) {
  QPointer<RollManagerService> self(this);
  const QUrl url = prepared.request.url();
  auto handle = [self, url, method, path, body, done, logFailures, isResend](const AccountHttp::Reply& reply) {
    // No HTTP status exists in this case, so it is tested first. The core does not retry; the
    // caller gets the transport's error text.
    if (!reply.transportOk) return done(RollFailure(RollFailure::Source::transport, reply.errorString));
    if (reply.status == 401) {
      // Limits one call to two sends. A first 401 leads to renewal and a send with isResend true;
      // a second 401 ends here instead of starting another renewal.
      if (isResend) return done(RollSyncError::notAuthenticated());
      return LoginManager::shared().handle401Error([self, method, path, body, done, logFailures](bool renewed) {
        if (!self) return;
        const auto& info = LoginManager::shared().userInfo.get();
        // A reported renewal is not enough by itself. Without a token in the session makeRequest
        // would build an unsigned request, so that case ends as not authenticated.
        if (!renewed || !info || !info->authToken) return done(RollSyncError::notAuthenticated());
        // Rebuilt with the renewed token: both sign-in headers, as always.
        auto again = self->makeRequest(method, path, body);
        if (!again.ok()) return done(again.failure());
        self->send(again.value(), method, path, body, done, logFailures, true);
      });
    }
    if (reply.status >= 200 && reply.status <= 299) return done(reply.body);
    if (logFailures) {
      // Whether the bytes were valid is known only after decoding. The stateless flag makes a
      // sequence cut off at the end count as an error too, so a binary or truncated body is left
      // out while the URL line is still written.
      QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      const QString text = utf8.decode(reply.body);
      if (!utf8.hasError())
        Log::line(QStringLiteral("❌ [RollManagerService] HTTP %1 错误: ").arg(reply.status) + text);
      Log::line(QStringLiteral("❌ [RollManagerService] 请求 URL: ") +
                (url.isEmpty() ? QStringLiteral("未知") : url.toString(QUrl::FullyEncoded)));
    }
    // The failure carries only the status code; the server's error text goes no further than the
    // log.
    done(RollSyncError::httpError(reply.status));
  };
  // The route is chosen again for each send, including the one after a 401. A repeated create or
  // recharge could spend twice, so those avoid the network manager.
  if (spends(prepared.method, path))
    sendOnce(prepared, this, std::move(handle));
  else
    AccountHttp::send(prepared.request, prepared.method, prepared.body.value_or(QByteArray()), this, std::move(handle));
}

// ---- operations

void RollManagerService::fetchRolls(qint64 limit, qint64 offset, const std::optional<QString>& status,
                                    Done<std::vector<Roll>> done, const QObject* context) {
  auto answer = guarded(std::move(done), context);
  QString path = kRolls + pageQuery(limit, offset);
  // The page query already supplied the "?", so the filter is added with "&". Without a status the
  // parameter is left out altogether, not sent empty.
  if (status) path += QStringLiteral("&status=") + queryValue(*status);
  if (quotaOn())
    Log::line(QStringLiteral("🔍 [RollManagerService] 查询 ROLL 列表 - status: %1, limit: %2, offset: %3")
                  .arg(status.value_or(QStringLiteral("nil")))
                  .arg(limit)
                  .arg(offset));
  exchangeLogged(QStringLiteral("GET"), path, std::nullopt, [answer](RollResult<QByteArray> r) {
    if (!r.ok()) return answer(r.failure());
    // Must come before decoding, so the raw fields are on record even if the typed reply is
    // refused.
    if (quotaOn()) logRawFirstRoll(r.value());
    auto reply = decode<RollListResponse>(r.value());
    if (!reply.ok()) return answer(reply.failure());
    // A 2xx status is not yet success: the envelope must say so and also carry data. An empty list
    // of rolls passes this test and is a normal answer.
    if (!reply.value().success || !reply.value().data) return answer(RollSyncError::invalidResponse());
    std::vector<Roll> rolls = std::move(reply.value().data->rolls);
    if (quotaOn())
      for (const Roll& roll : rolls)
        Log::line(QStringLiteral("📋 [RollManagerService] Roll 列表项 - RollId: %1, picQuota: %2, picQuotaTotal: %3, picCount: %4")
                      .arg(roll.rollId, nilOr(roll.picQuota), nilOr(roll.picQuotaTotal))
                      .arg(roll.picCount));
    answer(std::move(rolls));
  }, false);
}

void RollManagerService::fetchRollDetail(const QString& rollId, Done<Roll> done, const QObject* context) {
  auto answer = guarded(std::move(done), context);
  if (quotaOn()) Log::line(QStringLiteral("🔍 [RollManagerService] 查询 ROLL 详情 - RollId: ") + rollId);
  const auto path = rollPath(rollId);
  // The id is checked locally, so a malformed one costs no request and reaches the caller through
  // the event loop.
  if (!path) return failLater(answer, RollSyncError::invalidURL());
  performRequest<RollDetailResponse>(QStringLiteral("GET"), *path, std::nullopt, [answer](RollResult<RollDetailResponse> r) {
    if (!r.ok()) return answer(r.failure());
    if (!r.value().success || !r.value().data) return answer(RollSyncError::invalidResponse());
    const Roll& roll = *r.value().data;
    if (quotaOn())
      Log::line(QStringLiteral("📋 [RollManagerService] Roll 详情 - RollId: %1, picQuota: %2, picQuotaTotal: %3, picCount: %4")
                    .arg(roll.rollId, nilOr(roll.picQuota), nilOr(roll.picQuotaTotal))
                    .arg(roll.picCount));
    answer(roll);
  });
}

// The create reply is used only for the new roll's id; the Roll handed to the caller comes from
// the detail request that follows. A failure of that second step is reported as a failure of this
// call, although the roll already exists by then.
void RollManagerService::createRoll(const QString& title, const std::optional<QString>& description, Done<Roll> done,
                                    const QObject* context) {
  auto answer = guarded(std::move(done), context);
  // A missing description is sent as an empty string, so the key is present in every create
  // request.
  const QJsonObject body{{QStringLiteral("title"), title}, {QStringLiteral("description"), description.value_or(QString())}};
  QPointer<RollManagerService> self(this);
  performRequest<CreateRollResponse>(QStringLiteral("POST"), kRolls + QStringLiteral("/create"), body,
                                     [self, answer](RollResult<CreateRollResponse> r) {
    if (!r.ok()) return answer(r.failure());
    if (!r.value().success || !r.value().data) return answer(RollSyncError::invalidResponse());
    if (self) self->fetchRollDetail(r.value().data->rollId, answer);
  });
}

void RollManagerService::closeRoll(const QString& rollId, Done<Roll> done, const QObject* context) {
  auto answer = guarded(std::move(done), context);
  const auto path = rollPath(rollId, QStringLiteral("/close"));
  if (!path) return failLater(answer, RollSyncError::invalidURL());
  QPointer<RollManagerService> self(this);
  performRequest<CloseRollResponse>(QStringLiteral("POST"), *path, std::nullopt, [self, answer, rollId](RollResult<CloseRollResponse> r) {
    if (!r.ok()) return answer(r.failure());
    // Only the success flag is tested, not the data, because the closed roll is read from the
    // detail request below.
    if (!r.value().success) return answer(RollSyncError::invalidResponse());
    if (self) self->fetchRollDetail(rollId, answer);
  });
}

void RollManagerService::fetchArchivedRolls(qint64 limit, qint64 offset, Done<std::vector<Roll>> done,
                                            const QObject* context) {
  auto answer = guarded(std::move(done), context);
  performRequest<RollListResponse>(QStringLiteral("GET"), kRolls + QStringLiteral("/archived") + pageQuery(limit, offset),
                                   std::nullopt, [answer](RollResult<RollListResponse> r) {
    if (!r.ok()) return answer(r.failure());
    if (!r.value().success || !r.value().data) return answer(RollSyncError::invalidResponse());
    answer(std::move(r.value().data->rolls));
  });
}

void RollManagerService::fetchRollPics(const QString& rollId, qint64 limit, qint64 offset, Done<std::vector<RollPic>> done,
                                       const QObject* context) {
  auto answer = guarded(std::move(done), context);
  // The page query is part of the tail, so it lands after the encoded id:
  // "/api/brimtessa/rolls/<id>/pics?limit=20&offset=0".
  const auto path = rollPath(rollId, QStringLiteral("/pics") + pageQuery(limit, offset));
  if (!path) return failLater(answer, RollSyncError::invalidURL());
  performRequest<PicListResponse>(QStringLiteral("GET"), *path, std::nullopt, [answer](RollResult<PicListResponse> r) {
    if (!r.ok()) return answer(r.failure());
    if (!r.value().success || !r.value().data) return answer(RollSyncError::invalidResponse());
    answer(std::move(r.value().data->pics));
  });
}

// Archiving has no endpoint of its own: it is closeRoll wrapped in a log section.
void RollManagerService::archiveRoll(const QString& rollId, Done<Roll> done, const QObject* context) {
  auto answer = guarded(std::move(done), context);
  // closeRoll would refuse the id as well, but only after the section had been opened. Testing
  // first keeps refused ids out of the log.
  if (!RollIds::isValid(rollId)) return failLater(answer, RollSyncError::invalidURL());
  const auto& log = FeatureLogManager::shared();
  log.beginSection(kCurate, QStringLiteral("归档 ROLL"));
  log.logSection(kCurate, QStringLiteral("开始归档 ROLL: ") + rollId);
  // No context is passed on, since `answer` already carries the guard. The closing log lines are
  // therefore written even if the caller has gone.
  closeRoll(rollId, [answer, rollId](RollResult<Roll> r) {
    // A failed exchange leaves the section without its end line.
    if (!r.ok()) return answer(r.failure());
    const auto& log = FeatureLogManager::shared();
    const Roll& roll = r.value();
    log.logSectionWithValues(kCurate, QStringLiteral("归档成功"),
                             {{QStringLiteral("roll_id"), rollId},
                              {QStringLiteral("status"), roll.status},
                              {QStringLiteral("closed_at"), roll.closedAt.value_or(QStringLiteral("N/A"))}});
    log.endSection(kCurate);
    answer(r);
  });
}

void RollManagerService::deleteRoll(const QString& rollId, Done<DeleteRollData> done, const QObject* context) {
  auto answer = guarded(std::move(done), context);
  const auto path = rollPath(rollId, QStringLiteral("/delete"));
  if (!path) return failLater(answer, RollSyncError::invalidURL());
  const auto& log = FeatureLogManager::shared();
  log.beginSection(kCurate, QStringLiteral("删除 ROLL"));
  log.logSection(kCurate, QStringLiteral("开始删除 ROLL: ") + rollId);
  performRequest<DeleteRollResponse>(QStringLiteral("POST"), *path, std::nullopt, [answer](RollResult<DeleteRollResponse> r) {
    if (!r.ok()) return answer(r.failure());
    const auto& log = FeatureLogManager::shared();
    const DeleteRollResponse& reply = r.value();
    // A refusal by the service, or a success without data, logs the reason and ends the section.
    // Transport, HTTP and decoding failures have already returned above, without an end line.
    if (!reply.success || !reply.data) {
      log.logSection(kCurate, QStringLiteral("删除失败: ") + reply.error.value_or(QStringLiteral("未知错误")));
      log.endSection(kCurate);
      return answer(RollSyncError::invalidResponse());
    }
    const DeleteRollData& d = *reply.data;
    log.logSectionWithValues(kCurate, QStringLiteral("删除成功"),
                             {{QStringLiteral("roll_id"), d.rollId},
                              {QStringLiteral("status"), d.status},
                              {QStringLiteral("is_deleted"), d.isDeleted},
                              {QStringLiteral("deleted_at"), d.deletedAt}});
    log.endSection(kCurate);
    answer(d);
  });
}

void RollManagerService::reopenRoll(const QString& rollId, Done<Roll> done, const QObject* context) {
  auto answer = guarded(std::move(done), context);
  const auto path = rollPath(rollId, QStringLiteral("/reopen"));
  if (!path) return failLater(answer, RollSyncError::invalidURL());
  const auto& log = FeatureLogManager::shared();
  log.beginSection(kCurate, QStringLiteral("重新打开 ROLL"));
  log.logSection(kCurate, QStringLiteral("开始重新打开 ROLL: ") + rollId);
  QPointer<RollManagerService> self(this);
  // Reopening is read with the same reply envelope as closing; as there, only its success flag and
  // error text are used.
  performRequest<CloseRollResponse>(QStringLiteral("POST"), *path, std::nullopt, [self, answer, rollId](RollResult<CloseRollResponse> r) {
    if (!r.ok()) return answer(r.failure());
    const auto& log = FeatureLogManager::shared();
    if (!r.value().success) {
      log.logSection(kCurate, QStringLiteral("重新打开失败: ") + r.value().error.value_or(QStringLiteral("未知错误")));
      log.endSection(kCurate);
      return answer(RollSyncError::invalidResponse());
    }
    if (!self) return;
    // Success is logged and the section ended only once the detail has arrived, so the logged
    // status is the one the server reports after reopening.
    self->fetchRollDetail(rollId, [answer, rollId](RollResult<Roll> detail) {
      if (!detail.ok()) return answer(detail.failure());
      const auto& log = FeatureLogManager::shared();
      log.logSectionWithValues(kCurate, QStringLiteral("重新打开成功"),
                               {{QStringLiteral("roll_id"), rollId}, {QStringLiteral("status"), detail.value().status}});
      log.endSection(kCurate);
      answer(detail);
    });
  });
}

void RollManagerService::rechargePicQuota(const QString& rollId, qint64 targetPicCount, Done<RechargePicQuotaData> done,
                                          const QObject* context) {
  auto answer = guarded(std::move(done), context);
  const auto path = rollPath(rollId, QStringLiteral("/recharge/pic"));
  if (!path) return failLater(answer, RollSyncError::invalidURL());
  // JSON numbers are held as doubles here, which represent whole counts exactly up to 2^53. The
  // count is not range-checked, so zero or a negative number is passed to the server.
  const QJsonObject body{{QStringLiteral("target_pic_count"), double(targetPicCount)}};
  performRequest<RechargePicQuotaResponse>(QStringLiteral("POST"), *path, body,
                                           [answer](RollResult<RechargePicQuotaResponse> r) {
    if (!r.ok()) return answer(r.failure());
    if (!r.value().success || !r.value().data) return answer(RollSyncError::invalidResponse());
    // The answer comes straight from the recharge reply. Unlike create, close and reopen, no
    // detail request follows, so the caller receives quota data rather than a Roll.
    answer(*r.value().data);
  });
}

#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <variant>

// The one error type of the roll service client. Its cases and their texts are
// what the screens show; the platform's own failures (transport, JSON) travel
// beside it in RollFailure so they never pass for one of these cases.
class RollSyncError {
 public:
  enum class Case { httpError, fileError, insufficientBalance, insufficientQuota, notAuthenticated, invalidURL, invalidResponse };

  static RollSyncError httpError(int statusCode);
  static RollSyncError fileError(const QString& message);
  static RollSyncError insufficientBalance(qint64 currentBalance, qint64 required);
  static RollSyncError insufficientQuota(qint64 current, qint64 needed, qint64 total);
  static RollSyncError notAuthenticated();
  static RollSyncError invalidURL();
  static RollSyncError invalidResponse();

  Case kind() const { return m_case; }
  int statusCode() const { return int(m_a); }  // httpError
  QString message() const { return m_message; }  // fileError
  qint64 currentBalance() const { return m_a; }  // insufficientBalance
  qint64 required() const { return m_b; }        // insufficientBalance
  qint64 current() const { return m_a; }         // insufficientQuota
  qint64 needed() const { return m_b; }          // insufficientQuota
  qint64 total() const { return m_c; }           // insufficientQuota

  // The user-facing text ("HTTP 错误: 400", ...); also the localized description.
  QString errorDescription() const;
  QString localizedDescription() const { return errorDescription(); }

  bool operator==(const RollSyncError&) const = default;

 private:
  RollSyncError(Case c, qint64 a = 0, qint64 b = 0, qint64 c2 = 0, QString m = {})
      : m_case(c), m_a(a), m_b(b), m_c(c2), m_message(std::move(m)) {}
  Case m_case;
  qint64 m_a = 0;
  qint64 m_b = 0;
  qint64 m_c = 0;
  QString m_message;
};

// Why a roll client call failed: one of the RollSyncError cases, or a failure
// of the platform passed on with its own description.
struct RollFailure {
  enum class Source {
    roll,           // `error` holds the case
    transport,      // no HTTP reply at all; `message` is the network layer's text
    decoding,       // a 2xx body that is not the expected reply; `message` says where
    serialisation,  // a request body that could not be written
    notConfigured,  // no usable roll service URL is set
    // A request that spends was sent and its answer lost, and reading the
    // roll again did not show what it made; `message` says so.
    outcomeUnknown,
  };
  Source source = Source::roll;
  std::optional<RollSyncError> error;
  QString message;
  bool lostToTimeout = false;  // outcomeUnknown: the answer lost was a time-out

  RollFailure(RollSyncError e) : source(Source::roll), error(std::move(e)) {}
  RollFailure(Source s, QString m) : source(s), message(std::move(m)) {}

  // The RollSyncError case, when it is one.
  std::optional<RollSyncError::Case> kind() const { return error ? std::optional(error->kind()) : std::nullopt; }
  bool isHttpStatus(int status) const { return error && error->kind() == RollSyncError::Case::httpError && error->statusCode() == status; }
  // No reply came in time (the transfer time-out or the call's deadline).
  bool isTimeout() const;
  // Whether the request may have done its work all the same: no answer came,
  // or one that does not read (a refusal is an HTTP status or a readable answer).
  bool leavesOutcomeUnknown() const {
    return source == Source::transport || source == Source::decoding || source == Source::outcomeUnknown;
  }
  // The text a screen shows or a log line carries.
  QString localizedDescription() const;
};

// A value or the failure that prevented it.
template <typename T>
class RollResult {
 public:
  RollResult(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  RollResult(RollFailure failure) : m_v(std::in_place_index<1>, std::move(failure)) {}
  RollResult(RollSyncError error) : m_v(std::in_place_index<1>, RollFailure(std::move(error))) {}
  bool ok() const { return m_v.index() == 0; }
  const T& value() const { return std::get<0>(m_v); }
  T& value() { return std::get<0>(m_v); }
  const RollFailure& failure() const { return std::get<1>(m_v); }

 private:
  std::variant<T, RollFailure> m_v;
};

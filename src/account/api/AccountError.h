#pragma once
#include <QString>
#include <optional>
#include <variant>

// The errors of the account clients. The service's own kinds carry the
// user-facing texts of `SMSError` and `UserProfileError`; `transport` and
// `parse` are the platform's failures, passed through with its description.
struct AccountError {
  enum class Kind {
    httpError,        // status
    apiError,         // message
    networkError,     // message
    invalidURL,
    invalidResponse,
    unauthorized,
    notLoggedIn,
    transport,        // message: the network layer's description
    parse,            // message: the JSON parser's description
  };
  Kind kind = Kind::invalidResponse;
  int status = 0;
  QString message;

  static AccountError http(int status) { return {Kind::httpError, status, {}}; }
  static AccountError api(const QString& m) { return {Kind::apiError, 0, m}; }
  static AccountError of(Kind k) { return {k, 0, {}}; }

  // True for the client's own kinds (an `SMSError` / `UserProfileError`).
  bool isServiceError() const { return kind != Kind::transport && kind != Kind::parse; }
  // The user-facing text.
  QString description() const;
  // The service refused the credentials (400, 401, 403 or its own refusal), as
  // opposed to not answering, limiting the rate or a proxy in the way.
  bool isRefusal() const;
};
using SMSError = AccountError;
using UserProfileError = AccountError;

// A value or the error that prevented it.
template <typename T>
class AccountResult {
 public:
  AccountResult(T value) : m_v(std::move(value)) {}
  AccountResult(AccountError error) : m_v(std::move(error)) {}
  bool ok() const { return m_v.index() == 0; }
  const T& value() const { return std::get<0>(m_v); }
  const AccountError& error() const { return std::get<1>(m_v); }

 private:
  std::variant<T, AccountError> m_v;
};

#include "account/api/AccountError.h"

QString AccountError::description() const {
  switch (kind) {
    case Kind::httpError: return QStringLiteral("HTTP 错误: %1").arg(status);
    case Kind::apiError: return message;
    case Kind::networkError: return QStringLiteral("网络错误: ") + message;
    case Kind::invalidURL: return QStringLiteral("无效的 URL");
    case Kind::invalidResponse: return QStringLiteral("无效的响应");
    case Kind::unauthorized: return QStringLiteral("未授权，请重新登录");
    case Kind::notLoggedIn: return QStringLiteral("未登录");
    case Kind::transport:
    case Kind::parse: return message;
  }
  return message;
}

bool AccountError::isRefusal() const {
  // Only 400/401/403 say the credentials were refused; a rate limit (429), a
  // proxy (407, 408) or a missing endpoint is not a verdict on the session.
  if (kind == Kind::httpError) return status == 400 || status == 401 || status == 403;
  return kind == Kind::apiError || kind == Kind::unauthorized;
}

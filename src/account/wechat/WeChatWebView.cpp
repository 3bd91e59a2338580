#include "account/wechat/WeChatWebView.h"

#include <QUrlQuery>

std::optional<QUrl> WeChatWebView::requestUrl() const {
  const QUrl u(url, QUrl::StrictMode);
  if (!u.isValid() || u.scheme() != QLatin1String("https") || u.host().isEmpty()) return std::nullopt;
  return u;
}

WeChatWebView::Coordinator WeChatWebView::makeCoordinator() const { return Coordinator(*this); }

bool WeChatWebView::Coordinator::decidePolicy(const QUrl& url) const {
  if (url.isEmpty()) return true;
  const QString text = url.toString(QUrl::FullyEncoded);
  if (!text.contains(QLatin1String("code=")) || !text.contains(QLatin1String("state="))) return true;
  if (url.hasQuery()) {
    const QUrlQuery query(url);
    bool hasCode = false, hasState = false;
    QString code, state;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
      if (key == QLatin1String("code") && !hasCode) hasCode = true, code = value;
      if (key == QLatin1String("state") && !hasState) hasState = true, state = value;
    }
    if (hasCode && hasState && parent.onLoginSuccess) parent.onLoginSuccess(code, state);
  }
  return false;
}

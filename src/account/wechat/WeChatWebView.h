#pragma once
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// The WeChat web authorisation page and the capture of its redirect's code
// and state. This platform has no embedded web engine installed, so nothing
// renders the page; the navigation decision is what a host's web view calls
// for each navigation it is about to follow.
class WeChatWebView {
 public:
  using LoginCallback = std::function<void(const QString& code, const QString& state)>;

  WeChatWebView(QString url, LoginCallback onLoginSuccess)
      : url(std::move(url)), onLoginSuccess(std::move(onLoginSuccess)) {}

  QString url;
  LoginCallback onLoginSuccess;

  // The page to load: none when `url` is unusable or not https.
  std::optional<QUrl> requestUrl() const;

  class Coordinator;
  Coordinator makeCoordinator() const;
};

// The web view's navigation delegate.
class WeChatWebView::Coordinator {
 public:
  explicit Coordinator(const WeChatWebView& parent) : parent(parent) {}
  // True: follow the navigation. A URL holding "code=" and "state=" is
  // cancelled, and the redirect's items named code and state, when both
  // are there, go to the owner.
  bool decidePolicy(const QUrl& url) const;
  WeChatWebView parent;
};

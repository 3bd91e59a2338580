/*
 * Picks a service address from the environment or the user defaults and passes it through one
 * check, which returns the cleaned root or an empty string.
 */
#include "account/session/ServiceRoot.h"

#include <QHostAddress>
#include <QSet>
#include <QUrl>

#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace ServiceRoot {

QString checked(const QString& text) {
  QString t = text.trimmed();
  while (t.endsWith(QLatin1Char('/'))) t.chop(1);
  if (t.isEmpty()) return {};
  const QUrl url(t, QUrl::StrictMode);
  const bool loopback = url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
  const bool schemeOk = url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && loopback);
  if (!url.isValid() || !schemeOk || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
      url.hasFragment() || !url.userInfo().isEmpty()) {
    static QSet<QString> reported;
    if (!reported.contains(t)) {
      reported.insert(t);
      Log::line(QStringLiteral("⚠️ [ServiceRoot] 服务地址不可用（需要 https://主机，或本机的 http://）: ") + t);
    }
    return {};
  }
  return t;
}

QString resolve(const QString& key, const char* envVar) {
  const QString env = qEnvironmentVariable(envVar);
  // A variable that is set but fails the check gives an empty root; the user default is not tried
  // instead.
  if (!env.trimmed().isEmpty()) return checked(env);
  return checked(UserDefaults::standard().string(key));
}

QString account() { return resolve(QStringLiteral("QEL_AccountServiceURL"), "QEL_ACCOUNT_SERVICE_URL"); }

}  // namespace ServiceRoot

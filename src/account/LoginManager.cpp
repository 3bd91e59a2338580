/*
 * Keeps the process's sign-in in published fields and mirrors it to the user defaults and the
 * token store. At launch the stored record is read, its tokens are fetched, and start-up rules
 * then keep, refresh or end the session. A new sign-in or a sign-out bumps a counter that makes a
 * token answer still on its way drop itself. Refreshes go through one gate: the first caller sends
 * the request, later ones queue until it has finished. The request-side helpers build on that gate
 * and report whether the user is still signed in.
 */
#include "account/LoginManager.h"

#include <QJsonDocument>

#include "account/api/SMSService.h"
#include "account/session/AccountClock.h"
#include "account/session/AccountDates.h"
#include "account/session/ExpiryText.h"
#include "account/session/TokenStore.h"
#include "account/session/TokenText.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"

namespace {
// These names are the stored keys themselves. Changing one makes an existing sign-in unreadable
// and leaves its old value behind at sign-out, because removal goes through the same constants.
const QString kIsLoggedInKey = QStringLiteral("isLoggedIn");
const QString kLoginTimeKey = QStringLiteral("loginTime");
const QString kUserInfoKey = QStringLiteral("userInfo");
const QString kAuthTokenKey = QStringLiteral("authToken");
const QString kRefreshTokenKey = QStringLiteral("refreshToken");
// "authToken" and "refreshToken" are no longer written; they are removed
// with the rest so that a token stored in the clear by an older version goes.
const QStringList kStoredKeys = {kIsLoggedInKey, kLoginTimeKey, kUserInfoKey, kAuthTokenKey, kRefreshTokenKey};

// A missing key, a JSON null and a value of another type all give no value, so "email": 5 reads as
// absent. An empty string counts as present and stays empty.
std::optional<QString> optText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Leaves the key out when there is no value, which optText reads back as absent; an empty string
// is written and survives the round trip.
void put(QJsonObject& o, const char* key, const std::optional<QString>& v) {
  if (v) o.insert(QLatin1String(key), *v);
}

// Rounds to one decimal for log lines only: 1.96 days prints as "2.0" although the rules compare
// the unrounded value and still treat it as under two days.
QString dayText(double d) { return QString::number(d, 'f', 1); }
}  // namespace

// Returns none unless both id and nickname are strings, and loadUserInfo then acts as if nothing
// were stored. Tokens are still read here because a stored record may contain them; loadUserInfo
// moves such tokens out.
std::optional<LoginManager::UserInfo> LoginManager::UserInfo::fromJson(const QJsonObject& obj) {
  const QJsonValue id = obj.value(QStringLiteral("id"));
  const QJsonValue nickname = obj.value(QStringLiteral("nickname"));
  if (!id.isString() || !nickname.isString()) return std::nullopt;
  UserInfo info;
  info.id = id.toString();
  info.nickname = nickname.toString();
  info.avatar = optText(obj, "avatar");
  info.email = optText(obj, "email");
  info.account = optText(obj, "account");
  info.authToken = optText(obj, "auth_token");
  info.refreshToken = optText(obj, "refresh_token");
  info.tokenExpiresAt = optText(obj, "token_expires_at");
  info.deviceType = optText(obj, "device_type");
  info.boundPhone = optText(obj, "bound_phone");
  info.accountStatus = optText(obj, "account_status");
  info.createdAt = optText(obj, "created_at");
  info.lastLoggedInAt = optText(obj, "last_logged_in_at");
  // A value that is not a boolean leaves the field unset, which toJson keeps distinct from false
  // by omitting the key.
  if (obj.value(QStringLiteral("is_new_user")).isBool()) info.isNewUser = obj.value(QStringLiteral("is_new_user")).toBool();
  return info;
}

// Avatar and email are not filled from the reply, so they stay unset in a record made here.
LoginManager::UserInfo LoginManager::UserInfo::fromLogin(const LoginResponse& r) {
  UserInfo info;
  info.id = r.user.id;
  info.nickname = r.user.name;
  info.account = r.user.account;
  info.authToken = r.authToken;
  info.refreshToken = r.refreshToken;
  info.tokenExpiresAt = r.tokenExpiresAt;
  info.deviceType = r.deviceType;
  info.boundPhone = r.user.boundPhone;
  info.accountStatus = r.user.accountStatus;
  info.createdAt = r.user.createdAt;
  info.lastLoggedInAt = r.user.lastLoggedInAt;
  info.isNewUser = r.isNewUser;
  return info;
}

// Id and nickname are written even when empty, since fromJson rejects a record that lacks either.
QJsonObject LoginManager::UserInfo::toJson(bool withTokens) const {
  QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("nickname"), nickname}};
  put(o, "avatar", avatar);
  put(o, "email", email);
  put(o, "account", account);
  if (withTokens) {
    put(o, "auth_token", authToken);
    put(o, "refresh_token", refreshToken);
  }
  put(o, "token_expires_at", tokenExpiresAt);
  put(o, "device_type", deviceType);
  put(o, "bound_phone", boundPhone);
  put(o, "account_status", accountStatus);
  put(o, "created_at", createdAt);
  put(o, "last_logged_in_at", lastLoggedInAt);
  if (isNewUser) o.insert(QStringLiteral("is_new_user"), *isNewUser);
  return o;
}

// The instance is never deleted, so its destructor does not run at process exit. The constructor
// already runs the launch check, so code reached synchronously from it must use this object and
// not shared(): re-entering the initialisation of a local static is undefined behaviour.
LoginManager& LoginManager::shared() {
  static LoginManager* instance = new LoginManager();
  return *instance;
}

LoginManager::LoginManager() { checkLoginStatusOnLaunch(); }

// Looked up on each use, so a service handed in later takes effect with the next refresh. The
// pointer is not owned and must stay valid while it is set.
SMSService& LoginManager::sms() { return m_sms ? *m_sms : SMSService::shared(); }

void LoginManager::checkLoginStatusOnLaunch() {
  Log::line(QStringLiteral("🔍 [LoginManager] 启动时检测登录状态..."));
  // Outdates the token answer of an earlier check, so that two checks cannot both publish a
  // record.
  ++m_restore;
  auto& defaults = UserDefaults::standard();
  // A stored record waits for its tokens: the window says so from the start.
  if (!defaults.data(kUserInfoKey).isEmpty()) restoring = true;
  // Published before the tokens are known; loadUserInfo takes it back through logout if neither
  // token turns up.
  isLoggedIn = defaults.boolValue(kIsLoggedInKey);
  const QVariant time = defaults.object(kLoginTimeKey);
  // A stored value of any other type leaves loginTime as it was instead of turning into an invalid
  // date.
  if (time.typeId() == QMetaType::QDateTime) loginTime = time.toDateTime();
  loadUserInfo([this] {
    applyStartupRules();
    // Comes after the rules, so observers do not see the wait end before a session the rules
    // reject is gone. A logout inside the rules has already cleared the flag.
    if (restoring) restoring = false;
  });
}

// The bump makes a pending loadUserInfo answer return without running its continuation. That
// continuation is what normally clears `restoring`, so it has to be cleared here.
void LoginManager::stopRestoring() {
  ++m_restore;
  if (restoring) restoring = false;
}

// Picks one of two tests: the token's expiry if the record has an expiry text, otherwise the age
// of the sign-in. An expiry text that cannot be parsed triggers neither. Expects loadUserInfo to
// have published its result.
void LoginManager::applyStartupRules() {
  const QDateTime now = AccountClock::now();
  const auto& info = userInfo.get();
  if (info && info->tokenExpiresAt) {
    if (const auto expiry = ExpiryText::parse(*info->tokenExpiresAt)) {
      if (now > *expiry) {
        Log::line(QStringLiteral("⚠️ [LoginManager] Token 已过期，尝试使用 Refresh Token 刷新..."));
        if (info->hasRefreshToken()) {
          refreshToken();
        } else {
          Log::line(QStringLiteral("❌ [LoginManager] Token已过期且没有Refresh Token，执行登出"));
          logout();
        }
        // The outcome is now up to the refresh or the sign-out, so the status report below is
        // skipped.
        return;
      }
      // Fractional days keep the limit exact: 129600 seconds left is 1.5 and starts a refresh,
      // while 172800 is 2.0 and counts as valid.
      const double d = double(now.secsTo(*expiry)) / 86400.0;
      if (d > 0 && d < 2 && info->hasRefreshToken()) {
        Log::line(QStringLiteral("⏰ [LoginManager] Token剩余时间少于2天（%1天），自动刷新以延长有效期...").arg(dayText(d)));
        refreshToken();
      } else if (d > 0 && d < 2) {
        Log::line(QStringLiteral("⚠️ [LoginManager] Token剩余时间少于2天（%1天），但缺少Refresh Token，无法自动刷新").arg(dayText(d)));
        Log::line(QStringLiteral("   💡 建议: 重新登录以获取包含Refresh Token的新Token"));
      } else {
        Log::line(QStringLiteral("✅ [LoginManager] Token 有效，登录状态正常（剩余%1天）").arg(dayText(d)));
      }
    }
  } else if (const auto& t = loginTime.get()) {
    // 604800 seconds is seven days: a sign-in from Monday 10:00 still passes at 10:00 the next
    // Monday and is ended one second later.
    if (now > t->addSecs(604800)) {
      Log::line(QStringLiteral("⚠️ [LoginManager] 登录已过期（超过7天），执行登出"));
      logout();
    } else {
      Log::line(QStringLiteral("✅ [LoginManager] 登录状态正常（基于登录时间）"));
    }
  }

  // Read again because the rules above may have signed the user out.
  if (!isLoggedIn) {
    Log::line(QStringLiteral("ℹ️ [LoginManager] 用户未登录"));
    return;
  }
  if (!userInfo.get()) {
    Log::line(QStringLiteral("⚠️ [LoginManager] 登录状态为 true，但用户信息为空"));
    return;
  }
  Log::line(QStringLiteral("📋 [LoginManager] 用户已登录: %1 (ID: %2)").arg(userInfo.get()->nickname, userInfo.get()->id));
  if (userInfo.get()->account) Log::line(QStringLiteral("   - 账号: ") + *userInfo.get()->account);
  logTokenReport();
}

// Dereferences userInfo unchecked, so the caller must have made sure that a record exists. Tokens
// are passed through TokenText::summary before they reach the log.
void LoginManager::logTokenReport() {
  const UserInfo& info = *userInfo.get();
  const auto fmt = [](const QDateTime& t) { return ExpiryText::format(t); };
  Log::line(QStringLiteral("🔑 [LoginManager] ========== 当前保存的Token信息 =========="));
  Log::line(QStringLiteral("   🔵 authToken: ") + TokenText::summary(info.authToken));
  Log::line(QStringLiteral("   🟡 refreshToken: ") + TokenText::summary(info.refreshToken));
  Log::line(QStringLiteral("   ⏰ tokenExpiresAt: ") + info.tokenExpiresAt.value_or(QStringLiteral("❌ 为空")));
  const auto expiry = info.tokenExpiresAt ? ExpiryText::parse(*info.tokenExpiresAt) : std::nullopt;
  // An empty expiry text gets no parse warning; only text that is there and fails to parse does.
  if (info.tokenExpiresAt && !info.tokenExpiresAt->isEmpty() && !expiry)
    Log::line(QStringLiteral("   ⚠️ 无法解析tokenExpiresAt格式: ") + *info.tokenExpiresAt);
  if (expiry && loginTime.get()) {
    const QDateTime now = AccountClock::now();
    // Measured from the sign-in, not from the last refresh: refreshToken replaces the expiry but
    // leaves loginTime alone, so the span grows with each successful refresh that moves the expiry
    // later.
    const qint64 L = loginTime.get()->secsTo(*expiry);
    const qint64 R = now.secsTo(*expiry);
    // Whole days, rounded down: 612000 seconds gives 7 days and, from the remainder of 7200, 2
    // hours. A span one second short of seven days gives 6.
    const qint64 D = L / 86400;
    Log::line(QStringLiteral("   📅 当前时间: ") + fmt(now));
    Log::line(QStringLiteral("   📅 过期时间: ") + fmt(*expiry));
    Log::line(QStringLiteral("   📊 Token总有效期: %1天 %2小时 (%3秒)").arg(D).arg((L % 86400) / 3600).arg(L));
    if (D < 1) {
      Log::line(QStringLiteral("   ⚠️ ⚠️ ⚠️ 关键发现: Token有效期少于1天（可能是旧Token或服务器配置问题）"));
    } else if (D == 1) {
      Log::line(QStringLiteral("   ⚠️ ⚠️ 警告: Token有效期只有1天（24小时），可能是旧Token"));
      Log::line(QStringLiteral("   💡 建议: 重新登录以获取新的Token（如果服务器已更新为7天有效期）"));
    } else if (D <= 6) {
      Log::line(QStringLiteral("   ⚠️ 注意: Token有效期少于7天（%1天）").arg(D));
    } else if (D == 7) {
      Log::line(QStringLiteral("   ✅ Token有效期正常: 7天"));
    } else {
      Log::line(QStringLiteral("   ℹ️ Token有效期: %1天").arg(D));
    }
    if (R > 0) {
      // Each unit is taken from the remainder of the larger one: 90061 seconds prints as 1 day, 1
      // hour, 1 minute.
      Log::line(QStringLiteral("   ⏳ 剩余有效时间: %1天 %2小时 %3分钟 (%4秒)")
                    .arg(R / 86400).arg((R % 86400) / 3600).arg((R % 3600) / 60).arg(R));
      if (R < 3600) Log::line(QStringLiteral("   ⚠️ 警告: Token将在1小时内过期！"));
      else if (R < 86400) Log::line(QStringLiteral("   ⚠️ 警告: Token将在24小时内过期！"));
    } else {
      Log::line(QStringLiteral("   ❌ Token已过期（%1秒前过期）").arg(-R));
    }
  }
  Log::line(info.hasRefreshToken() ? QStringLiteral("   ✅ 已保存的refreshToken: ") + TokenText::summary(info.refreshToken)
                          : QStringLiteral("   ❌ 已保存的refreshToken: 不存在或为空"));
  if (!info.hasRefreshToken()) Log::line(QStringLiteral("   ⚠️ ⚠️ ⚠️ 警告: refreshToken为空，无法实现自动刷新功能"));
  if (const auto& t = loginTime.get()) {
    Log::line(QStringLiteral("   📝 登录时间: ") + fmt(*t));
    Log::line(QStringLiteral("   💡 tokenExpiresAt来源: 服务器返回（从登录响应中获取）"));
  }
  Log::line(QStringLiteral("🔑 [LoginManager] ========================================"));
}

void LoginManager::saveLogin(const UserInfo& n) {
  // Must come before the new state is stored, or a late answer from the token store could publish
  // the old record over this sign-in.
  stopRestoring();
  // Compared before userInfo is overwritten. While a stored sign-in is still being restored
  // userInfo may be empty; that counts as no switch, and the writes below replace the stored
  // record.
  const bool switched = userInfo.get() && userInfo.get()->id != n.id;
  if (switched) {
    Log::line(QStringLiteral("🔄 [LoginManager] 检测到用户切换:"));
    Log::line(QStringLiteral("   - 旧用户: %1 (ID: %2)").arg(userInfo.get()->nickname, userInfo.get()->id));
    Log::line(QStringLiteral("   - 新用户: %1 (ID: %2)").arg(n.nickname, n.id));
    Log::line(QStringLiteral("   - 正在清理旧用户数据以避免冲突..."));
    clearOldUserData();
  }
  auto& defaults = UserDefaults::standard();
  const QDateTime now = AccountClock::now();
  isLoggedIn = true;
  loginTime = now;
  defaults.set(kIsLoggedInKey, true);
  defaults.set(kLoginTimeKey, now);
  userInfo = n;
  saveUserInfo(n);
  Log::line(QStringLiteral("🔑 [LoginManager] 保存的Token信息:"));
  Log::line(QStringLiteral("   - authToken: ") + TokenText::summary(n.authToken));
  Log::line(QStringLiteral("   - refreshToken: ") + TokenText::summary(n.refreshToken));
  Log::line(QStringLiteral("   - tokenExpiresAt: ") + n.tokenExpiresAt.value_or(QStringLiteral("❌ 为空")));
  Log::line(n.hasRefreshToken() ? QStringLiteral("   - ✅ refreshToken已安全保存")
                                 : QStringLiteral("   - ⚠️ refreshToken为空，未保存"));
  if (switched)
    Log::line(QStringLiteral("✅ [LoginManager] 用户切换完成，新用户数据已保存"));
  else
    Log::line(QStringLiteral("✅ [LoginManager] 登录状态已保存: %1 (ID: %2)").arg(n.nickname, n.id));
}

// Leaves userInfo in place, unlike logout: saveLogin assigns the new record right afterwards.
void LoginManager::clearOldUserData() {
  stopRestoring();
  for (const QString& key : kStoredKeys) UserDefaults::standard().remove(key);
  TokenStore::shared().clear();
  isLoggedIn = false;
  loginTime = std::nullopt;
  Log::line(QStringLiteral("🧹 [LoginManager] 旧用户数据已清理"));
}

// Does not cancel a refresh under way. Its reply finds no matching user, is not saved, and still
// releases the callers that wait for it.
void LoginManager::logout() {
  stopRestoring();
  isLoggedIn = false;
  loginTime = std::nullopt;
  userInfo = std::nullopt;
  for (const QString& key : kStoredKeys) UserDefaults::standard().remove(key);
  TokenStore::shared().clear();
}

// The user id is stored with the tokens so that loadUserInfo can tell whose they are. With neither
// token the store is cleared, so an earlier pair cannot outlive the record it belonged to.
void LoginManager::storeTokens(const UserInfo& info) {
  if (info.authToken || info.refreshToken)
    TokenStore::shared().save({info.id, info.authToken, info.refreshToken});
  else
    TokenStore::shared().clear();
}

// Splits the record: the defaults get it without tokens, the token store gets the tokens. It does
// not publish userInfo; callers assign that themselves.
void LoginManager::saveUserInfo(const UserInfo& info) {
  UserDefaults::standard().set(kUserInfoKey, QJsonDocument(info.toJson(false)).toJson(QJsonDocument::Compact));
  storeTokens(info);
}

void LoginManager::loadUserInfo(std::function<void()> then) {
  auto& defaults = UserDefaults::standard();
  const QByteArray data = defaults.data(kUserInfoKey);
  const QJsonDocument doc = QJsonDocument::fromJson(data);
  auto info = doc.isObject() ? UserInfo::fromJson(doc.object()) : std::nullopt;
  // No usable record is not an error: the continuation still runs, so the rules can judge the
  // sign-in by its time and the wait ends.
  if (!info) return then();

  // An older version kept the tokens in the clear in the defaults: they move
  // to the keyring and leave the defaults.
  const QString legacyAuth = defaults.string(kAuthTokenKey);
  const QString legacyRefresh = defaults.string(kRefreshTokenKey);
  if (info->authToken || info->refreshToken || !legacyAuth.isNull() || !legacyRefresh.isNull()) {
    // A token inside the record wins over one under the separate key.
    if (!info->authToken && !legacyAuth.isNull()) info->authToken = legacyAuth;
    if (!info->refreshToken && !legacyRefresh.isEmpty()) info->refreshToken = legacyRefresh;
    defaults.remove(kAuthTokenKey);
    defaults.remove(kRefreshTokenKey);
    // Rewrites the record without its tokens as well, which clears copies that were inside the
    // JSON.
    saveUserInfo(*info);
    Log::line(QStringLiteral("🔐 [LoginManager] 旧版明文令牌已移入钥匙串"));
    userInfo = *info;
    return then();
  }
  // The counter is captured by value, so the answer can tell whether a sign-in, sign-out or new
  // check came in between. If so, `then` is not called at all.
  TokenStore::shared().load([this, restore = m_restore, info = *info, then = std::move(then)](
                                const std::optional<TokenStore::Tokens>& stored) mutable {
    if (restore != m_restore) return;  // signed in or out meanwhile
    // Tokens saved for another user id are ignored, so they cannot be attached to this record.
    if (stored && stored->userId == info.id) {
      info.authToken = stored->authToken;
      info.refreshToken = stored->refreshToken;
    }
    if (isLoggedIn && !info.authToken && !info.refreshToken) {
      // The sign-in was kept without its tokens (their file or keyring
      // refused them): every request would be refused, so the window says
      // signed out rather than signed in beside "未登录或 Token 已过期".
      Log::line(QStringLiteral("⚠️ [LoginManager] 已保存的登录没有可用的令牌，需要重新登录"));
      logout();
      const QString unread = TokenStore::shared().readFailure();
      PendingNotices::shared().post(
          {QStringLiteral("signInNotKept"), QStringLiteral("需要重新登录"),
           unread.isEmpty() ? QStringLiteral("上次的登录令牌没有保存下来（或无法读取），请重新登录。")
                            : QStringLiteral("上次的登录令牌无法读取：%1。\n请重新登录。").arg(unread),
           /*holdsKeys=*/true});
      // Still runs after the sign-out: the rules then find nobody signed in and only log that.
      return then();
    }
    userInfo = info;
    then();
  });
}

QString LoginManager::loginStatusText() const {
  if (!isLoggedIn) return QStringLiteral("未登录");
  if (const auto& t = loginTime.get()) return QStringLiteral("登录时间: ") + AccountDates::display(*t);
  return QStringLiteral("已登录");
}

void LoginManager::refreshToken(std::function<void()> done) {
  // Calling an empty std::function throws, so a missing callback becomes one that does nothing.
  if (!done) done = [] {};
  if (m_refreshing) {
    Log::line(QStringLiteral("⏳ [LoginManager] Token正在刷新中，等待完成..."));
    m_waitingTasks.push_back(std::move(done));
    return;
  }
  m_refreshing = true;
  // `done` runs while m_refreshing is still set. A refreshToken call made inside it therefore
  // joins the queue and is answered by finishRefreshing, without sending a second request.
  auto finish = [this, done] {
    done();
    Dispatch::mainAsync([this] { finishRefreshing(); });
  };
  if (!userInfo.get() || !userInfo.get()->hasRefreshToken()) {
    Log::line(QStringLiteral("❌ [LoginManager] 没有 Refresh Token，执行登出"));
    logout();
    return finish();
  }
  // Copied, because userInfo may have changed or be gone by the time the reply arrives.
  const QString usedId = userInfo.get()->id;
  const QString usedRefresh = *userInfo.get()->refreshToken;
  Log::line(QStringLiteral("🔄 [LoginManager] 正在刷新 Token..."));
  sms().refreshToken(usedRefresh, [this, usedId, usedRefresh, finish](AccountResult<RefreshResult> r) {
    // The result belongs to the sign-in that asked for it: a user who signed
    // out, another user, or a refresh token already replaced means it is stale.
    const bool current = userInfo.get() && userInfo.get()->id == usedId && userInfo.get()->refreshToken == usedRefresh;
    if (r.ok()) {
      if (current) {
        UserInfo updated = *userInfo.get();
        updated.authToken = r.value().accessToken;
        updated.refreshToken = r.value().refreshToken;
        updated.tokenExpiresAt = r.value().tokenExpiresAt;
        userInfo = updated;
        // Saved at once, since the reply replaces the refresh token too and a restart would
        // otherwise load the old pair.
        saveUserInfo(updated);
        Log::line(QStringLiteral("✅ [LoginManager] Token 刷新成功"));
      } else if (userInfo.get()) {
        Log::line(QStringLiteral("ℹ️ [LoginManager] 刷新结果已不属于当前登录，未保存"));
      }
    } else {
      Log::line(QStringLiteral("❌ [LoginManager] Token 刷新失败: ") + r.error().description());
      // The tokens stay as they are, so a later call can try again with the same refresh token.
      if (!r.error().isRefusal()) {
        Log::line(QStringLiteral("⚠️ [LoginManager] 账号服务暂时无法访问，保留登录状态"));
      } else if (current) {
        Log::line(QStringLiteral("⚠️ [LoginManager] 执行登出"));
        logout();
      }
    }
    // Reached on every outcome. Without it m_refreshing would stay set and later callers would
    // queue with nothing to release them.
    finish();
  });
}

// The flag is cleared and the queue moved out before the waiters run, because a waiter may call
// refreshToken again. That call can start a new refresh and later ones can queue behind it,
// without touching the vector being walked.
void LoginManager::finishRefreshing() {
  m_refreshing = false;
  auto waiting = std::move(m_waitingTasks);
  m_waitingTasks.clear();
  for (auto& w : waiting) w();
}

void LoginManager::ensureTokenValid(std::function<void(bool)> done) {
  const auto& info = userInfo.get();
  const auto expiry = info && info->tokenExpiresAt ? ExpiryText::parse(*info->tokenExpiresAt) : std::nullopt;
  // Without a readable expiry there is nothing to measure, so the request goes ahead on the
  // sign-in flag alone.
  if (!expiry) return done(isLoggedIn);
  const qint64 s = AccountClock::now().secsTo(*expiry);
  const double d = double(s) / 86400.0;
  const bool withRefresh = info->hasRefreshToken();
  // Reads the flag when the refresh is over: false after a refusal signed the user out, still true
  // after a network failure.
  auto afterRefresh = [this, done] { done(isLoggedIn); };
  if (d > 0 && d < 2) {
    if (withRefresh) {
      Log::line(QStringLiteral("⏰ [LoginManager] ensureTokenValid: Token剩余时间少于2天（%1天），自动刷新...").arg(dayText(d)));
      return refreshToken(afterRefresh);
    }
    // Falls through to the answer below: the token still has time left, so the request can be sent
    // with it.
    Log::line(QStringLiteral("⚠️ [LoginManager] ensureTokenValid: Token剩余时间少于2天，但缺少Refresh Token，跳过自动刷新"));
  } else if (s < 300) {
    if (withRefresh) {
      Log::line(QStringLiteral("⏰ [LoginManager] ensureTokenValid: Token即将过期（%1分钟），紧急刷新...").arg(s / 60));
      return refreshToken(afterRefresh);
    }
    Log::line(QStringLiteral("⚠️ [LoginManager] ensureTokenValid: Token即将过期，但缺少Refresh Token，无法刷新"));
  }
  done(isLoggedIn);
}

// Without a refresh token it answers false and leaves the session as it is; it does not sign out.
void LoginManager::handle401Error(std::function<void(bool)> done) {
  if (!userInfo.get() || !userInfo.get()->hasRefreshToken()) {
    Log::line(QStringLiteral("❌ [LoginManager] handle401Error: 没有 Refresh Token，无法刷新"));
    return done(false);
  }
  Log::line(QStringLiteral("🔄 [LoginManager] handle401Error: 检测到401错误，尝试刷新Token..."));
  refreshToken([this, done] {
    // Evaluated after the refresh, and requires a non-empty access token besides the sign-in. It
    // does not tell whether the token changed: after a network failure the old one is kept and the
    // answer can still be true.
    done(isLoggedIn && userInfo.get() && userInfo.get()->authToken && !userInfo.get()->authToken->isEmpty());
  });
}

// The session manager against the local account service: start-up rules,
// refresh serialisation, what signs the user out and what does not, and
// where the tokens may and may not appear.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <ctime>

#include "AccountFixture.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/api/AccountHttp.h"
#include "account/session/AccountClock.h"
#include "account/session/TokenStore.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"

using TestSupport::LogCapture;
using TestSupport::waitUntil;

namespace {

// Runs the process-wide login manager through sign-in, launch check, refresh and sign-out, and
// compares what it holds in memory with what the defaults, the token store and the log contain
// afterwards. The manager, defaults, token store and local service outlive a single test, so the
// fixture resets them on both sides of it. A usual test signs in, alters the stored record or
// scripts the next refresh reply, then calls the manager and waits for its callback or flags.
// Tests that depend on days left pin the zone and the clock for their scope.
class ShanghaiTime {
 public:
  // The old zone is saved in the initialiser, before the body overwrites the variable.
  ShanghaiTime() : m_old(qgetenv("TZ")) {
    qputenv("TZ", "Asia/Shanghai");
    // The C library keeps the zone it last read, so a changed TZ counts for local time only after
    // this call.
    tzset();
    // The parsed time names no zone and is therefore local: noon in Shanghai, as long as TZ is set
    // first.
    AccountClock::setForTesting([] { return QDateTime::fromString("2025-03-08 12:00:00", "yyyy-MM-dd HH:mm:ss"); });
  }
  ~ShanghaiTime() {
    AccountClock::setForTesting({});
    // qgetenv gives an empty array both for an unset and for an empty variable, so either one ends
    // up unset.
    if (m_old.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", m_old);
    tzset();
  }

 private:
  QByteArray m_old;
};

// Rewrites the stored record (as a previous run would have left it).
void storeRecord(const std::function<void(QJsonObject&)>& edit) {
  // A read, edit and write back of the whole object: keys the edit leaves alone survive. If the
  // entry is missing or is not JSON, the edit starts from an empty object.
  auto& d = UserDefaults::standard();
  QJsonObject o = QJsonDocument::fromJson(d.data("userInfo")).object();
  edit(o);
  d.set("userInfo", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Counts what the local service has recorded since its requests were last cleared, so clear them
// after the sign-in and before the step under test.
size_t refreshCalls() { return AccountFixture::requestsTo("/api/user/refresh").size(); }

class Session : public ::testing::Test {
 protected:
  void SetUp() override { AccountFixture::reset(); }
  void TearDown() override { AccountFixture::reset(); }
  LoginManager& lm = LoginManager::shared();
};

}  // namespace

TEST_F(Session, UserInfoCodingNeedsIdAndNicknameAndLeavesAbsentKeysOut) {
  // The first object lacks the nickname. In the second the id is a number, which is refused rather
  // than turned into a string.
  EXPECT_FALSE(LoginManager::UserInfo::fromJson(QJsonObject{{"id", "1"}}));
  EXPECT_FALSE(LoginManager::UserInfo::fromJson(QJsonObject{{"id", 1}, {"nickname", "x"}}));
  const auto info = LoginManager::UserInfo::fromJson(
      QJsonObject{{"id", "7"}, {"nickname", "n"}, {"bound_phone", QJsonValue()}, {"is_new_user", true}, {"other", 1}});
  ASSERT_TRUE(info);
  // A JSON null reads as an absent value, and writing the object back below leaves the key out
  // instead of writing null. The unknown key "other" is dropped on the way.
  EXPECT_FALSE(info->boundPhone);
  EXPECT_EQ(info->isNewUser, true);
  EXPECT_EQ(info->toJson(), (QJsonObject{{"id", "7"}, {"nickname", "n"}, {"is_new_user", true}}));
}

TEST_F(Session, StartupRulesAtShanghaiNoon) {
  ShanghaiTime tz;
  // Days left run from the pinned noon: midnight is 12 hours off, so 0.5 days, under the limit of
  // two, and a refresh token is used. An expiry equal to now counts as 0.0 days left, not as
  // expired, and starts no refresh. The seven-day rule on the sign-in time applies only when the
  // record has no expiry: the row with an unreadable expiry stays signed in after 30 days.
  struct Case {
    const char* expiry;       // nullptr: no expiry in the record
    bool withRefresh;
    int signedInDaysAgo;
    size_t refreshes;
    bool signedIn;
    const char* line;         // must be logged
  } cases[] = {
      {"2025-03-09 00:00:00", true, 1, 1, true, "⏰ [LoginManager] Token剩余时间少于2天（0.5天），自动刷新以延长有效期..."},
      {"2025-03-11 12:00:00", true, 1, 0, true, "✅ [LoginManager] Token 有效，登录状态正常（剩余3.0天）"},
      {"2025-03-08 12:00:00", true, 1, 0, true, "✅ [LoginManager] Token 有效，登录状态正常（剩余0.0天）"},
      {"2025-03-09 00:00:00", false, 1, 0, true, "   💡 建议: 重新登录以获取包含Refresh Token的新Token"},
      {"2025-03-01 00:00:00", false, 1, 0, false, "❌ [LoginManager] Token已过期且没有Refresh Token，执行登出"},
      {"2025-03-01 00:00:00", true, 1, 1, true, "⚠️ [LoginManager] Token 已过期，尝试使用 Refresh Token 刷新..."},
      {"2025-03-09T00:00:00+08:00", true, 30, 0, true, "   ⚠️ 无法解析tokenExpiresAt格式: 2025-03-09T00:00:00+08:00"},
      {"2025-03-09T00:00:00.000+08:00", true, 1, 1, true, "⏰ [LoginManager] Token剩余时间少于2天（0.5天），自动刷新以延长有效期..."},
      {nullptr, true, 8, 0, false, "⚠️ [LoginManager] 登录已过期（超过7天），执行登出"},
      {nullptr, true, 6, 0, true, "✅ [LoginManager] 登录状态正常（基于登录时间）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expiry ? c.expiry : "no expiry") + " refresh=" + std::to_string(c.withRefresh) +
                 " days=" + std::to_string(c.signedInDaysAgo));
    // Rows must not inherit from each other: one may have signed the user out, another may have
    // replaced the tokens.
    AccountFixture::reset();
    ASSERT_FALSE(AccountFixture::signIn().isEmpty());
    // A real sign-in comes first, so that the token store and the record belong to the same user;
    // only then is the expiry altered.
    storeRecord([&](QJsonObject& o) {
      if (c.expiry) o["token_expires_at"] = c.expiry;
      else o.remove("token_expires_at");
    });
    // The tokens live in the token store and not in the stored record, so the refresh token has to
    // be taken away there.
    if (!c.withRefresh) {
      auto t = *AccountFixture::storedTokens();
      t.refreshToken.reset();
      TokenStore::shared().save(t);
    }
    // Counted back from the pinned clock, since the manager's seven days are measured against the
    // same one. This must follow the sign-in, which sets a time of its own.
    UserDefaults::standard().set("loginTime", AccountClock::now().addDays(-c.signedInDaysAgo));
    AccountFixture::server().clearRequests();
    LogCapture log;
    lm.checkLoginStatusOnLaunch();
    // Restoring and refreshing are separate phases, and a launch may go from the first into the
    // second, so both have to be over before anything is counted.
    ASSERT_TRUE(waitUntil([&] { return !lm.restoring && !lm.isRefreshing(); }, 60000));
    TestSupport::spin(20);
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join("\n").toStdString();
    EXPECT_EQ(refreshCalls(), c.refreshes);
    EXPECT_EQ(bool(lm.isLoggedIn), c.signedIn);
  }
}

TEST_F(Session, ConcurrentCallersShareOneRefresh) {
  ShanghaiTime tz;
  AccountFixture::signIn();
  // A copy: the edit below reaches the manager only when it is assigned back.
  auto info = *lm.userInfo.get();
  const QString oldAccess = *info.authToken;
  // Noon to noon is 1.0 day, below the two-day limit, so each of the three calls finds a token
  // that is due for a refresh.
  info.tokenExpiresAt = "2025-03-09 12:00:00";  // one day left
  lm.userInfo = info;
  AccountFixture::server().clearRequests();
  // Status 0 with an empty body leaves the service's own answer in place and only holds it back
  // for 200 ms; the new access token checked at the end comes from it.
  AccountFixture::server().script({"POST", "/api/user/refresh", 0, "", 200, 1});  // slow enough to overlap
  LogCapture log;
  int answered = 0;
  // A success adds 1 and a failure 100, so 3 can only mean three successes. Two successes and one
  // failure give 102, which ends the wait but fails the comparison after it.
  for (int i = 0; i < 3; ++i) lm.ensureTokenValid([&](bool ok) { answered += ok ? 1 : 100; });
  ASSERT_TRUE(waitUntil([&] { return answered >= 3; }));
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(refreshCalls(), 1u);
  // The first caller starts the refresh; the second and third find it running and wait for its
  // result.
  EXPECT_EQ(log.count("⏳ [LoginManager] Token正在刷新中，等待完成..."), 2);
  EXPECT_NE(*lm.userInfo.get()->authToken, oldAccess);
}

// One character over the limit, inside a reply that is otherwise a success, so that the length
// alone is what gets it rejected.
TEST_F(Session, OnlyARefusalSignsOut) {
  const std::string overlong =
      R"({"success":true,"data":{"access_token":")" + std::string(AccountHttp::kMaxTokenLength + 1, 'a') +
      R"(","refresh_token":"r"}})";
  // The verdict depends on status and body together. The same "success": false keeps the session
  // with status 429 and ends it with 200, 400, 401 or 403. Replies that say nothing about the
  // token, such as 404, 407, 408 and 500, leave the user signed in.
  struct Case {
    const char* what;
    localservice::Fault fault;
    bool signedIn;
    int deadlineMs = 20000;  // generous where something else must end the call
  } cases[] = {
      {"server error", {"POST", "/api/user/refresh", 500, "<html>oops</html>", 0, 1}, true},
      {"time-out", {"POST", "/api/user/refresh", 0, "", 1500, 1}, true},
      {"rate limit", {"POST", "/api/user/refresh", 429, R"({"success":false,"message":"slow down"})", 0, 1}, true},
      {"proxy wants a sign-in", {"POST", "/api/user/refresh", 407, "<html>proxy</html>", 0, 1}, true},
      {"proxy time-out", {"POST", "/api/user/refresh", 408, "", 0, 1}, true},
      {"no such endpoint", {"POST", "/api/user/refresh", 404, "", 0, 1}, true},
      {"endless reply", {"POST", "/api/user/refresh", 200, R"({"success":true})", 0, 1, 0, true}, true},
      {"a byte now and then", {"POST", "/api/user/refresh", 200, "{", 0, 1, 100, true}, true, 600},
      // Not a verdict on the session: the reply is bad, and its tokens are not taken.
      {"overlong token", {"POST", "/api/user/refresh", 200, overlong, 0, 1}, true},
      {"bad request", {"POST", "/api/user/refresh", 400, R"({"success":false})", 0, 1}, false},
      {"forbidden", {"POST", "/api/user/refresh", 403, R"({"success":false})", 0, 1}, false},
      {"unknown token", {"POST", "/api/user/refresh", 401, R"({"success":false})", 0, 1}, false},
      {"refused", {"POST", "/api/user/refresh", 200, R"({"success":false,"message":"no"})", 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountFixture::reset();
    AccountFixture::signIn();
    // Copied before the refresh, to show afterwards that a failed one left both tokens as they
    // were.
    const auto before = *lm.userInfo.get();
    // Short only for the silent server: beside busy processes a prompt
    // answer may take longer than that.
    AccountHttp::setTransferTimeoutMs(c.fault.delayMs > 0 ? 300 : 60000);
    // The row that sends a byte now and then keeps the 60000 ms transfer limit, so its 600 ms
    // deadline for the whole call is what ends it.
    AccountHttp::setCallDeadlineMs(c.deadlineMs);
    AccountFixture::server().script(c.fault);
    bool done = false;
    // The callback carries no result and runs after failures too, so the outcome is read from the
    // manager's state.
    lm.refreshToken([&] { done = true; });
    // Longer than the default deadline of 20000 ms, so a call that only the deadline ends still
    // reports within the wait.
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    // The flag in memory, the flag in the defaults and the user record have to agree; if they
    // differed, the next launch would decide otherwise than this run.
    EXPECT_EQ(bool(lm.isLoggedIn), c.signedIn);
    EXPECT_EQ(UserDefaults::standard().boolValue("isLoggedIn"), c.signedIn);
    EXPECT_EQ(lm.userInfo.get().has_value(), c.signedIn);
    // The second condition keeps a failed expectation above from turning into a read of an empty
    // optional.
    if (c.signedIn && lm.userInfo.get()) {
      EXPECT_EQ(lm.userInfo.get()->authToken, before.authToken);
      EXPECT_EQ(lm.userInfo.get()->refreshToken, before.refreshToken);
    }
  }
}

TEST_F(Session, LateRefreshNeverWritesIntoAnotherUsersRecord) {
  AccountFixture::signIn("13800000001");
  // The real answer arrives 400 ms late and carries valid tokens for A, which is what makes it
  // dangerous to B's record.
  AccountFixture::server().script({"POST", "/api/user/refresh", 0, "", 400, 1});
  bool done = false;
  lm.refreshToken([&] { done = true; });
  // User B signs in while A's refresh is on its way.
  AccountFixture::signIn("13900000002");
  const auto b = *lm.userInfo.get();
  // The callback runs even though its user has been replaced, so a caller waiting on it is not
  // left hanging.
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(lm.userInfo.get()->id, b.id);
  EXPECT_EQ(lm.userInfo.get()->authToken, b.authToken);
  EXPECT_EQ(lm.userInfo.get()->refreshToken, b.refreshToken);
  // Memory alone proves too little: tokens written to the store under the wrong user would show
  // only at the next launch.
  const auto stored = AccountFixture::storedTokens();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->userId, b.id);
  EXPECT_EQ(stored->refreshToken, b.refreshToken);
}

TEST_F(Session, RefreshAfterSignOutStoresNothing) {
  AccountFixture::signIn();
  AccountFixture::server().script({"POST", "/api/user/refresh", 0, "", 300, 1});
  bool done = false;
  lm.refreshToken([&] { done = true; });
  // No event loop runs between the two calls, so the sign-out is certain to come before the reply
  // is handled.
  lm.logout();
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(lm.isLoggedIn);
  EXPECT_FALSE(lm.userInfo.get());
  // A reply that wrote its tokens now would bring the signed-out user back at the next launch.
  EXPECT_FALSE(AccountFixture::storedTokens());
}

TEST_F(Session, Handle401WithoutRefreshTokenKeepsTheUser) {
  AccountFixture::signIn();
  auto info = *lm.userInfo.get();
  // Only the copy in memory loses its refresh token, and that is the one the 401 handling goes by
  // here.
  info.refreshToken.reset();
  lm.userInfo = info;
  // Empty until the callback runs, which keeps "not answered yet" apart from "answered with
  // false".
  std::optional<bool> answer;
  lm.handle401Error([&](bool ok) { answer = ok; });
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
  // Unlike an expired token at launch, a 401 with no refresh token only reports failure; the user
  // stays signed in.
  EXPECT_TRUE(lm.isLoggedIn);
}

TEST_F(Session, SwitchingUsersClearsTheOldOneFirst) {
  AccountFixture::signIn("13800000001");
  LogCapture log;
  AccountFixture::signIn("13900000002");
  const QStringList l = log.lines();
  // Matches a whole log line, not a part of one, and gives -1 when there is none.
  const auto at = [&](const QString& s) { return l.indexOf(s); };
  EXPECT_GE(at("🔄 [LoginManager] 检测到用户切换:"), 0);
  // The order matters: a clean-up that ran after the save would take the new user's data with it.
  EXPECT_LT(at("🧹 [LoginManager] 旧用户数据已清理"), at("✅ [LoginManager] 用户切换完成，新用户数据已保存"));
}

TEST_F(Session, TokensNeverReachLogsOrDefaults) {
  // Capturing starts before the sign-in, so the lines of sign-in, refresh and launch are all
  // searched.
  LogCapture log;
  AccountFixture::signIn();
  bool done = false;
  lm.refreshToken([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  lm.checkLoginStatusOnLaunch();
  ASSERT_TRUE(waitUntil([&] { return !lm.restoring; }));
  const auto tokens = AccountFixture::storedTokens();
  ASSERT_TRUE(tokens && tokens->authToken && tokens->refreshToken);
  const QString logText = log.lines().join("\n");
  const QString files = AccountFixture::writtenFilesText();
  for (const QString& token : {*tokens->authToken, *tokens->refreshToken}) {
    // Guarantees that the search below has something to look for: 32 characters give the pieces
    // that start at 0, 8 and 16.
    ASSERT_GE(token.size(), 32);
    // Not the token, and not any 16-character piece of it.
    for (int i = 0; i + 16 <= token.size(); i += 8) {
      EXPECT_FALSE(logText.contains(token.mid(i, 16)));
      EXPECT_FALSE(files.contains(token.mid(i, 16)));
    }
  }
  const auto& d = UserDefaults::standard();
  EXPECT_FALSE(d.contains("authToken"));
  EXPECT_FALSE(d.contains("refreshToken"));
  const QJsonObject record = QJsonDocument::fromJson(d.data("userInfo")).object();
  EXPECT_FALSE(record.contains("auth_token"));
  EXPECT_FALSE(record.contains("refresh_token"));
  // Shows that the record was really written and parsed; an empty object would pass the two checks
  // above as well.
  EXPECT_TRUE(record.contains("token_expires_at"));
  // The keyring's stand-in is readable by the user only.
  struct stat st {};
  ASSERT_EQ(::stat(TokenStore::fallbackFilePath().toLocal8Bit().constData(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Session, TokensStoredInTheClearByAnOlderVersionMoveToTheKeyring) {
  auto& d = UserDefaults::standard();
  d.set("isLoggedIn", true);
  // The record has no expiry, so the launch judges by this time; a current one keeps the seven-day
  // rule from signing the user out.
  d.set("loginTime", QDateTime::currentDateTime());
  d.set("userInfo", QJsonDocument(QJsonObject{{"id", "5"}, {"nickname", "old"}, {"auth_token", "A-OLD-TOKEN"},
                                              {"refresh_token", "R-OLD-TOKEN"}})
                        .toJson(QJsonDocument::Compact));
  d.set("authToken", "A-OLD-TOKEN");
  d.set("refreshToken", "R-OLD-TOKEN");
  // Nothing is waited for afterwards: when the call returns, the tokens must be in memory and the
  // clear copies gone from both places, the record and the two separate keys.
  lm.checkLoginStatusOnLaunch();
  EXPECT_EQ(lm.userInfo.get()->refreshToken, QString("R-OLD-TOKEN"));
  EXPECT_FALSE(d.contains("authToken"));
  EXPECT_FALSE(d.contains("refreshToken"));
  EXPECT_FALSE(QString::fromUtf8(d.data("userInfo")).contains("OLD-TOKEN"));
  EXPECT_EQ(AccountFixture::storedTokens()->authToken, QString("A-OLD-TOKEN"));
  lm.logout();
  // The removal may still be under way when the sign-out returns, so the file is looked for only
  // after the store has settled.
  ASSERT_TRUE(AccountFixture::tokenStoreSettled());
  EXPECT_FALSE(QFile::exists(TokenStore::fallbackFilePath()));
}

// A sign-in whose tokens cannot be written is told, and the next start does
// not show it signed in beside a roll panel that says it is not.
TEST_F(Session, TokensThatCannotBeKeptAreToldAndNotRestoredAsASignIn) {
  // Root is not held back by permission bits, so the refusals below need an ordinary user.
  TestSupport::runAsOrdinaryUser([this] {
    const QString file = TokenStore::fallbackFilePath();
    const QString folder = QFileInfo(file).path();
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Without the write bit the folder can be listed and entered, but no file can be created in
    // it.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Drops earlier notices, so that what is read below comes from this sign-in.
    PendingNotices::shared().take();
    ASSERT_FALSE(AccountFixture::signIn().isEmpty());
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    // Opened again so that the launch below meets a missing file and not a folder that refuses.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Each call takes all pending notices and drops those of other kinds, so call it once per
    // step.
    const auto noticeOf = [](const QString& kind) {
      for (const PendingNotices::Notice& n : PendingNotices::shared().take())
        if (n.kind == kind) return n.title + "|" + n.text;
      return QString();
    };
    const QString told = noticeOf("tokensNotKept");
    EXPECT_TRUE(told.startsWith("登录信息未能保存|登录令牌未能保存到 " + file + "（")) << told.toStdString();
    EXPECT_TRUE(told.contains("没有权限")) << told.toStdString();
    EXPECT_TRUE(told.endsWith("本次运行中仍保持登录，退出后需要重新登录。")) << told.toStdString();
    EXPECT_TRUE(lm.isLoggedIn);  // for this run, with the tokens in memory

    // The same process stands in for a new run: the tokens are still in memory, yet the launch
    // must go by what was stored.
    lm.checkLoginStatusOnLaunch();  // the next start
    ASSERT_TRUE(waitUntil([&] { return !lm.restoring; }));
    EXPECT_FALSE(lm.isLoggedIn);
    EXPECT_FALSE(lm.userInfo.get());
    EXPECT_EQ(noticeOf("signInNotKept"), "需要重新登录|上次的登录令牌没有保存下来（或无法读取），请重新登录。");
  });
}

// Tokens the start cannot read (their folder refuses) are told by the folder
// and why, and the file is left as it is; a file that cannot be removed is
// told in our words, naming the folder that refuses.
TEST_F(Session, TokensThatCannotBeReadOrRemovedAreToldByFolderAndReason) {
  TestSupport::runAsOrdinaryUser([this] {
    const QString file = TokenStore::fallbackFilePath();
    const QString folder = QFileInfo(file).path();
    const auto noticeOf = [](const QString& kind) {
      for (const PendingNotices::Notice& n : PendingNotices::shared().take())
        if (n.kind == kind) return n.title + "|" + n.text;
      return QString();
    };
    const auto open = [&] {
      QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    ASSERT_FALSE(AccountFixture::signIn().isEmpty());
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    ASSERT_TRUE(QFile::exists(file));

    // With neither read nor search permission, the file inside cannot be reached, although it
    // exists.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::WriteOwner));
    PendingNotices::shared().take();
    lm.checkLoginStatusOnLaunch();  // the next start
    ASSERT_TRUE(waitUntil([&] { return !lm.restoring; }));
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    // The notice is taken and the folder opened before anything is checked: with the folder
    // closed, the existence check below would report the file as missing.
    const QString told = noticeOf("signInNotKept");
    open();
    EXPECT_FALSE(lm.isLoggedIn);
    EXPECT_EQ(told, "需要重新登录|上次的登录令牌无法读取：登录令牌所在的文件夹“" + folder + "”无法读取（没有权限）。\n请重新登录。");
    EXPECT_TRUE(QFile::exists(file)) << "a file not read is not removed";

    ASSERT_FALSE(AccountFixture::signIn().isEmpty());
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    // Removing a file needs write permission on its folder, not on the file, so this blocks the
    // removal while the tokens stay readable.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    PendingNotices::shared().take();
    lm.logout();
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    const QString notRemoved = noticeOf("tokensNotKept");
    open();
    EXPECT_EQ(notRemoved, "登录信息未能保存|已不再使用的登录令牌文件 " + file + " 未能删除（它所在的文件夹“" + folder +
                              "”不能写入：没有权限）。\n请手动删除它。");
  });
}

// The sign-in time as the Chinese interface writes it (medium date, short
// time), whatever the system's locale.
TEST_F(Session, StatusTextFollowsTheInterfacesChineseDates) {
  ShanghaiTime tz;
  const QLocale before;
  // With this default, a text that followed the system's locale would come out with English month
  // names.
  QLocale::setDefault(QLocale::c());
  const QDateTime signedIn = QDateTime::fromString("2026-12-16 11:41:10", "yyyy-MM-dd HH:mm:ss");
  const struct {
    bool signedIn;
    std::optional<QDateTime> time;
    const char* text;
  } cases[] = {
      {true, signedIn, "登录时间: 2026年12月16日 11:41"},
      {true, std::nullopt, "已登录"},
      {false, signedIn, "未登录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set directly, without a sign-in, so that each pair of flag and time can be tried, including
    // a time left over while signed out, which the text ignores.
    lm.isLoggedIn = c.signedIn;
    lm.loginTime = c.time;
    EXPECT_EQ(lm.loginStatusText(), QString::fromUtf8(c.text));
  }
  // The default locale belongs to the whole process and would otherwise carry over into later
  // tests.
  QLocale::setDefault(before);
}

// The tokens in a keyring that takes its time: the window waits in its
// signing-in screen (no loop of its own), a slow or refusing keyring never
// sends the tokens to the file, and a quit waits for a write on its way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTimer>
#include <deque>

#include "AccountFixture.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/session/AccountClock.h"
#include "account/session/ExpiryText.h"
#include "account/session/TokenStore.h"
#include "account/session/TokenStoreKeychain.h"
#include "account/views/SignInWaitView.h"
#include "app/ContentView.h"
#include "app/QELApp.h"
#include "platform/QuitGate.h"
#include "platform/UserDefaults.h"

using TestSupport::LogCapture;
using TestSupport::waitUntil;
using KeychainOutcome = TokenKeychain::Outcome;

namespace {

// A keyring whose answers wait until the test lets them go, in the order
// they were asked; each is made when it is let go, from the entry as it is then.
struct TestKeyring {
  std::optional<QByteArray> entry;
  QStringList calls;  // "read", "write", "remove", as asked
  KeychainOutcome writeOutcome = KeychainOutcome::ok;
  KeychainOutcome readOutcome = KeychainOutcome::ok;
  std::deque<std::function<void()>> held;

  void answerAll() {
    while (!held.empty()) {  // an answer may ask the next step
      auto answer = std::move(held.front());
      held.pop_front();
      answer();
    }
  }
};

class SlowKeychain : public TokenKeychain {
 public:
  explicit SlowKeychain(std::shared_ptr<TestKeyring> k) : m_k(std::move(k)) {}
  void read(Done done) override {
    m_k->calls << "read";
    m_k->held.push_back([k = m_k, done] {
      if (k->readOutcome != KeychainOutcome::ok) return done({k->readOutcome, {}, "refused by the test"});
      done(k->entry ? Answer{KeychainOutcome::ok, *k->entry, {}} : Answer{KeychainOutcome::notFound, {}, {}});
    });
  }
  void write(const QByteArray& data, Done done) override {
    m_k->calls << "write";
    m_k->held.push_back([k = m_k, data, done] {
      if (k->writeOutcome == KeychainOutcome::ok) k->entry = data;
      done({k->writeOutcome, {}, k->writeOutcome == KeychainOutcome::ok ? QString() : "refused by the test"});
    });
  }
  void remove(Done done) override {
    m_k->calls << "remove";
    m_k->held.push_back([k = m_k, done] {
      const bool had = k->entry.has_value();
      k->entry.reset();
      done({had ? KeychainOutcome::ok : KeychainOutcome::notFound, {}, {}});
    });
  }

 private:
  std::shared_ptr<TestKeyring> m_k;
};

QByteArray tokensJson(const QString& user, const QString& access, const QString& refresh) {
  return QJsonDocument(QJsonObject{{"user_id", user}, {"auth_token", access}, {"refresh_token", refresh}})
      .toJson(QJsonDocument::Compact);
}

// What a signed-in run leaves in the defaults for user 7, valid for 30 more days.
void storeSignedInRecord() {
  auto& d = UserDefaults::standard();
  d.set("isLoggedIn", true);
  d.set("loginTime", AccountClock::now());
  d.set("userInfo", QJsonDocument(QJsonObject{{"id", "7"},
                                              {"nickname", "七"},
                                              {"token_expires_at", ExpiryText::format(AccountClock::now().addDays(30))}})
                        .toJson(QJsonDocument::Compact));
}

bool tokenFileExists() { return QFile::exists(TokenStore::fallbackFilePath()); }

class TokenKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountFixture::reset();
    TokenStore::shared().useKeychainForTesting(std::make_unique<SlowKeychain>(keyring));
    ASSERT_EQ(TokenStore::shared().backend(), TokenStore::Backend::keyring);
  }
  void TearDown() override {
    LoginManager::shared().logout();
    keyring->answerAll();
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    QuitGate::shared().setBoundForTesting(QuitGate::kBoundMs);
    TokenStore::shared().useKeychainForTesting(nullptr);
    AccountFixture::reset();
  }
  std::shared_ptr<TestKeyring> keyring = std::make_shared<TestKeyring>();
  LoginManager& lm = LoginManager::shared();
};

}  // namespace

TEST_F(TokenKeyring, ASlowKeyringKeepsTheWindowSigningInThenSignsInAndTheFileStaysUnwritten) {
  keyring->entry = tokensJson("7", "A-SEVEN", "R-SEVEN");
  storeSignedInRecord();
  lm.checkLoginStatusOnLaunch();
  QELApp app;
  auto* root = qobject_cast<QStackedWidget*>(app.rootWindow());
  root->show();
  // The keyring was asked and has not answered (its unlock password being typed).
  ASSERT_TRUE(waitUntil([&] { return keyring->calls.contains("read"); }));
  EXPECT_TRUE(lm.restoring);
  EXPECT_TRUE(qobject_cast<SignInWaitView*>(root->currentWidget()));
  AccountFixture::shoot(root, "signing-in");
  EXPECT_FALSE(tokenFileExists());

  keyring->answerAll();
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<ContentView*>(root->currentWidget()) != nullptr; }));
  EXPECT_FALSE(lm.restoring);
  ASSERT_TRUE(lm.userInfo.get());
  EXPECT_EQ(lm.userInfo.get()->authToken, QString("A-SEVEN"));
  EXPECT_EQ(lm.userInfo.get()->refreshToken, QString("R-SEVEN"));
  AccountFixture::shoot(root, "signed-in");

  // The run goes on with the keyring: a new sign-in's tokens go there, never to the file.
  const QString account = AccountFixture::signIn();
  ASSERT_FALSE(account.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return !keyring->held.empty(); }));
  EXPECT_FALSE(tokenFileExists());
  keyring->answerAll();
  ASSERT_TRUE(AccountFixture::tokenStoreSettled());
  ASSERT_TRUE(keyring->entry);
  EXPECT_TRUE(keyring->entry->contains(lm.userInfo.get()->refreshToken->toUtf8()));
  EXPECT_FALSE(tokenFileExists());
  EXPECT_EQ(TokenStore::shared().backend(), TokenStore::Backend::keyring);
}

TEST_F(TokenKeyring, AnAnswerThatComesAfterASignOutSignsNobodyIn) {
  keyring->entry = tokensJson("7", "A-SEVEN", "R-SEVEN");
  storeSignedInRecord();
  lm.checkLoginStatusOnLaunch();
  ASSERT_TRUE(waitUntil([&] { return keyring->calls.contains("read"); }));
  lm.logout();
  EXPECT_FALSE(lm.restoring);
  keyring->answerAll();
  ASSERT_TRUE(AccountFixture::tokenStoreSettled());
  EXPECT_FALSE(lm.isLoggedIn);
  EXPECT_FALSE(lm.userInfo.get());
  EXPECT_FALSE(keyring->entry);  // the sign-out removed them
}

// The file stands in only when there is no Secret Service; a keyring that
// refuses keeps the tokens for this run and never puts them in the clear.
TEST_F(TokenKeyring, OnlyAMissingKeyringSendsTheTokensToTheFile) {
  const struct {
    const char* what;
    KeychainOutcome outcome;
    bool inFile;
    const char* line;
  } cases[] = {
      {"stored", KeychainOutcome::ok, false, nullptr},
      {"refused", KeychainOutcome::failed, false, "❌ [TokenStore] 钥匙串写入失败（refused by the test），令牌只保留到本次退出"},
      {"no keyring", KeychainOutcome::noKeyring, true, "⚠️ [TokenStore] 钥匙串不可用"},
  };
  const TokenStore::Tokens tokens{"7", QStringLiteral("A-SEVEN"), QStringLiteral("R-SEVEN")};
  auto& store = TokenStore::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keyring->answerAll();
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    QFile::remove(TokenStore::fallbackFilePath());
    keyring = std::make_shared<TestKeyring>();
    keyring->writeOutcome = c.outcome;
    store.useKeychainForTesting(std::make_unique<SlowKeychain>(keyring));
    LogCapture log;
    store.save(tokens);
    ASSERT_TRUE(waitUntil([&] { return !keyring->held.empty(); }));
    keyring->answerAll();
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    EXPECT_EQ(tokenFileExists(), c.inFile);
    EXPECT_EQ(store.cached(), tokens);
    if (c.line) {
      ASSERT_FALSE(log.lines().isEmpty());
      EXPECT_TRUE(log.lines().first().startsWith(QString::fromUtf8(c.line))) << log.lines().first().toStdString();
    }
    if (c.inFile) {
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(TokenStore::fallbackFilePath()).constData(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(AccountFixture::storedTokens(), tokens);
    }
  }
}

// An entry the keyring would not let us read (its unlock prompt dismissed) is
// not ours to remove: the sign-out that follows leaves it.
TEST_F(TokenKeyring, AnEntryThatCouldNotBeReadIsNotRemovedInItsStead) {
  keyring->entry = tokensJson("7", "A-SEVEN", "R-SEVEN");
  keyring->readOutcome = KeychainOutcome::failed;
  storeSignedInRecord();
  LogCapture log;
  lm.checkLoginStatusOnLaunch();
  ASSERT_TRUE(waitUntil([&] { return keyring->calls.contains("read"); }));
  keyring->answerAll();
  ASSERT_TRUE(waitUntil([&] { return !lm.restoring; }));
  EXPECT_TRUE(log.contains("❌ [TokenStore] 钥匙串读取失败（refused by the test），本次未取回令牌"));
  // Signed out for want of tokens, or signed in without them: never a token made up.
  const auto& info = lm.userInfo.get();
  EXPECT_FALSE(info && info->authToken);
  lm.logout();
  keyring->answerAll();
  ASSERT_TRUE(AccountFixture::tokenStoreSettled());
  EXPECT_FALSE(keyring->calls.contains("remove"));
  EXPECT_TRUE(keyring->entry);
  EXPECT_FALSE(tokenFileExists());
}

// A quit asked while a write is on its way: the event loop runs on until the
// keyring answers, or for the wait's bound when it never does.
TEST_F(TokenKeyring, AQuitWaitsForTheWriteOnItsWayWithABound) {
  auto& store = TokenStore::shared();
  QuitGate::shared().setBoundForTesting(300);
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the keyring answers" : "the keyring never answers");
    keyring->answerAll();
    ASSERT_TRUE(AccountFixture::tokenStoreSettled());
    keyring->entry.reset();
    LogCapture log;
    store.save({"7", QStringLiteral("A-SEVEN"), QStringLiteral("R-SEVEN")});
    bool entryAtQuit = false;
    QObject watch;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &watch, [&] { entryAtQuit = keyring->entry.has_value(); });
    // Once the quit is held, the keyring answers (or not).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &watch, [&] {
      if (answers && log.contains(QStringLiteral("⏳ [TokenStore] 等待令牌写入完成后退出（最多 0.3 秒）"))) keyring->answerAll();
    });
    poll.start(1);
    QTimer::singleShot(0, &watch, [] { QCoreApplication::quit(); });
    // A safety net only: exit() ends the loop without asking anyone.
    QTimer::singleShot(120000, &watch, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_EQ(entryAtQuit, answers);
    EXPECT_EQ(store.settled(), answers);
    EXPECT_EQ(log.contains(QStringLiteral("⚠️ [TokenStore] 退出时令牌仍未写完")), !answers);
    EXPECT_FALSE(tokenFileExists());
  }
}

// The sign-in tokens' file (no Secret Service): a failed write never leaves
// a short or readable file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "account/session/TokenStore.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The store answers on its lane: what it was asked has landed.
void settle() { ASSERT_TRUE(TestSupport::waitUntil([] { return TokenStore::shared().settled(); }, 60000)); }

std::optional<TokenStore::Tokens> loaded() {
  auto got = std::make_shared<std::optional<std::optional<TokenStore::Tokens>>>();
  TokenStore::shared().load([got](const std::optional<TokenStore::Tokens>& t) { *got = t; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return got->has_value(); }, 60000));
  return got->value_or(std::nullopt);
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(TokenFile, AFullDiskKeepsTheLastTokensAndTheFileStaysPrivate) {
  qputenv("QEL_TOKEN_STORE", "file");
  TokenStore& store = TokenStore::shared();
  if (store.backend() != TokenStore::Backend::file) GTEST_SKIP() << "the store chose the keyring already";
  const QString path = TokenStore::fallbackFilePath();
  QFile::remove(path);

  const TokenStore::Tokens first{"7", QStringLiteral("A-FIRST"), QStringLiteral("R-FIRST")};
  store.save(first);
  settle();
  EXPECT_EQ(modeOf(path), 0600u);
  const QByteArray saved = readAll(path);
  ASSERT_FALSE(saved.isEmpty());

  // A file left world-readable (by hand, or an older version) is made private
  // again by the next write.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
  store.save(first);
  settle();
  EXPECT_EQ(modeOf(path), 0600u);

  // Tokens that do not fit: the old ones stay whole, nothing else is left.
  const TokenStore::Tokens second{"7", QString(4096, QLatin1Char('a')), QString(4096, QLatin1Char('r'))};
  TestSupport::LogCapture log;
  {
    TestSupport::FileSizeLimit full(1024);
    store.save(second);
    settle();
  }
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].startsWith("❌ [TokenStore] 无法写入令牌文件: " + path)) << log.lines()[0].toStdString();
  EXPECT_FALSE(log.lines()[0].contains("aaaaaaaa"));  // never the secret itself
  EXPECT_EQ(readAll(path), saved);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).filter("account-tokens"),
            QStringList{QFileInfo(path).fileName()});  // no temporary left
  EXPECT_EQ(loaded(), first);

  store.save(second);
  EXPECT_EQ(loaded(), second);
  EXPECT_EQ(modeOf(path), 0600u);
  store.clear();
  settle();
  EXPECT_FALSE(QFile::exists(path));
}

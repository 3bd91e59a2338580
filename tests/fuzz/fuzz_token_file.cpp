// The sign-in token file ($XDG_DATA_HOME/QEL/account-tokens.json, where no
// Secret Service keeps the tokens) as the store reads it at start: whatever
// it holds, the store answers, and what it answers is what it then writes
// and reads back.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FuzzSupport.h"
#include "account/session/TokenStore.h"

namespace {

std::optional<TokenStore::Tokens> tokenFileLoad() {
  bool answered = false;
  std::optional<TokenStore::Tokens> out;
  TokenStore::shared().load([&](const std::optional<TokenStore::Tokens>& tokens) {
    out = tokens;
    answered = true;
  });
  while (!answered || !TokenStore::shared().settled())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  return out;
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  return {
      R"({"user_id":"1000","auth_token":"a1.b2.c3","refresh_token":"r1"})",
      R"({"user_id":"1000","auth_token":null,"refresh_token":7})",
      R"({"user_id":["1000"]})",
      R"({"user_id":"1000","auth_token":"\u0000\r\nX-Other: 1"})",
      R"([{"user_id":"1000"}])",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  static const bool fileStore = [] {
    qputenv("QEL_TOKEN_STORE", "file");
    return true;
  }();
  fuzz::check(fileStore && TokenStore::shared().backend() == TokenStore::Backend::file, "the store is not the file");
  const QString path = TokenStore::fallbackFilePath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  {
    QFile f(path);
    f.remove();
    fuzz::check(f.open(QIODevice::WriteOnly) &&
                    f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size),
                "cannot write the token file");
  }
  const auto first = tokenFileLoad();
  if (!first) return 0;
  TokenStore::shared().save(*first);
  const auto again = tokenFileLoad();
  fuzz::check(again.has_value() && *again == *first, "the tokens read back differ from those written");
  return 0;
}

#include "account/session/TokenStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>

#include "account/session/TokenStoreKeychain.h"
#include "platform/AtomicWrite.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/Log.h"
#include "platform/PendingNotices.h"
#include "platform/QuitGate.h"
#include "platform/WorkerPools.h"

namespace {

// The file, and the look for a Secret Service (a call on the session bus).
QThreadPool* storeLane() {
  static QThreadPool* pool = WorkerPools::newSerialPool("TokenStore", WorkerPools::Queued::finish);
  return pool;
}

bool secretServiceAvailable() {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString name = QStringLiteral("org.freedesktop.secrets");
  if (bus.interface()->isServiceRegistered(name)) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
  return activatable.isValid() && activatable.value().contains(name);
}

// The file's bytes; none when it is not there, or with why it could not be
// read: the file or its folder that refused, and whose it is.
struct FileRead {
  std::optional<QByteArray> bytes;
  QString failure;
};

FileRead readFileBytes(const QString& path) {
  Blocking::assertAllowed("TokenStore: the token file read");
  FileRead out;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    QFile f;
    if (f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      const QByteArray bytes = f.readAll();
      if (f.error() == QFileDevice::NoError) out.bytes = bytes;
      else err = EIO;
    } else {
      ::close(fd);
      err = EIO;
    }
  }
  if (err == 0 || err == ENOENT) return out;
  const QString folder = QFileInfo(path).absolutePath();
  // A folder that may not be searched hides even whether the file is there.
  if ((err == EACCES || err == EPERM) && FileAccess::kindOf(path) == FileAccess::Kind::missing)
    out.failure = QStringLiteral("登录令牌所在的文件夹“%1”无法读取（%2）").arg(folder, FileAccess::readRefusal(folder));
  else
    out.failure = QStringLiteral("登录令牌文件 %1 无法读取（%2）").arg(path, FileAccess::readRefusal(path, err));
  Log::line(QStringLiteral("❌ [TokenStore] ") + out.failure);
  return out;
}

// Why the file could not be removed: its folder, when that refuses, or the file.
QString removalRefusal(const QString& path, int err) {
  const QString folder = QFileInfo(path).absolutePath();
  if ((err == EACCES || err == EPERM || err == EROFS) &&
      FileAccess::writeCheck(folder).block != FileAccess::WriteBlock::none)
    return QStringLiteral("它所在的文件夹“%1”不能写入：%2").arg(folder, FileAccess::writeRefusal(folder, err));
  return FileAccess::writeRefusal(path, err);
}

// None removes the file. What the person must hear when it failed, else nothing.
QString writeFileBytes(const QString& path, const std::optional<QByteArray>& bytes) {
  if (!bytes) {
    Blocking::assertAllowed("TokenStore: the token file removed");
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT) return QString();
    const QString why = removalRefusal(path, errno);
    Log::line(QStringLiteral("❌ [TokenStore] 无法删除令牌文件: %1 (%2)").arg(path, why));
    // Said the same whether the person signed out or the start found the tokens of no use.
    return QStringLiteral("已不再使用的登录令牌文件 %1 未能删除（%2）。\n请手动删除它。").arg(path, why);
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  // Owner-only from its creation, before a byte of the secret is written.
  QString error;
  if (AtomicWrite::write(path, *bytes, &error, {S_IRUSR | S_IWUSR, true})) return QString();
  Log::line(QStringLiteral("❌ [TokenStore] 无法写入令牌文件: %1 (%2)").arg(path, error));
  return QStringLiteral("登录令牌未能保存到 %1（%2）。\n本次运行中仍保持登录，退出后需要重新登录。").arg(path, error);
}

// A sign-in not kept, or tokens not removed, is told in the window too.
void tellTokensNotKept(const QString& text) {
  if (!text.isEmpty())
    PendingNotices::shared().post({QStringLiteral("tokensNotKept"), QStringLiteral("登录信息未能保存"), text});
}

std::optional<TokenStore::Backend> forcedBackend() {
  const QByteArray forced = qgetenv("QEL_TOKEN_STORE");
  if (forced == "file") return TokenStore::Backend::file;
  if (forced == "keyring") return TokenStore::Backend::keyring;
  return std::nullopt;
}

}  // namespace

TokenStore& TokenStore::shared() {
  static TokenStore* instance = new TokenStore();
  return *instance;
}

TokenStore::TokenStore() : m_backend(forcedBackend()), m_keychain(TokenKeychain::secretService()) {
  // The loop keeps running so the keyring can answer; the quit goes through
  // once the writes are done, or when the quit's bound has passed.
  QuitGate::shared().hold(this, [this] { return writesPending(); }, [this] {
    if (writesPending())
      Log::line(QStringLiteral("⏳ [TokenStore] 等待令牌写入完成后退出（最多 %1 秒）")
                    .arg(QuitGate::shared().boundMs() / 1000.0));
  });
  if (auto* app = QCoreApplication::instance()) {
    // Writes still on their way now (the wait ran out, or exit() ended the
    // loop without asking) are lost, and said so.
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      if (writesPending()) Log::line(QStringLiteral("⚠️ [TokenStore] 退出时令牌仍未写完"));
    });
  }
}

TokenStore::~TokenStore() = default;

QString TokenStore::fallbackFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/QEL/account-tokens.json");
}

void TokenStore::useKeychainForTesting(std::unique_ptr<TokenKeychain> keychain) {
  if (!settled()) return;
  const bool standIn = keychain != nullptr;
  m_keychain = standIn ? std::move(keychain) : TokenKeychain::secretService();
  m_backend = standIn ? std::optional<Backend>(Backend::keyring) : forcedBackend();
  m_touched = false;
  m_unreadable = false;
  m_readFailure.clear();
  m_lastWritten.reset();
}

void TokenStore::useFileFallback(const QString& why) {
  if (m_backend == Backend::file) return;
  m_backend = Backend::file;
  Log::line(QStringLiteral("⚠️ [TokenStore] %1，令牌改存于仅本用户可读的文件: %2").arg(why, fallbackFilePath()));
}

std::optional<TokenStore::Tokens> TokenStore::fromJson(const QByteArray& data) {
  const QJsonObject o = QJsonDocument::fromJson(data).object();
  if (o.isEmpty()) return std::nullopt;
  Tokens t;
  t.userId = o.value(QStringLiteral("user_id")).toString();
  if (o.value(QStringLiteral("auth_token")).isString()) t.authToken = o.value(QStringLiteral("auth_token")).toString();
  if (o.value(QStringLiteral("refresh_token")).isString())
    t.refreshToken = o.value(QStringLiteral("refresh_token")).toString();
  return t;
}

QByteArray TokenStore::toJson(const Tokens& t) {
  QJsonObject o{{QStringLiteral("user_id"), t.userId}};
  if (t.authToken) o.insert(QStringLiteral("auth_token"), *t.authToken);
  if (t.refreshToken) o.insert(QStringLiteral("refresh_token"), *t.refreshToken);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void TokenStore::load(Loaded done) {
  m_touched = true;
  enqueue({Op::Kind::read, std::nullopt, std::move(done)});
}

void TokenStore::save(const Tokens& tokens) {
  m_touched = true;
  m_lastWritten = tokens;
  enqueue({Op::Kind::write, tokens, {}});
}

void TokenStore::clear() {
  // Nothing read or written in this run: nothing of ours to remove, and the
  // keyring is left alone.
  if (!m_touched) return;
  m_lastWritten.reset();
  enqueue({Op::Kind::write, std::nullopt, {}});
}

void TokenStore::enqueue(Op op) {
  m_ops.push_back(std::move(op));
  pump();
}

bool TokenStore::writesPending() const {
  return std::any_of(m_ops.begin(), m_ops.end(), [](const Op& op) { return op.kind == Op::Kind::write; });
}

std::optional<TokenStore::Backend> TokenStore::backend() {
  if (!m_backend) m_backend = forcedBackend();
  return m_backend;
}

void TokenStore::pump() {
  if (m_running || m_ops.empty()) return;
  if (!backend()) return decideBackend();
  m_running = true;
  runFront();
}

void TokenStore::decideBackend() {
  if (m_deciding) return;
  m_deciding = true;
  Background::run(storeLane(), this, [] { return secretServiceAvailable(); }, [this](bool available) {
    m_deciding = false;
    if (!backend()) {
      if (available) m_backend = Backend::keyring;
      else useFileFallback(QStringLiteral("没有可用的 Secret Service"));
    }
    pump();
  });
}

void TokenStore::runFront() {
  const Op& op = m_ops.front();
  if (m_backend == Backend::file) return runOnFile(op);
  runOnKeyring(op);
}

void TokenStore::runOnFile(const Op& op) {
  const QString path = fallbackFilePath();
  if (op.kind == Op::Kind::read) {
    Background::run(storeLane(), this, [path] { return readFileBytes(path); }, [this](const FileRead& read) {
      // A file not read is never removed in its stead.
      m_unreadable = !read.failure.isEmpty();
      m_readFailure = read.failure;
      finishFront(read.bytes ? fromJson(*read.bytes) : std::nullopt);
    });
    return;
  }
  if (!op.tokens && m_unreadable) return finishFront();
  const std::optional<QByteArray> bytes = op.tokens ? std::optional<QByteArray>(toJson(*op.tokens)) : std::nullopt;
  Background::run(storeLane(), this, [path, bytes] { return writeFileBytes(path, bytes); },
                  [this, written = op.tokens.has_value()](const QString& failure) {
                    if (written && failure.isEmpty()) m_unreadable = false;
                    tellTokensNotKept(failure);
                    finishFront();
                  });
}

void TokenStore::runOnKeyring(const Op& op) {
  // No Secret Service after all: this step and the rest go to the file.
  const auto noKeyring = [this](const TokenKeychain::Answer& a, const QString& what) {
    useFileFallback(QStringLiteral("钥匙串不可用（%1：%2）").arg(what, a.error));
    runFront();
  };
  if (op.kind == Op::Kind::read) {
    m_keychain->read([this, noKeyring](const TokenKeychain::Answer& a) {
      switch (a.outcome) {
        case TokenKeychain::Outcome::ok:
          m_readFailure.clear();
          return finishFront(fromJson(a.data));
        case TokenKeychain::Outcome::notFound:
          m_readFailure.clear();
          return finishFront();
        case TokenKeychain::Outcome::noKeyring:
          return noKeyring(a, QStringLiteral("读取"));
        case TokenKeychain::Outcome::failed:
          // The entry stays as it is: not read, so never removed in its stead.
          m_unreadable = true;
          m_readFailure = QStringLiteral("钥匙串读取失败（%1）").arg(a.error);
          Log::line(QStringLiteral("❌ [TokenStore] 钥匙串读取失败（%1），本次未取回令牌").arg(a.error));
          return finishFront();
      }
    });
    return;
  }
  if (!op.tokens && m_unreadable) return finishFront();
  const auto written = [this, noKeyring, removal = !op.tokens](const TokenKeychain::Answer& a) {
    switch (a.outcome) {
      case TokenKeychain::Outcome::ok:
        if (!removal) m_unreadable = false;
        return finishFront();
      case TokenKeychain::Outcome::notFound:
        return finishFront();
      case TokenKeychain::Outcome::noKeyring:
        return noKeyring(a, QStringLiteral("写入"));
      case TokenKeychain::Outcome::failed:
        // Never in the clear instead: the tokens last for this run only.
        Log::line(QStringLiteral("❌ [TokenStore] 钥匙串写入失败（%1），令牌只保留到本次退出").arg(a.error));
        if (!removal)
          tellTokensNotKept(QStringLiteral("登录令牌未能存入钥匙串（%1）。\n本次运行中仍保持登录，退出后需要重新登录。").arg(a.error));
        return finishFront();
    }
  };
  if (op.tokens) m_keychain->write(toJson(*op.tokens), written);
  else m_keychain->remove(written);
}

void TokenStore::finishFront(const std::optional<Tokens>& read) {
  Op op = std::move(m_ops.front());
  m_ops.pop_front();
  m_running = false;
  if (op.kind == Op::Kind::read) {
    // A write asked after this read is what the store holds now.
    if (!writesPending()) m_lastWritten = read;
    if (op.done) op.done(read);
  }
  if (!writesPending()) QuitGate::shared().settled();
  pump();
}

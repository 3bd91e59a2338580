#include "account/session/TokenStore.h"

#include <qt6keychain/keychain.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>

#include "platform/AtomicWrite.h"
#include "platform/Log.h"

namespace {
const QString kService = QStringLiteral("QEL");
const QString kKey = QStringLiteral("account-tokens");

bool secretServiceAvailable() {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString name = QStringLiteral("org.freedesktop.secrets");
  if (bus.interface()->isServiceRegistered(name)) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
  return activatable.isValid() && activatable.value().contains(name);
}
}  // namespace

TokenStore& TokenStore::shared() {
  static TokenStore* instance = new TokenStore();
  return *instance;
}

TokenStore::TokenStore() {
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

QString TokenStore::fallbackFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/QEL/account-tokens.json");
}

TokenStore::Backend TokenStore::backend() {
  if (m_backend) return *m_backend;
  const QByteArray forced = qgetenv("QEL_TOKEN_STORE");
  if (forced == "file") {
    m_backend = Backend::file;
  } else if (forced == "keyring" || secretServiceAvailable()) {
    m_backend = Backend::keyring;
  } else {
    useFileFallback(QStringLiteral("没有可用的 Secret Service"));
  }
  return *m_backend;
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

std::optional<TokenStore::Tokens> TokenStore::load() {
  m_touched = true;
  m_lastWritten = readStore();
  return m_lastWritten;
}

std::optional<TokenStore::Tokens> TokenStore::readStore() {
  if (backend() == Backend::file) return readFile();
  auto* job = new QKeychain::ReadPasswordJob(kService);
  job->setKey(kKey);
  QEventLoop loop;
  bool done = false;
  QByteArray data;
  QKeychain::Error error = QKeychain::NoError;
  QString errorText;
  connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
    done = true;
    error = job->error();
    errorText = job->errorString();
    data = job->binaryData();
    loop.quit();
  });
  job->start();
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (done && error == QKeychain::NoError) return fromJson(data);
  if (done && error == QKeychain::EntryNotFound) return std::nullopt;
  useFileFallback(QStringLiteral("钥匙串不可用（%1）").arg(done ? errorText : QStringLiteral("超时")));
  return readFile();
}

void TokenStore::save(const Tokens& tokens) {
  m_touched = true;
  m_lastWritten = tokens;
  if (backend() == Backend::file) return writeFile(tokens);
  writeKeyring(tokens);
}

void TokenStore::clear() {
  // Nothing read or written in this run: nothing of ours to remove, and the
  // keyring is left alone.
  if (!m_touched) return;
  m_lastWritten.reset();
  if (backend() == Backend::file) return writeFile(std::nullopt);
  writeKeyring(std::nullopt);
}

void TokenStore::writeKeyring(const std::optional<Tokens>& tokens) {
  QKeychain::Job* job = nullptr;
  if (tokens) {
    auto* write = new QKeychain::WritePasswordJob(kService);
    write->setKey(kKey);
    write->setBinaryData(toJson(*tokens));
    job = write;
  } else {
    auto* remove = new QKeychain::DeletePasswordJob(kService);
    remove->setKey(kKey);
    job = remove;
  }
  ++m_pendingJobs;
  connect(job, &QKeychain::Job::finished, this, [this, tokens](QKeychain::Job* j) {
    --m_pendingJobs;
    if (j->error() == QKeychain::NoError || (!tokens && j->error() == QKeychain::EntryNotFound)) return;
    useFileFallback(QStringLiteral("钥匙串写入失败（%1）").arg(j->errorString()));
    writeFile(m_lastWritten);
  });
  job->start();
}

void TokenStore::flush() {
  if (m_pendingJobs == 0) return;
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (m_pendingJobs == 0) loop.quit();
  });
  poll.start(10);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

std::optional<TokenStore::Tokens> TokenStore::readFile() const {
  QFile f(fallbackFilePath());
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return fromJson(f.readAll());
}

void TokenStore::writeFile(const std::optional<Tokens>& tokens) const {
  const QString path = fallbackFilePath();
  if (!tokens) {
    QFile::remove(path);
    return;
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  // Owner-only from its creation, before a byte of the secret is written.
  QString error;
  if (!AtomicWrite::write(path, toJson(*tokens), &error, {S_IRUSR | S_IWUSR, true}))
    Log::line(QStringLiteral("❌ [TokenStore] 无法写入令牌文件: %1 (%2)").arg(path, error));
}

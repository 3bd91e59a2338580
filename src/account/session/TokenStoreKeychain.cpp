/*
 * Keeps the tokens as one keyring entry through QtKeychain. Each call starts a job and returns at
 * once; when the job finishes, its error is mapped to an Outcome and handed to the callback, on
 * which TokenStore bases its next step.
 */
#include "account/session/TokenStoreKeychain.h"

#include <qt6keychain/keychain.h>

namespace {
// Service and key together name the entry; changing either leaves tokens already stored out of
// reach.
const QString kService = QStringLiteral("QEL");
const QString kKey = QStringLiteral("account-tokens");

TokenKeychain::Answer answerOf(const QKeychain::Job& job, QByteArray data = {}) {
  switch (job.error()) {
    case QKeychain::NoError:
      return {TokenKeychain::Outcome::ok, std::move(data), {}};
    case QKeychain::EntryNotFound:
      return {TokenKeychain::Outcome::notFound, {}, {}};
    // Only these two errors make TokenStore switch to its file. Others, such as a denied access,
    // fall to failed, which keeps the tokens out of the file.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      return {TokenKeychain::Outcome::noKeyring, {}, job.errorString()};
    default:
      return {TokenKeychain::Outcome::failed, {}, job.errorString()};
  }
}

// QtKeychain's jobs answer through their signal and delete themselves.
class SecretServiceKeychain : public TokenKeychain {
 public:
  void read(Done done) override {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(kKey);
    QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* j) {
      // The data is copied out here, while the job still exists; it deletes itself afterwards.
      done(answerOf(*j, static_cast<QKeychain::ReadPasswordJob*>(j)->binaryData()));
    });
    job->start();
  }
  void write(const QByteArray& data, Done done) override {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(kKey);
    job->setBinaryData(data);
    start(job, std::move(done));
  }
  void remove(Done done) override {
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(kKey);
    start(job, std::move(done));
  }

 private:
  static void start(QKeychain::Job* job, Done done) {
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done = std::move(done)](QKeychain::Job* j) { done(answerOf(*j)); });
    job->start();
  }
};
}  // namespace

std::unique_ptr<TokenKeychain> TokenKeychain::secretService() { return std::make_unique<SecretServiceKeychain>(); }

#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <utility>
#include <vector>

// Temporary object-storage credentials of one roll, as the roll service hands
// them out. `secretKey` only keys the signature and is never sent or logged.
struct STSToken {
  QString secretId;
  QString secretKey;
  QString token;
  qint64 expiresAt = 0;
};

// The bucket's request signature (q-sign-algorithm=sha1) for the two requests
// the client sends: the PUT of an upload and the GET of a cover. The signer is
// bound to the Host header value exactly as the request sends it (port
// included when not the default), because the storage checks that value.
// Signing is pure apart from the clock; one instance may sign on any thread.
class CosSigner {
 public:
  explicit CosSigner(QString host) : m_host(std::move(host)) {}
  const QString& host() const { return m_host; }

  // The virtual-host name of a bucket: "<bucket>.cos.<region>.<domain>".
  static QString bucketHost(const QString& bucket, const QString& region, const QString& domain);

  // Authorization of a request that signs content-type, host and
  // x-cos-security-token; the method is lower-cased.
  QString makeCOSAuthorization(const QString& method, const QString& objectPath, const QString& contentType,
                               const STSToken& sts) const;
  // Authorization of a GET of the object; signs host and x-cos-security-token.
  QString signCOSRequestDebugGET(const QString& objectPath, const STSToken& sts) const;

  // Every intermediate text of one signature, for the dump and the tests.
  struct Signature {
    QString keyTime;
    QString signKey;
    QString path;         // with its leading "/"
    QString encodedPath;
    QString headerString;
    QString headerList;
    QString formatString;
    QString stringToSign;
    QString signature;
    QString authorization;
  };
  // The signature at a given start time; `headers` are (lower-case name, value).
  static Signature sign(const QString& methodText, const QString& objectPath,
                        const std::vector<std::pair<QString, QString>>& headers, const STSToken& sts,
                        qint64 startSecs);
  // The header set a PUT or a GET signs, in signing order.
  std::vector<std::pair<QString, QString>> putHeaders(const QString& contentType, const STSToken& sts) const;
  std::vector<std::pair<QString, QString>> getHeaders(const STSToken& sts) const;

  static QString hmacSHA1Hex(const QString& message, const QString& key);
  static QString sha1Hex(const QString& text);
  // Keeps ASCII letters, digits, "-", ".", "_", "~" and "/"; upper-case hex.
  static QString encodeCOSPath(const QString& path);
  // Keeps ASCII letters, digits, "-", ".", "_" and "~".
  static QString encodeCOSHeader(const QString& text);

  // The dumps are switched by the user default "FeatureLog_ROLL_COS_SIGN",
  // off when absent; at most one PUT and two GET dumps a run.
  static constexpr const char* kSignDumpFeature = "ROLL_COS_SIGN";
  static void resetDumpCountersForTesting();
  // What a dump shows of a secret: its length only.
  static QString masked(const QString& secret);

 private:
  QString m_host;
};

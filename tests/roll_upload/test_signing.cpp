/*
 * Checks the COS request signer with fixed credentials, host, object key and start time, so that
 * the known signatures can be compared exactly. Intermediate strings are compared along with the
 * final signature, which shows at what step a mismatch began. The entry points that read the clock
 * are judged by the shape of their output instead. The debug dumps depend on a stored switch and
 * on counters that outlive a single test, so a guard sets and clears both around each run.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "TestSupport.h"
#include "core/FeatureLogManager.h"
#include "platform/UserDefaults.h"
#include "roll/client/CosSigner.h"

namespace {
// The token holds '+', '/' and '=', which must reach the signed header string as %2B, %2F and %3D;
// plain letters would let a missing encoding step pass.
const STSToken kSts{QStringLiteral("AKIDEXAMPLE"), QStringLiteral("SECRETKEY"), QStringLiteral("tok+en/="), 0};
const QString kHost = QStringLiteral("bkt-1250000000.cos.ap-test.example.com");
// Nothing in this key needs percent-encoding in a path, so the tests can compare the encoded path
// with the plain key behind one slash.
const QString kKey = QStringLiteral("brimtessa/R42/PIC0123456789ABCDEF.jpg");
constexpr qint64 kStart = 1700000000;
const QString kSwitch = QStringLiteral("FeatureLog_ROLL_COS_SIGN");

// Puts the dump switch into one of three states: stored true, stored false, or no stored value,
// where the default decides. The counters are reset at both ends, since dumps made earlier would
// use up the allowance of the run under test.
struct SwitchGuard {
  explicit SwitchGuard(std::optional<bool> on) {
    auto& d = FeatureLogManager::shared().userDefaults();
    if (on) d.set(kSwitch, *on); else d.remove(kSwitch);
    CosSigner::resetDumpCountersForTesting();
  }
  ~SwitchGuard() {
    FeatureLogManager::shared().userDefaults().remove(kSwitch);
    CosSigner::resetDumpCountersForTesting();
  }
};
}  // namespace

TEST(CosSigner, KnownVectorForPutAndGet) {
  const CosSigner signer(kHost);
  const auto put = CosSigner::sign(QStringLiteral("put"), kKey, signer.putHeaders(QStringLiteral("image/jpeg"), kSts),
                                   kSts, kStart);
  // The validity window is start;end, with the end one hour on: 1700000000 + 3600 = 1700003600.
  EXPECT_EQ(put.keyTime, QStringLiteral("1700000000;1700003600"));
  EXPECT_EQ(put.signKey, QStringLiteral("7ff05311e18d36ba74fc71622b957bbc8c4b2d4f"));
  EXPECT_EQ(put.signature, QStringLiteral("2b618553e4fda30d559de8ac3c1dd1f6c5784629"));
  // Names are in alphabetical order and values are header-encoded, so the '/' of image/jpeg
  // becomes %2F here although a path keeps its slashes.
  EXPECT_EQ(put.headerString, QStringLiteral("content-type=image%2Fjpeg&host=") + kHost +
                                  QStringLiteral("&x-cos-security-token=tok%2Ben%2F%3D"));
  // The lines are method, path, parameters and headers, each ended by a newline. The two newlines
  // after the key enclose the empty parameter line, which must stay even though nothing is signed
  // there.
  EXPECT_EQ(put.formatString, QStringLiteral("put\n/") + kKey + QStringLiteral("\n\n") + put.headerString + "\n");
  EXPECT_EQ(put.authorization,
            QStringLiteral("q-sign-algorithm=sha1&q-ak=AKIDEXAMPLE&q-sign-time=1700000000;1700003600"
                           "&q-key-time=1700000000;1700003600&q-header-list=content-type;host;x-cos-security-token"
                           "&q-url-param-list=&q-signature=2b618553e4fda30d559de8ac3c1dd1f6c5784629"));

  // A GET signs no content type, so only two headers are listed and the signature differs from the
  // PUT's for the same key and time.
  const auto get = CosSigner::sign(QStringLiteral("get"), kKey, signer.getHeaders(kSts), kSts, kStart);
  EXPECT_EQ(get.signature, QStringLiteral("19c7ce2df005d3cbd222540050df3e4c3c469d24"));
  EXPECT_EQ(get.headerList, QStringLiteral("host;x-cos-security-token"));
  EXPECT_EQ(get.formatString, QStringLiteral("get\n/") + kKey + QStringLiteral("\n\nhost=") + kHost +
                                  QStringLiteral("&x-cos-security-token=tok%2Ben%2F%3D\n"));
  // The request enters the signature as the SHA-1 of its format string, and the final newline is
  // part of what is signed.
  EXPECT_EQ(get.stringToSign, QStringLiteral("sha1\n1700000000;1700003600\n") + CosSigner::sha1Hex(get.formatString) + "\n");
}

TEST(CosSigner, LeadingSlashAndMethodCaseDoNotChangeTheSignature) {
  const CosSigner signer(kHost);
  const auto headers = signer.putHeaders(QStringLiteral("image/jpeg"), kSts);
  const auto bare = CosSigner::sign(QStringLiteral("put"), kKey, headers, kSts, kStart);
  const auto slashed = CosSigner::sign(QStringLiteral("put"), "/" + kKey, headers, kSts, kStart);
  // A missing leading slash is added and a present one is not doubled.
  EXPECT_EQ(bare.encodedPath, "/" + kKey);
  EXPECT_EQ(slashed.encodedPath, "/" + kKey);
  EXPECT_EQ(bare.signature, slashed.signature);

  // The live entry points use the clock; both cases land on one KeyTime and signature.
  const QString upper = signer.makeCOSAuthorization(QStringLiteral("PUT"), kKey, QStringLiteral("image/jpeg"), kSts);
  const QString lower = signer.makeCOSAuthorization(QStringLiteral("put"), kKey, QStringLiteral("image/jpeg"), kSts);
  const auto start = [](const QString& a) {
    return QRegularExpression(QStringLiteral("q-sign-time=(\\d+);(\\d+)&")).match(a);
  };
  ASSERT_TRUE(start(upper).hasMatch());
  EXPECT_EQ(start(upper).captured(2).toLongLong() - start(upper).captured(1).toLongLong(), 3600);
  // The clock may pass to the next second between the two calls, and then the signatures rightly
  // differ; they are compared only when the start times agree.
  if (start(upper).captured(1) == start(lower).captured(1)) { EXPECT_EQ(upper, lower); }
  EXPECT_TRUE(upper.contains(QStringLiteral("&q-url-param-list=&q-signature=")));
}

TEST(CosSigner, PercentEncodingTable) {
  struct Case {
    QString in;
    QString path;
    QString header;
  };
  // The two encodings part only at '/', which a path keeps and a header value turns into %2F.
  // Other text goes through UTF-8 first: ü becomes the two bytes C3 BC, hence %C3%BC.
  const Case cases[] = {
      {QStringLiteral("/a b/ü~.jpg"), QStringLiteral("/a%20b/%C3%BC~.jpg"), QStringLiteral("%2Fa%20b%2F%C3%BC~.jpg")},
      {QStringLiteral("tok+en/="), QStringLiteral("tok%2Ben/%3D"), QStringLiteral("tok%2Ben%2F%3D")},
      {QStringLiteral("image/jpeg"), QStringLiteral("image/jpeg"), QStringLiteral("image%2Fjpeg")},
      {QStringLiteral("A-z_0.9~"), QStringLiteral("A-z_0.9~"), QStringLiteral("A-z_0.9~")},
      {QStringLiteral(":#[]@?!$&'()*+,;=%\"<>{}|\\^`"),
       QStringLiteral("%3A%23%5B%5D%40%3F%21%24%26%27%28%29%2A%2B%2C%3B%3D%25%22%3C%3E%7B%7D%7C%5C%5E%60"),
       QStringLiteral("%3A%23%5B%5D%40%3F%21%24%26%27%28%29%2A%2B%2C%3B%3D%25%22%3C%3E%7B%7D%7C%5C%5E%60")},
      {QStringLiteral("日本/é"), QStringLiteral("%E6%97%A5%E6%9C%AC/%C3%A9"), QStringLiteral("%E6%97%A5%E6%9C%AC%2F%C3%A9")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CosSigner::encodeCOSPath(c.in), c.path) << c.in.toStdString();
    EXPECT_EQ(CosSigner::encodeCOSHeader(c.in), c.header) << c.in.toStdString();
  }
  // A long path (beyond any piece size) encodes as a whole.
  const QString longPath = QString(120, QChar(0x00FC));
  EXPECT_EQ(CosSigner::encodeCOSPath(longPath), QString(120, QChar('x')).replace(QStringLiteral("x"), QStringLiteral("%C3%BC")));
}

TEST(CosSigner, DigestHelpers) {
  EXPECT_EQ(CosSigner::sha1Hex(QStringLiteral("abc")), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
  // The message comes first and the key second; swapped arguments would give another digest.
  EXPECT_EQ(CosSigner::hmacSHA1Hex(QStringLiteral("The quick brown fox jumps over the lazy dog"), QStringLiteral("key")),
            QStringLiteral("de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9"));
  EXPECT_EQ(CosSigner::bucketHost(QStringLiteral("bkt-1250000000"), QStringLiteral("ap-test"), QStringLiteral("example.com")),
            kHost);
}

TEST(CosSigner, DumpsAreOffByDefaultAndMaskSecretsWhenOn) {
  const CosSigner signer(kHost);
  // Three rounds go past both dump limits, one for PUT and two for GET, so the counts below also
  // show that dumping stops.
  auto sign3 = [&] {
    for (int i = 0; i < 3; ++i) {
      signer.makeCOSAuthorization(QStringLiteral("PUT"), kKey, QStringLiteral("image/jpeg"), kSts);
      signer.signCOSRequestDebugGET(kKey, kSts);
    }
  };
  {
    SwitchGuard off(std::nullopt);
    TestSupport::LogCapture log;
    sign3();
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
  }
  {
    SwitchGuard off(false);
    TestSupport::LogCapture log;
    sign3();
    EXPECT_TRUE(log.lines().isEmpty());
  }
  SwitchGuard on(true);
  TestSupport::LogCapture log;
  sign3();
  const QStringList lines = log.lines();
  EXPECT_EQ(log.count(QStringLiteral("🔍 [COS签名调试] PUT 请求签名计算（用于对比）:")), 1);
  EXPECT_EQ(log.count(QStringLiteral("🔍 [COS签名调试] GET 请求签名计算:")), 2);
  EXPECT_EQ(log.count(QStringLiteral("   ⚠️ 后续签名调试日志将不再打印")), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("   Encoded Path: /") + kKey));
  const QString all = lines.join('\n');
  // Nothing that signs or authorises appears: token (plain or encoded), key, id, signatures.
  for (const QString& secret : {kSts.token, CosSigner::encodeCOSHeader(kSts.token), kSts.secretKey, kSts.secretId,
                                QStringLiteral("7ff05311e18d36ba74fc71622b957bbc8c4b2d4f")})
    EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
  // A signature made from the clock cannot be searched for as fixed text; a run of 40 hex digits,
  // the length of a SHA-1, would be a whole one.
  for (const QString& line : lines) {
    if (line.startsWith(QStringLiteral("   Signature: "))) {
      EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("[0-9a-f]{40}")))) << line.toStdString();
    }
  }
  // The counters start again for a new run.
  CosSigner::resetDumpCountersForTesting();
  log.clear();
  signer.makeCOSAuthorization(QStringLiteral("PUT"), kKey, QStringLiteral("image/jpeg"), kSts);
  EXPECT_EQ(log.count(QStringLiteral("🔍 [COS签名调试] PUT 请求签名计算（用于对比）:")), 1);
}

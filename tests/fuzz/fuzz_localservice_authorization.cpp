// An object request's signature as the object store checks it from the head
// (Authorization, the headers and URL parameters it names, the security
// token, signed or not): the first line is "METHOD target", each further line a header
// "name: value". The store knows one credential, for the roll R1, whose
// secret signs the seeds. A refusal is the storage's XML, and what passes
// names a key of that roll and each field of its Authorization once.
#include <httplib.h>

#include <QDir>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include "FuzzSupport.h"
#include "localservice/core/Json.h"
#include "localservice/objectstore/ObjectStore.h"

namespace {

const QString kSecretId = QStringLiteral("AKIDFUZZ0000000000000000000000000000");
const QString kSecretKey = QStringLiteral("fuzzsecretkey0123456789");
const QString kToken = QStringLiteral("fuzztoken0123456789");
// From before the seeds were made to long after: a seed's signature stays in time.
const QString kSignTime = QStringLiteral("1700000000;4102444800");

localservice::ObjectStore* g_store = nullptr;

void startOnce() {
  if (g_store) return;
  fuzz::setUpOnce();
  const QString dir = qEnvironmentVariable("HOME") + QStringLiteral("/objectstore");
  QDir().mkpath(dir);
  const QJsonObject credential{{"secret_key", kSecretKey},
                               {"token_hash", localservice::tokenHash(kToken)},
                               {"expires_at", 4102444800LL},
                               {"roll_id", "R1"},
                               {"user_id", 1}};
  fuzz::check(localservice::writeState(dir + QStringLiteral("/credentials.json"),
                                       QJsonObject{{"credentials", QJsonObject{{kSecretId, credential}}}}),
              "cannot write the credentials");
  g_store = new localservice::ObjectStore;
  QString why;
  fuzz::check(g_store->load(localservice::ServiceContext{dir, [](const QString&) {}}, &why), "the store did not load");
}

// A request signed with the store's one credential over `headers` (lower-case
// names) and `params`, in the program's input form. As the storage's own
// client library signs by default (`libraryDefaults`): the token added after
// signing, the path signed as the key is.
QByteArray signedInput(const QString& method, const QString& path, std::vector<std::pair<QString, QString>> headers,
                       const std::vector<std::pair<QString, QString>>& params = {}, const QString& signTime = kSignTime,
                       bool libraryDefaults = false) {
  if (!libraryDefaults) headers.emplace_back("x-cos-security-token", kToken);
  QStringList names, paramNames, query;
  for (const auto& [name, value] : headers) names << name;
  for (const auto& [name, value] : params) {
    paramNames << name;
    query << name + "=" + QString::fromLatin1(QUrl::toPercentEncoding(value));
  }
  const QString signature = localservice::ObjectStore::signature(
      method, path, params, headers, kSecretKey, signTime, signTime,
      libraryDefaults ? localservice::ObjectStore::SignedPath::asIs : localservice::ObjectStore::SignedPath::encoded);
  if (libraryDefaults) headers.emplace_back("x-cos-security-token", kToken);
  const QString target = QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
  QByteArray input = (method + " " + target + (query.isEmpty() ? QString() : "?" + query.join('&')) + "\n").toUtf8();
  input += ("authorization: q-sign-algorithm=sha1&q-ak=" + kSecretId + "&q-sign-time=" + signTime + "&q-key-time=" +
            signTime + "&q-header-list=" + names.join(';') + "&q-url-param-list=" + paramNames.join(';') +
            "&q-signature=" + signature + "\n")
               .toUtf8();
  for (const auto& [name, value] : headers) input += (name + ": " + value + "\n").toUtf8();
  return input;
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  const QString host = QStringLiteral("127.0.0.1:8080");
  const QString key = QStringLiteral("/brimtessa/R1/PIC0000000000000001.jpg");
  // Another secret id put before the one that signed.
  QByteArray twice = signedInput("PUT", key, {{"host", host}});
  twice.replace("authorization: ", "authorization: q-ak=AKIDOTHER&");
  return {
      twice,
      signedInput("PUT", key, {{"host", host}, {"content-type", "image/jpeg"}}),
      signedInput("GET", key, {{"host", host}, {"range", "bytes=0-99"}}),
      signedInput("GET", key, {{"host", host}}, {{"response-content-type", "image/jpeg"}}),
      signedInput("PUT", QStringLiteral("/brimtessa/R1/a b~ü.png"), {{"host", "localhost"}}),
      signedInput("PUT", QStringLiteral("/brimtessa/R2/PIC0000000000000001.jpg"), {{"host", host}}),
      signedInput("PUT", key, {{"host", host}}, {}, QStringLiteral("1700000000;1700003600")),
      signedInput("PUT", key, {{"content-type", "image/jpeg"}}),
      signedInput("PUT", QStringLiteral("/brimtessa/R1/照片 1+2%.jpg"), {{"host", host}}, {}, kSignTime, true),
      "PUT /brimtessa/R1/PIC0000000000000001.jpg\nhost: 127.0.0.1\n",
      "GET /brimtessa/R1/x.jpg\nauthorization: q-sign-algorithm=sha256&q-ak=AKIDFUZZ&q-signature=00\n",
      "GET /brimtessa/../escaped.jpg\nhost: 127.0.0.1\n",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  const QList<QByteArray> lines = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
  const QByteArray first = lines.value(0);
  const qsizetype space = first.indexOf(' ');
  if (space <= 0) return 0;
  httplib::Request req;
  req.method = first.left(space).toStdString();
  req.target = first.mid(space + 1).toStdString();
  const std::size_t question = req.target.find('?');
  req.path = httplib::detail::decode_url(req.target.substr(0, question), false);
  if (question != std::string::npos) httplib::detail::parse_query_text(req.target.substr(question + 1), req.params);
  for (const QByteArray& line : lines.mid(1)) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) req.headers.emplace(line.left(colon).toStdString(), line.mid(colon + 1).trimmed().toStdString());
  }
  httplib::Response res;
  const bool refused = g_store->refuseFromHead(req, res);
  if (!req.path.starts_with("/brimtessa/")) {
    fuzz::check(!refused, "a path outside the store is refused by it");
    return 0;
  }
  if (refused) {
    fuzz::check(res.status == 400 || res.status == 403, "a refusal of another status");
    fuzz::check(res.body.starts_with("<?xml") && res.get_header_value("Content-Type") == "application/xml",
                "a refusal not in the storage's form");
    return 0;
  }
  // What passes was signed with the one credential, for a key of its roll,
  // and carries its token, signed or not.
  fuzz::check(req.get_header_value("authorization").find(kSecretId.toStdString()) != std::string::npos,
              "passed without the credential");
  fuzz::check(req.get_header_value("x-cos-security-token") == kToken.toStdString(), "passed without the token");
  QSet<QString> named;
  for (const QString& field : QString::fromStdString(req.get_header_value("authorization")).split(QLatin1Char('&'))) {
    const qsizetype eq = field.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    fuzz::check(!named.contains(field.left(eq)), "passed with a field named twice");
    named.insert(field.left(eq));
  }
  const auto key = localservice::ObjectStore::normalisedKey(QString::fromStdString(req.path));
  fuzz::check(key && key->startsWith(QStringLiteral("brimtessa/R1/")), "passed for a key of another roll");
  return 0;
}

/*
 * Puts the pictures of a roll into an object store and registers them with the roll service, step
 * by step through callbacks. A run needs temporary credentials from fetchSTSToken first;
 * uploadToCOS then reads the file on a worker and hands the bytes to putObject, and the URL that
 * yields goes into the registration. fetchExistingPics and findInRoll tell beforehand which
 * pictures the roll already holds. Roll requests pass through sendRoll, which handles the login
 * token, and object requests through sendSigned, which handles refused storage credentials.
 * Uploads share m_renewed and m_renewing, so one renewal serves the pictures of a roll that were
 * refused together.
 */
#include "roll/client/RollSynToCosAction.h"

#include <QBuffer>
#include <algorithm>
#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUuid>
#include <utility>

#include "account/LoginManager.h"
#include "account/api/AccountHttp.h"
#include "core/PictureContent.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Dispatch.h"
#include "platform/ImageBytes.h"
#include "platform/ImageSource.h"
#include "platform/JsonInteger.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"
#include "roll/client/ObjectPutClient.h"
#include "roll/client/RollIds.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/UnsettledUploads.h"

namespace {
const QString kRollsPath = QStringLiteral("/api/brimtessa/rolls/");

bool isLoopback(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QString syncBodyText(const QByteArray& body) {
  // Invalid UTF-8 is reported as such rather than shown mangled.
  QString text = QString::fromUtf8(body);
  // Decoding replaces invalid sequences with a substitute character, so encoding the text again
  // gives other bytes than came in. That difference is the test.
  if (text.toUtf8() != body) return QStringLiteral("未知错误");
  return text;
}

// Touches the disk, hence the assertion about the calling thread. None means the file is missing
// or has no usable time; the callers then put the current time in its place.
std::optional<qint64> modifiedSecs(const QString& filePath) {
  Blocking::assertAllowed("RollSynToCosAction: a picture looked at");
  const QFileInfo info(filePath);
  if (!info.exists()) return std::nullopt;
  const QDateTime modified = info.lastModified();
  if (!modified.isValid()) return std::nullopt;
  // Truncated toward zero, as the roll service stores it.
  const qint64 ms = modified.toMSecsSinceEpoch();
  return ms / 1000;
}

template <typename T>
void deliver(std::function<void(RollResult<T>)> done, RollResult<T> result) {
  done(std::move(result));
}
}  // namespace

// ---------------------------------------------------------------- records

std::optional<ExistingPic> ExistingPic::fromJson(const QJsonObject& o, QString* why) {
  // Names the failing key for the log, for example "ExistingPic.file_size", and returns none so
  // that a check can fail in one statement.
  auto fail = [why](const char* key) {
    if (why) *why = QStringLiteral("ExistingPic.") + QLatin1String(key);
    return std::nullopt;
  };
  ExistingPic p;
  if (!o.value(QStringLiteral("pic_id")).isString()) return fail("pic_id");
  p.picId = o.value(QStringLiteral("pic_id")).toString();
  if (!o.value(QStringLiteral("file_name")).isString()) return fail("file_name");
  p.fileName = o.value(QStringLiteral("file_name")).toString();
  if (!o.value(QStringLiteral("created_at")).isString()) return fail("created_at");
  p.createdAt = o.value(QStringLiteral("created_at")).toString();
  const QJsonValue size = o.value(QStringLiteral("file_size"));
  // Absent and null both leave the size unset, but a value that is there and cannot be read as an
  // integer fails the record rather than passing as unknown.
  if (!size.isUndefined() && !size.isNull()) {
    p.fileSize = JsonInteger::read(size);
    if (!p.fileSize) return fail("file_size");
  }
  const QJsonValue local = o.value(QStringLiteral("local_file_id"));
  if (!local.isUndefined() && !local.isNull()) {
    if (!local.isString()) return fail("local_file_id");
    p.localFileId = local.toString();
  }
  return p;
}

// ---------------------------------------------------------------- store

ObjectStoreConfig ObjectStoreConfig::standard() {
  ObjectStoreConfig c;
  c.bucket = UserDefaults::environmentOr("QEL_OBJECT_STORE_BUCKET", QStringLiteral("QEL_ObjectStoreBucket"));
  c.region = UserDefaults::environmentOr("QEL_OBJECT_STORE_REGION", QStringLiteral("QEL_ObjectStoreRegion"));
  c.endpointOverride = UserDefaults::environmentOr("QEL_OBJECT_STORE_URL", QStringLiteral("QEL_ObjectStoreURL"));
  c.publicBaseURL = UserDefaults::environmentOr("QEL_OBJECT_STORE_PUBLIC_URL", QStringLiteral("QEL_ObjectStorePublicURL"));
  return c;
}

std::optional<QUrl> ObjectStoreConfig::checkedEndpoint(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
    return std::nullopt;
  // objectUrl sets the whole path from the object key, so a path in the base address would be
  // silently lost; it is refused here instead.
  if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return url.adjusted(QUrl::RemovePath);
  if (scheme == QLatin1String("http") && isLoopback(url.host())) return url.adjusted(QUrl::RemovePath);
  return std::nullopt;
}

// A configured address wins over bucket and region. When that address is unusable the result is
// none, with no fall back to the bucket's host, so pictures do not end up in a store other than
// the one configured.
std::optional<QUrl> ObjectStoreConfig::endpoint() const {
  if (!endpointOverride.isEmpty()) {
    const auto url = checkedEndpoint(endpointOverride);
    if (!url) Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 对象存储地址不可用（仅 https，或本机 http）: ") + endpointOverride);
    return url;
  }
  if (bucket.isEmpty() || region.isEmpty()) return std::nullopt;
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(bucketHost());
  if (!url.isValid()) return std::nullopt;
  return url;
}

QString ObjectStoreConfig::hostHeader(const QUrl& url) {
  // As the network layer writes it: IPv6 in brackets, the port only when it
  // is not the scheme's default.
  QString host = url.host(QUrl::FullyEncoded);
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  const int port = url.port();
  const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  // A port of -1 means the URL names none. Port 80 under https is not the default and stays in the
  // text.
  if (port != -1 && port != (https ? 443 : 80)) host += QLatin1Char(':') + QString::number(port);
  return host;
}

// ---------------------------------------------------------------- action

RollSynToCosAction::Session RollSynToCosAction::Session::signedIn() {
  // Binds the session to the app's login. The outcome of ensureTokenValid is dropped on purpose of
  // the flow in sendRoll, which reads the token again afterwards and judges by that.
  Session s;
  s.token = [] { return RollManagerService::currentAuthToken(); };
  s.ensureTokenValid = [](std::function<void()> done) {
    LoginManager::shared().ensureTokenValid([done = std::move(done)](bool) { done(); });
  };
  s.handle401 = [](std::function<void(bool)> done) { LoginManager::shared().handle401Error(std::move(done)); };
  return s;
}

// The region, bucket and base URL are read from the member store, not from the moved-from
// parameter, so store has to be declared before them in the class. The public base URL is taken
// from the configuration first, then from the endpoint, and is empty when neither is usable.
RollSynToCosAction::RollSynToCosAction(QString baseURL_, ObjectStoreConfig store_, Session session, QObject* parent)
    : QObject(parent),
      baseURL(std::move(baseURL_)),
      store(std::move(store_)),
      cosRegion(store.region),
      cosBucket(store.bucket),
      cosBaseURL(!store.publicBaseURL.isEmpty() ? store.publicBaseURL
                 : store.endpoint()             ? store.endpoint()->toString(QUrl::StripTrailingSlash)
                                                : QString()),
      m_session(std::move(session)),
      m_files(std::make_unique<Background::OwnedPool>(4)) {}

// Queued reads still run (only the pool's own destructor drops them).
RollSynToCosAction::~RollSynToCosAction() { m_files->waitForDone(); }

// Built on first use by a static initialiser, which C++ runs once even when several threads arrive
// together.
RollSynToCosAction& RollSynToCosAction::shared() {
  static RollSynToCosAction* instance = [] {
    auto* action = new RollSynToCosAction(RollManagerService::configuredBaseURL(), ObjectStoreConfig::standard());
    WorkerPools::adopt(action->m_files->get(), WorkerPools::Queued::drop);  // never destroyed: drained at quit
    return action;
  }();
  return *instance;
}

QThreadPool& RollSynToCosAction::fileWorkers() { return *m_files->get(); }

// Signs for the host that requests really go to. Without a usable endpoint the bucket's own host
// stands in, so a signature can still be made although objectUrl gives no address to send it to.
CosSigner RollSynToCosAction::signer() const {
  const auto url = store.endpoint();
  return CosSigner(url ? ObjectStoreConfig::hostHeader(*url) : store.bucketHost());
}

QString RollSynToCosAction::signCOSRequestDebugGET(const QString& objectPath, const STSToken& sts) const {
  return signer().signCOSRequestDebugGET(objectPath, sts);
}

// None when the store has no usable endpoint, which callers report as an invalid URL. DecodedMode
// takes the key literally: a "%" in it is a character of the name and not the start of an escape.
std::optional<QUrl> RollSynToCosAction::objectUrl(const QString& cosKey) const {
  const auto base = store.endpoint();
  if (!base) return std::nullopt;
  QUrl url = *base;
  // The key is sent as the signer encodes it, so the path signed is the path sent.
  url.setPath(QLatin1Char('/') + cosKey, QUrl::DecodedMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// The table holds lower-case extensions without the dot, so a caller has to lower the text first;
// "JPG" would find nothing.
std::optional<QString> RollSynToCosAction::mimeType(const QString& ext) {
  static const QHash<QString, QString> table = {
      {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},  {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
      {QStringLiteral("png"), QStringLiteral("image/png")},   {QStringLiteral("webp"), QStringLiteral("image/webp")},
      {QStringLiteral("gif"), QStringLiteral("image/gif")},   {QStringLiteral("tif"), QStringLiteral("image/tiff")},
      {QStringLiteral("tiff"), QStringLiteral("image/tiff")}, {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
      {QStringLiteral("heic"), QStringLiteral("image/heic")},
  };
  const auto it = table.constFind(ext);
  if (it == table.cend()) return std::nullopt;
  return *it;
}

// Judges by the last extension alone and never opens the file: "a.HEIC" gives image/heic, while an
// unknown or missing extension gives image/jpeg.
QString RollSynToCosAction::contentTypeForFile(const QString& filePath) {
  return mimeType(QFileInfo(filePath).suffix().toLower()).value_or(QStringLiteral("image/jpeg"));
}

// Id128 is 32 hex digits without dashes, of which the first 16 are kept, so an id is 19 characters
// long. One of those digits is the UUID's fixed version digit, which leaves 60 random bits.
QString RollSynToCosAction::makePicId() {
  const QString hex = QUuid::createUuid().toString(QUuid::Id128).toUpper();
  return QStringLiteral("PIC") + hex.left(16);
}

// Roll "R1", picture "PIC0A" and extension "JPG" give "brimtessa/R1/PIC0A.jpg". sendSigned reads
// the roll id back out of the second part to renew credentials, so a change of this layout has to
// be made there too.
QString RollSynToCosAction::cosKey(const QString& rollId, const QString& picId, const QString& ext) {
  const QString e = ext.isEmpty() ? QStringLiteral("jpg") : ext.toLower();
  return QStringLiteral("brimtessa/") + rollId + QLatin1Char('/') + picId + QLatin1Char('.') + e;
}

// For example "a.jpg" and 1700000000 give "a.jpg_1700000000". The matching code below relies on
// the "_" straight after the name.
QString RollSynToCosAction::localFileId(const QString& fileName, qint64 secs) {
  return fileName + QLatin1Char('_') + QString::number(secs);
}

// A file whose time cannot be read gets the current time, so two calls for it may give different
// ids.
QString RollSynToCosAction::localFileIdOf(const QString& filePath) {
  const qint64 secs = modifiedSecs(filePath).value_or(QDateTime::currentMSecsSinceEpoch() / 1000);
  return localFileId(QFileInfo(filePath).fileName(), secs);
}

// The "/" marks the id as naming a folder: "k" and "a.jpg" give "k/a.jpg_1700000000".
// namesNoFolder tells newer records from older ones by that character.
QString RollSynToCosAction::localFileId(const QString& folderKey, const QString& fileName, qint64 secs) {
  return folderKey + QLatin1Char('/') + localFileId(fileName, secs);
}

namespace {

// Brings names to one composed form before they are compared. The same accented letter may be
// stored as one code point or as a letter plus a combining mark, and a plain comparison would call
// those two names different.
QString nfc(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

// Records made before sibling folders were told apart name no folder: their
// local file id is "<name>_<secs>", and a file name never holds a "/".
bool namesNoFolder(const ExistingPic& pic) { return !pic.localFileId || !pic.localFileId->contains(u'/'); }

}  // namespace

std::optional<ExistingPic> RollSynToCosAction::matchUploadedPicture(const QString& folderKey, const QString& fileName,
                                                                    const std::vector<ExistingPic>& pics) {
  // This folder's record of the name, whatever its time: an index image made
  // again (a rebuilt index folder) has a new time but is the same picture.
  // A sibling's picture of the same name is another picture.
  const QString name = nfc(fileName);
  // The prefix stops after the "_", leaving the time and any content tail open: "k/a.jpg_" fits
  // both "k/a.jpg_1700000000" and "k/a.jpg_1800000000#...". The whole list is searched for it
  // before any record without a folder is considered, so the order of the records cannot let an
  // older one win.
  const QString own = nfc(folderKey) + QLatin1Char('/') + name + QLatin1Char('_');
  for (const ExistingPic& pic : pics)
    if (pic.localFileId && nfc(*pic.localFileId).startsWith(own)) return pic;
  // An older record naming no folder is taken as this folder's; a run where
  // it could be a sibling's stops first (ambiguousName).
  for (const ExistingPic& pic : pics)
    if (namesNoFolder(pic) && nfc(pic.fileName) == name) return pic;
  return std::nullopt;
}

// Appends the content text after a "#", as in "k/a.jpg_1700000000#...", so that contentIn can
// later read it back from the record's tail. Without content the id ends at the time.
QString RollSynToCosAction::localFileIdOf(const QString& folderKey, const QString& indexImagePath,
                                          const QString& content) {
  const qint64 secs = modifiedSecs(indexImagePath).value_or(QDateTime::currentMSecsSinceEpoch() / 1000);
  const QString id = localFileId(folderKey, QFileInfo(indexImagePath).fileName(), secs);
  return content.isEmpty() ? id : id + QLatin1Char('#') + content;
}

PictureContent RollSynToCosAction::contentIn(const ExistingPic& pic) {
  return PictureContent::fromTail(pic.localFileId.value_or(QString()));
}

// Looks for a picture in three steps, from the strongest evidence to the weakest: the same picture
// by content, the same file bytes, then the name within the folder. None means the picture is to
// be sent as new. In the result, the first flag says that the picture may have changed since it
// went up, and the text after it is the recorded file content the caller needs to decide that.
std::optional<RollSynToCosAction::InRoll> RollSynToCosAction::findInRoll(const QString& folderKey,
                                                                         const QString& fileName,
                                                                         const QString& content,
                                                                         const std::vector<ExistingPic>& pics) {
  const PictureContent now = PictureContent::fromText(content);
  if (!now.isEmpty()) {
    // The same picture, under any name and from any folder; turned by us
    // since it went up when its bytes differ.
    const ExistingPic* same = nullptr;
    // Becomes true only together with the record that ends the loop, so after the loop it speaks
    // of the record held in same.
    bool sameBytes = false;
    for (const ExistingPic& pic : pics) {
      const PictureContent recorded = contentIn(pic);
      if (!recorded.samePicture(now)) continue;
      sameBytes = recorded.file == now.file;
      // The first record of the same picture is kept, and gives way only to one whose bytes agree
      // too. With records X (same picture, other bytes) and Y (same picture, same bytes) the
      // result is Y, unchanged; with X alone it is X, changed.
      if (!same || sameBytes) same = &pic;
      if (sameBytes) break;
    }
    // A copy of a picture this run sent is no change of it, whatever its metadata.
    if (same) return InRoll{*same, !sameBytes && !same->sentThisRun, {}, same->sentThisRun};
    // An earlier version's record of these very bytes.
    for (const ExistingPic& pic : pics)
      if (contentIn(pic).file == now.file) return InRoll{pic, false, {}};
  }
  // Reached when the content is unknown or nothing in the roll matches it. From here the name
  // decides, and the recorded content can only overrule it.
  const std::optional<ExistingPic> named = matchUploadedPicture(folderKey, fileName, pics);
  if (!named) return std::nullopt;
  const PictureContent recorded = contentIn(*named);
  // What either side is cannot be told: the name is all there is.
  if (now.isEmpty() || recorded.isEmpty()) return InRoll{*named, false, {}};
  // Another picture saved under the name: it is sent as the new picture it is.
  if (!recorded.image.isEmpty()) return std::nullopt;
  // An earlier version recorded the whole file only: a turn of ours since
  // (the caller looks), or another picture.
  return InRoll{*named, true, recorded.file};
}

// Returns the recorded name of the first picture that names no folder while its name is one of
// sharedNames. Such a record could belong to either of the folders, and matchUploadedPicture would
// give it to whichever asks. None means that names can be matched without that doubt.
std::optional<QString> RollSynToCosAction::ambiguousName(const QStringList& sharedNames,
                                                         const std::vector<ExistingPic>& pics) {
  if (sharedNames.isEmpty()) return std::nullopt;
  QSet<QString> shared;
  // Normalised on both sides, as in matchUploadedPicture; otherwise an ambiguous name could pass
  // here and still match there.
  for (const QString& n : sharedNames) shared.insert(nfc(n));
  for (const ExistingPic& pic : pics)
    if (namesNoFolder(pic) && shared.contains(nfc(pic.fileName))) return pic.fileName;
  return std::nullopt;
}

// ---------------------------------------------------------------- roll requests

void RollSynToCosAction::sendOnce(const QString& method, const QString& path, const std::optional<QByteArray>& body,
                                  const QString& token, std::function<void(RollResult<Reply>)> done) {
  // Sends exactly one request and knows nothing of token renewal. An empty base URL or one without
  // a host is answered at once as an invalid URL.
  const QUrl url(baseURL + path, QUrl::StrictMode);
  if (baseURL.isEmpty() || !url.isValid() || url.host().isEmpty()) return done(RollSyncError::invalidURL());
  // The sync's roll requests over the object client's kept connections
  // (TCP_NODELAY, one write): through the network manager each registration
  // cost about 2 ms more than the service takes. Same reply cap, time-outs and
  // TLS verification. A registration (a POST) goes on a new connection and
  // never twice: a service need not take a repeated picture id as a no-op,
  // so an answer lost is read back from the roll's list (recoverRegistration).
  QList<QPair<QByteArray, QByteArray>> headers;
  // Only a request with a body declares a content type; the GETs go without one.
  if (body) headers.emplaceBack("Content-Type", "application/json");
  headers.emplaceBack("Authorization", "Bearer " + token.toUtf8());
  headers.emplaceBack("X-Device-Type", "mac");
  const QByteArray bytes = body.value_or(QByteArray());
  QByteArray request = ObjectPutClient::requestHead(method.toLatin1(), url, headers, bytes.size(), true);
  // Measured before the body is appended, since the send takes head and body as one buffer and is
  // told where the body begins.
  const qint64 headSize = request.size();
  request += bytes;
  ObjectPutClient::send(
      objectConnections(), url, std::move(request), headSize, nullptr, {},
      [done = std::move(done)](ObjectPutClient::Reply reply) {
        // Only a lost or broken exchange is a failure here. Any HTTP status, 401 and 500 included,
        // is delivered as a reply for the caller to judge.
        if (!reply.transportOk) return done(RollFailure(RollFailure::Source::transport, reply.errorString));
        done(Reply{true, reply.status, reply.body, QString()});
      },
      this, kMaxReplyBytes);
}

// Adds the login token and, with resendAfter401, one renewal: the token is checked beforehand, a
// 401 leads to handle401, and the request goes out once more with the fresh token. A second 401
// ends as notAuthenticated. Without resendAfter401 a 401 is passed on like any other reply.
void RollSynToCosAction::sendRoll(const QString& method, const QString& path, const std::optional<QByteArray>& body,
                                  bool resendAfter401, std::function<void(RollResult<Reply>)> done) {
  auto go = [this, method, path, body, resendAfter401, done = std::move(done)]() mutable {
    // Read inside the deferred step and not before it, so that a token renewed by ensureTokenValid
    // is the one sent.
    const auto token = m_session.token ? m_session.token() : std::nullopt;
    if (!token || token->isEmpty()) return done(RollSyncError::notAuthenticated());
    sendOnce(method, path, body, *token,
             [this, method, path, body, resendAfter401, done = std::move(done)](RollResult<Reply> r) mutable {
               if (!r.ok() || r.value().status != 401 || !resendAfter401) return done(std::move(r));
               if (!m_session.handle401) return done(RollSyncError::notAuthenticated());
               m_session.handle401([this, method, path, body, done = std::move(done)](bool renewed) mutable {
                 // Asked for anew, because the token captured for the first attempt is the one
                 // just refused. A renewal that reports success but leaves no token counts as
                 // failed.
                 const auto fresh = m_session.token ? m_session.token() : std::nullopt;
                 if (!renewed || !fresh || fresh->isEmpty()) return done(RollSyncError::notAuthenticated());
                 sendOnce(method, path, body, *fresh, [done = std::move(done)](RollResult<Reply> again) {
                   if (again.ok() && again.value().status == 401) return done(RollSyncError::notAuthenticated());
                   done(std::move(again));
                 });
               });
             });
  };
  if (resendAfter401 && m_session.ensureTokenValid)
    m_session.ensureTokenValid(std::move(go));
  else
    go();
}

// The roll id becomes part of the request path, so it is validated before the path is built.
void RollSynToCosAction::fetchSTSToken(const QString& rollId, Done<STSToken> done) {
  if (!RollIds::isValid(rollId)) return done(RollSyncError::invalidURL());
  sendRoll(QStringLiteral("GET"), kRollsPath + rollId + QStringLiteral("/sts-token"), std::nullopt, true,
           [done = std::move(done)](RollResult<Reply> r) {
             if (!r.ok()) return done(r.failure());
             done(readSTSTokenReply(r.value()));
           });
}

// Accepts any 2xx status, but then insists on success being the Boolean true, a data object, three
// texts and an integer expiry. A number 1 or the text "true" for success does not compare equal
// and is refused.
RollResult<STSToken> RollSynToCosAction::readSTSTokenReply(const Reply& reply) {
  if (reply.status < 200 || reply.status > 299) {
    Log::line(QStringLiteral("❌ [RollSynToCosAction] STS Token 申请失败: HTTP ") + QString::number(reply.status) +
              QStringLiteral(", ") + syncBodyText(reply.body));
    return RollSyncError::httpError(reply.status);
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
  if (error.error != QJsonParseError::NoError)
    return RollFailure(RollFailure::Source::decoding, QStringLiteral("JSON: ") + error.errorString());
  const QJsonObject top = doc.object();
  const QJsonValue data = top.value(QStringLiteral("data"));
  // doc.object() is empty for a reply that is an array, so asking for the keys first is harmless;
  // the isObject test then rejects it.
  if (!doc.isObject() || top.value(QStringLiteral("success")) != QJsonValue(true) || !data.isObject()) {
    const QJsonValue why = top.value(QStringLiteral("error"));
    Log::line(QStringLiteral("❌ [RollSynToCosAction] STS Token 响应解析失败: ") +
              (why.isString() ? why.toString() : QStringLiteral("无效的响应")));
    return RollSyncError::invalidResponse();
  }
  const QJsonObject d = data.toObject();
  const auto expires = JsonInteger::read(d.value(QStringLiteral("expires_at")));
  if (!d.value(QStringLiteral("secret_id")).isString() || !d.value(QStringLiteral("secret_key")).isString() ||
      !d.value(QStringLiteral("token")).isString() || !expires)
    return RollSyncError::invalidResponse();
  return STSToken{d.value(QStringLiteral("secret_id")).toString(), d.value(QStringLiteral("secret_key")).toString(),
                  d.value(QStringLiteral("token")).toString(), *expires};
}

// Sent without token renewal: an expired login shows up as HTTP error 401 from readPicPageReply
// and not as notAuthenticated.
void RollSynToCosAction::fetchPicPage(const QString& rollId, qint64 limit, qint64 offset,
                                      Done<std::pair<std::vector<ExistingPic>, qint64>> done) {
  if (!RollIds::isValid(rollId)) return done(RollSyncError::invalidURL());
  const QString path = kRollsPath + rollId + QStringLiteral("/pics?limit=") + QString::number(limit) +
                       QStringLiteral("&offset=") + QString::number(offset);
  sendRoll(QStringLiteral("GET"), path, std::nullopt, false, [done = std::move(done)](RollResult<Reply> r) {
    if (!r.ok()) return done(r.failure());
    done(readPicPageReply(r.value()));
  });
}

// Separates "no pictures" from "cannot tell". A 404, success false, or absent or null data give an
// empty page with total 0; another status or a malformed reply is a failure, so that it is not
// mistaken for an empty roll.
RollResult<std::pair<std::vector<ExistingPic>, qint64>> RollSynToCosAction::readPicPageReply(const Reply& reply) {
  using Page = std::pair<std::vector<ExistingPic>, qint64>;
  if (reply.status == 404) return Page{};
  if (reply.status < 200 || reply.status > 299) return RollSyncError::httpError(reply.status);
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    return RollFailure(RollFailure::Source::decoding, QStringLiteral("JSON: not an object"));
  const QJsonObject top = doc.object();
  if (!top.value(QStringLiteral("success")).isBool())
    return RollFailure(RollFailure::Source::decoding, QStringLiteral("PicListResponse.success"));
  const QJsonValue data = top.value(QStringLiteral("data"));
  if (!top.value(QStringLiteral("success")).toBool() || data.isUndefined() || data.isNull()) return Page{};
  const QJsonObject d = data.toObject();
  const auto total = JsonInteger::read(d.value(QStringLiteral("total")));
  if (!data.isObject() || !d.value(QStringLiteral("pics")).isArray() || !total)
    return RollFailure(RollFailure::Source::decoding, QStringLiteral("PicListData"));
  Page page;
  page.second = *total;
  for (const QJsonValue& v : d.value(QStringLiteral("pics")).toArray()) {
    QString why;
    auto pic = v.isObject() ? ExistingPic::fromJson(v.toObject(), &why) : std::nullopt;
    // One unreadable record fails the whole page. If it were skipped, its picture would look
    // missing from the roll and be uploaded again.
    if (!pic) return RollFailure(RollFailure::Source::decoding, why.isEmpty() ? QStringLiteral("pics") : why);
    page.first.push_back(std::move(*pic));
  }
  return page;
}

void RollSynToCosAction::fetchExistingPics(const QString& rollId, Done<std::vector<ExistingPic>> done) {
  // Every page until the total: a roll beyond one page must not look empty
  // past it, or its pictures would be uploaded again.
  struct State {
    std::vector<ExistingPic> pics;
    Done<std::vector<ExistingPic>> done;
    std::function<void()> next;
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  // The step function is stored in the state it works on, so it holds the state weakly; a strong
  // reference would keep the two alive for good. While a request is out, its reply handler holds
  // the strong reference.
  std::weak_ptr<State> weak = state;
  state->next = [this, rollId, weak] {
    auto s = weak.lock();
    if (!s) return;
    // The offset is the number of records gathered so far and not a page count: after 120 records
    // the next request starts at 120, even if the service returned fewer than were asked for.
    fetchPicPage(rollId, kPageSize, qint64(s->pics.size()),
                 [s](RollResult<std::pair<std::vector<ExistingPic>, qint64>> r) {
                   if (!r.ok()) {
                     // The callback is moved out before it is called, and the records gathered
                     // from earlier pages are dropped: a partial list would make the remaining
                     // pictures look new.
                     auto d = std::move(s->done);
                     s->next = nullptr;
                     return d(r.failure());
                   }
                   auto& [page, total] = r.value();
                   for (auto& p : page) s->pics.push_back(std::move(p));
                   // An empty page ends the listing even below the total; the offset would not
                   // advance, and the same request would repeat without end.
                   if (!page.empty() && qint64(s->pics.size()) < total) return s->next();
                   auto d = std::move(s->done);
                   auto pics = std::move(s->pics);
                   s->next = nullptr;  // breaks the cycle
                   d(std::move(pics));
                 });
  };
  state->next();
}

// Reads the file on the worker pool and passes the bytes to putObject. The store's address is
// checked first, so no file is read when there is nowhere to send it. If this object is gone by
// the time the read ends, done is not called.
void RollSynToCosAction::uploadToCOS(const QString& filePath, const QString& cosKey, const STSToken& sts,
                                     Done<QString> done, const QString& contentType, const QObject* abortOn,
                                     std::function<void(qint64)> sent) {
  const auto url = objectUrl(cosKey);
  if (!url) return done(RollSyncError::invalidURL());
  const QString type = contentType.isEmpty() ? contentTypeForFile(filePath) : contentType;
  QPointer<const QObject> guard(abortOn);
  // A null guard alone is ambiguous: either no abort object was given, or it has been destroyed
  // since. This flag tells the two apart, and only the second cancels the upload.
  const bool guarded = abortOn != nullptr;
  // The bytes are read on a worker; the request goes out from the GUI thread.
  QPointer<RollSynToCosAction> self(this);
  const auto readFile = [filePath] {
    QFile file(filePath);
    std::optional<QByteArray> bytes;
    if (file.open(QIODevice::ReadOnly)) {
      QByteArray data = file.readAll();
      // readAll returns what it got even when reading broke off, so the error state is checked;
      // otherwise a truncated picture would be stored as a complete one.
      if (file.error() == QFileDevice::NoError) bytes = std::move(data);
    }
    return std::make_pair(bytes, file.errorString());
  };
  Background::run(m_files->get(), this, readFile,
                  [self, guard, guarded, cosKey, type, sts, done = std::move(done),
                   sent = std::move(sent)](std::pair<std::optional<QByteArray>, QString> read) mutable {
    if (!self) return;
    if (guarded && !guard) return done(RollFailure(RollFailure::Source::transport, QStringLiteral("cancelled")));
    if (!read.first) return done(RollSyncError::fileError(read.second));
    self->putObject(*read.first, cosKey, sts, std::move(done), type, guard.data(), std::move(sent));
  });
}

// Signs and sends bytes already in memory. On success done receives the object's public URL; any
// status outside 2xx is logged and becomes an HTTP error.
void RollSynToCosAction::putObject(const QByteArray& bytes, const QString& cosKey, const STSToken& sts,
                                   Done<QString> done, const QString& type, const QObject* abortOn,
                                   std::function<void(qint64)> sent) {
  const auto url = objectUrl(cosKey);
  if (!url) return done(RollSyncError::invalidURL());
  QPointer<RollSynToCosAction> self(this);
  QPointer<const QObject> guard(abortOn);
  const bool guarded = abortOn != nullptr;
  const QString host = ObjectStoreConfig::hostHeader(*url);
  // Takes the credentials as an argument because sendSigned may run it twice. Each run signs
  // afresh and rebuilds the request, as both the signature and the token header depend on the key.
  const SignedSend send = [self, bytes, cosKey, type, url = *url, host, guard, sent](const STSToken& creds,
                                                                                   std::function<void(Reply)> replied) {
    if (!self) return;
    const QString authorization = CosSigner(host).makeCOSAuthorization(QStringLiteral("PUT"), cosKey, type, creds);
    QByteArray request = ObjectPutClient::putHead(url, host, type, bytes.size(), authorization, creds.token);
    const qint64 headSize = request.size();
    request += bytes;
    ObjectPutClient::send(
        self->objectConnections(), url, std::move(request), headSize, guard.data(), sent,
        [replied = std::move(replied)](ObjectPutClient::Reply r) {
          replied(Reply{r.transportOk, r.status, r.body, r.errorString});
        },
        self);
  };
  // Sent again only while the caller still wants it.
  const auto wanted = [guard, guarded] { return !guarded || guard; };
  sendSigned(cosKey, sts, send, wanted, [self, cosKey, done = std::move(done)](Reply reply) {
    if (!reply.transportOk) return done(RollFailure(RollFailure::Source::transport, reply.errorString));
    if (reply.status < 200 || reply.status > 299) {
      Log::line(QStringLiteral("❌ [RollSynToCosAction] COS 上传失败: HTTP ") + QString::number(reply.status) +
                QStringLiteral(", ") + syncBodyText(reply.body));
      return done(RollSyncError::httpError(reply.status));
    }
    // Emitted before done, while the picture is stored but this call has not yet registered it
    // with the roll.
    if (self) emit self->objectStored(cosKey);
    done(self ? self->publicUrl(cosKey) : QString());
  });
}

// Tells a refused key from other client errors by the code in the XML reply, of which the first
// 4096 bytes are searched. A 403 with ExpiredToken is true and leads to a renewal; a 403 with
// AccessDenied is false and stands as the answer.
bool RollSynToCosAction::refusesCredentials(int status, const QByteArray& body) {
  if (status < 400 || status > 499) return false;
  static const QRegularExpression code(QStringLiteral("<Code>\\s*([A-Za-z]+)\\s*</Code>"));
  const QString text = QString::fromUtf8(body.left(4096));
  const QString name = code.match(text).captured(1);
  return name == QLatin1String("InvalidAccessKeyId") || name == QLatin1String("ExpiredToken") ||
         name == QLatin1String("InvalidToken");
}

STSToken RollSynToCosAction::credentialsFor(const STSToken& given) const {
  // A refused key may have been renewed more than once; each renewal is new.
  STSToken creds = given;
  // m_renewed maps a refused key id to its replacement. If A was replaced by B and B by C, a
  // picture still holding A gets C in two hops. The limit of 16 ends the walk should the entries
  // ever form a loop.
  for (int hops = 0; hops < 16; ++hops) {
    const auto it = m_renewed.constFind(creds.secretId);
    if (it == m_renewed.constEnd()) break;
    creds = *it;
  }
  return creds;
}

// Gives the waiter a replacement for a refused key, from memory if another picture has already
// renewed it, otherwise by a fetch. Refusals for the same roll that arrive during the fetch join
// the waiting list and share its result.
void RollSynToCosAction::renewCredentials(const QString& rollId, const STSToken& refused, Done<STSToken> done) {
  // Renewed meanwhile (another picture of the run was refused first).
  if (const STSToken now = credentialsFor(refused); now.secretId != refused.secretId) return done(now);
  auto& waiting = m_renewing[rollId];
  // The refused key id is kept with each waiter, since pictures waiting for the same roll may have
  // been refused with different keys.
  waiting.emplace_back(refused.secretId, std::move(done));
  if (waiting.size() > 1) return;  // one fetch for every refusal of the roll meanwhile
  QPointer<RollSynToCosAction> self(this);
  fetchSTSToken(rollId, [self, rollId](RollResult<STSToken> fresh) {
    if (!self) return;
    // The list is removed before the waiters are called. A waiter that needs another renewal then
    // finds an empty list and starts a new fetch, instead of joining one that has already ended.
    auto waiters = self->m_renewing.take(rollId);
    for (auto& [refusedId, waiter] : waiters) {
      // The same key handed out again is no renewal: its second refusal is final.
      if (fresh.ok() && fresh.value().secretId != refusedId) self->m_renewed.insert(refusedId, fresh.value());
      waiter(fresh);
    }
  });
}

// Sends with the newest known credentials and, when the store refuses the key, renews them and
// sends at most once more. Other replies, and transport failures, go straight to done. With
// bodiless set the reply has no error text to read, so the status alone decides.
void RollSynToCosAction::sendSigned(const QString& cosKey, const STSToken& sts, SignedSend send,
                                    std::function<bool()> wanted, std::function<void(Reply)> done, bool bodiless) {
  // A caller may still hold a key that was refused earlier in the run; replacing it here saves a
  // request bound to fail.
  const STSToken creds = credentialsFor(sts);
  QPointer<RollSynToCosAction> self(this);
  send(creds, [self, cosKey, creds, send, wanted, bodiless, done = std::move(done)](Reply reply) mutable {
    // The part between the first two slashes: "brimtessa/R1/PIC0A.jpg" gives "R1". A key with
    // another first part or an invalid roll id names no roll to renew for, so its refusal is
    // final.
    const QString rollId = cosKey.section(QLatin1Char('/'), 1, 1);
    // A HEAD's refusal carries no code to read: any 403 may be the key's.
    const bool refused = bodiless ? reply.status == 403 : refusesCredentials(reply.status, reply.body);
    if (!self || !reply.transportOk || !refused ||
        !cosKey.startsWith(QStringLiteral("brimtessa/")) || !RollIds::isValid(rollId))
      return done(std::move(reply));
    Log::line(QStringLiteral("🔑 [RollSynToCosAction] 存储不再接受此临时凭证（HTTP ") + QString::number(reply.status) +
              QStringLiteral("），重新申请后再试一次: ") + syncBodyText(reply.body.left(512)));
    self->renewCredentials(rollId, creds, [self, send, wanted, done, refusal = reply](RollResult<STSToken> fresh) {
      if (!self) return;
      if (!fresh.ok()) {
        Log::line(QStringLiteral("❌ [RollSynToCosAction] 重新申请临时凭证失败: ") + fresh.failure().localizedDescription());
        // The store's own refusal is delivered, not the failure of the renewal, so the caller sees
        // the status of the request it made. The renewal's failure goes to the log.
        return done(refusal);
      }
      // The renewal takes time, and the caller may have given up meanwhile. An empty function, as
      // headObject passes, means there is nothing to ask.
      if (wanted && !wanted()) return done(refusal);
      send(fresh.value(), done);  // a second refusal is the answer
    });
  });
}

// Created on first use. Connections without a parent are adopted here and so are destroyed with
// this object; ones that already have a parent stay with it.
ObjectConnections& RollSynToCosAction::objectConnections() {
  if (!m_objects) m_objects = new ObjectConnections;
  if (!m_objects->parent()) m_objects->setParent(this);
  return *m_objects;
}

// Asks whether an object is stored without fetching it. done receives the HTTP status as a plain
// value, so a 404 is a successful answer meaning not there; only a lost exchange is a failure.
void RollSynToCosAction::headObject(const QString& cosKey, const STSToken& sts, Done<int> done) {
  const auto url = objectUrl(cosKey);
  if (!url) return done(RollSyncError::invalidURL());
  QPointer<RollSynToCosAction> self(this);
  const SignedSend send = [self, cosKey, url = *url](const STSToken& creds, std::function<void(Reply)> replied) {
    if (!self) return;
    const CosSigner signer(ObjectStoreConfig::hostHeader(url));
    const QString authorization = CosSigner::sign(QStringLiteral("head"), cosKey, signer.getHeaders(creds), creds,
                                                  QDateTime::currentMSecsSinceEpoch() / 1000)
                                      .authorization;
    const QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", authorization.toUtf8()},
                                                       {"x-cos-security-token", creds.token.toUtf8()}};
    QByteArray request = ObjectPutClient::requestHead("HEAD", url, headers, 0, true);
    const qint64 headSize = request.size();
    ObjectPutClient::send(
        self->objectConnections(), url, std::move(request), headSize, nullptr, {},
        [replied = std::move(replied)](ObjectPutClient::Reply r) {
          replied(Reply{r.transportOk, r.status, r.body, r.errorString});
        },
        self);
  };
  // The empty function means a repeat is always wanted, and the final true marks the reply as
  // bodiless, so any 403 leads to one renewal.
  sendSigned(
      cosKey, sts, send, {},
      [done = std::move(done)](Reply reply) {
        if (!reply.transportOk) return done(RollFailure(RollFailure::Source::transport, reply.errorString));
        done(reply.status);
      },
      true);
}

// Gathers the file's facts on a worker and then sends the registration. The local file id made
// here comes from the file name and time alone, so such a record names no folder and is matched by
// name in matchUploadedPicture.
void RollSynToCosAction::registerPic(const QString& rollId, const QString& picId, const QString& fileName,
                                     const QString& cosKey, const QString& cosUrl, const QString& filePath,
                                     std::optional<qint64> originalOrder, Done<std::optional<qint64>> done,
                                     const QString& mimeType) {
  if (!RollIds::isValid(rollId)) return done(RollSyncError::invalidURL());
  const QString type = mimeType.isEmpty() ? contentTypeForFile(filePath) : mimeType;
  QPointer<RollSynToCosAction> self(this);
  // Size, date and pixel size are read on a worker.
  const auto readFacts = [filePath]() -> std::optional<QJsonObject> {
    const QFileInfo info(filePath);
    if (!info.exists()) return std::nullopt;
    QJsonObject facts;
    facts.insert(QStringLiteral("file_size"), info.size());
    facts.insert(QStringLiteral("local_file_id"), localFileIdOf(filePath));
    const ImageSource::Properties image = ImageSource::readProperties(filePath);
    // An image whose size cannot be read is still registered, only without width and height; zeros
    // would pass for real measurements.
    if (image.pixelWidth > 0 && image.pixelHeight > 0) {
      facts.insert(QStringLiteral("width"), image.pixelWidth);
      facts.insert(QStringLiteral("height"), image.pixelHeight);
    }
    return facts;
  };
  Background::run(m_files->get(), this, readFacts,
                  [self, rollId, picId, fileName, cosKey, cosUrl, originalOrder, type, filePath,
                   done = std::move(done)](std::optional<QJsonObject> facts) mutable {
    if (!self) return;
    if (!facts) return done(RollSyncError::fileError(QStringLiteral("文件不存在: ") + filePath));
    self->sendRegistration(rollId, registrationBody(picId, fileName, cosKey, cosUrl, *facts, originalOrder, type),
                           std::move(done));
  });
}

// Starts from the facts and then sets the fixed keys, so a fact under one of those names is
// overwritten. original_order is left out when none is given and is not sent as 0 or null.
QJsonObject RollSynToCosAction::registrationBody(const QString& picId, const QString& fileName,
                                                 const QString& cosKey, const QString& cosUrl,
                                                 const QJsonObject& facts, std::optional<qint64> originalOrder,
                                                 const QString& type) {
  QJsonObject body = facts;
  body.insert(QStringLiteral("pic_id"), picId);
  body.insert(QStringLiteral("file_name"), fileName);
  body.insert(QStringLiteral("mime_type"), type);
  body.insert(QStringLiteral("cos_key"), cosKey);
  body.insert(QStringLiteral("cos_url"), cosUrl);
  if (originalOrder) body.insert(QStringLiteral("original_order"), *originalOrder);
  return body;
}

QString RollSynToCosAction::registrationUnknownText() {
  return QStringLiteral("登记结果未知：未收到服务器的答复，下次同步时确认");
}

// Used when a registration was sent but its answer was lost. It reads the roll's list instead of
// sending again: if the picture id is there, the registration took place; if it is missing or the
// list cannot be read, the outcome is reported as unknown and not as failed.
void RollSynToCosAction::recoverRegistration(const QString& rollId, const QString& picId, const RollFailure& why,
                                             Done<std::optional<qint64>> done) {
  Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 登记结果未知: ") + picId + QStringLiteral(", ") +
            why.localizedDescription());
  // Taken now because why is a reference that may no longer be valid when the list arrives.
  const bool timedOut = why.isTimeout();
  fetchExistingPics(rollId, [picId, timedOut, done = std::move(done)](RollResult<std::vector<ExistingPic>> pics) {
    if (pics.ok())
      for (const ExistingPic& pic : pics.value())
        if (pic.picId == picId) {
          Log::line(QStringLiteral("✅ [RollSynToCosAction] ROLL 已有本次登记的图片: ") + picId);
          // A success with no quota value, since the reply that would have carried the remaining
          // quota is the one that was lost.
          return done(std::optional<qint64>());
        }
    RollFailure unknown(RollFailure::Source::outcomeUnknown, registrationUnknownText());
    unknown.lostToTimeout = timedOut;  // a roll service that stopped answering still stops the run
    done(unknown);
  });
}

// Posts a finished body, with one repeat after a 401. A lost answer is passed on as a transport
// failure and is not looked up here; that is left to recoverRegistration.
void RollSynToCosAction::sendRegistration(const QString& rollId, const QJsonObject& body,
                                          Done<std::optional<qint64>> done) {
  if (!RollIds::isValid(rollId)) return done(RollSyncError::invalidURL());
  sendRoll(QStringLiteral("POST"), kRollsPath + rollId + QStringLiteral("/pics/add"),
           QJsonDocument(body).toJson(QJsonDocument::Compact), true,
           [done = std::move(done)](RollResult<Reply> r) {
             if (!r.ok()) return done(r.failure());
             done(readRegistrationReply(r.value()));
           });
}

// A success may come with or without a quota: data with remaining_quota 12 gives 12, and a reply
// without data is still a success, holding none. Callers therefore must not read a missing number
// as a failed registration.
RollResult<std::optional<qint64>> RollSynToCosAction::readRegistrationReply(const Reply& reply) {
  if (reply.status >= 200 && reply.status <= 299) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    if (error.error != QJsonParseError::NoError)
      return RollFailure(RollFailure::Source::decoding, QStringLiteral("JSON: ") + error.errorString());
    const QJsonObject top = doc.object();
    if (!doc.isObject() || top.value(QStringLiteral("success")) != QJsonValue(true)) return RollSyncError::invalidResponse();
    const QJsonValue data = top.value(QStringLiteral("data"));
    const QJsonValue remaining = data.toObject().value(QStringLiteral("remaining_quota"));
    return data.isObject() ? JsonInteger::read(remaining) : std::optional<qint64>();
  }
  if (reply.status == 400) {
    // A 400 whose body is not a JSON object gives an empty object here, matches nothing below and
    // ends as a plain HTTP error 400.
    const QJsonObject top = QJsonDocument::fromJson(reply.body).object();
    const QJsonValue why = top.value(QStringLiteral("error"));
    // The service marks a used-up quota only by this text, compared with case. The 1 is the single
    // picture this registration asks for, and a missing or unreadable quota number counts as 0.
    if (why.isString() && why.toString().contains(QStringLiteral("Insufficient pic quota")))
      return RollSyncError::insufficientQuota(JsonInteger::read(top.value(QStringLiteral("current_quota"))).value_or(0), 1,
                                              JsonInteger::read(top.value(QStringLiteral("quota_total"))).value_or(0));
  }
  return RollSyncError::httpError(reply.status);
}

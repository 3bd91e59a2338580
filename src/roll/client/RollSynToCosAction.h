#pragma once
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/PictureContent.h"
#include "platform/BackgroundAnswers.h"
#include "roll/client/CosSigner.h"
#include "roll/client/RollSyncError.h"

namespace Background {
class OwnedPool;
}

class QNetworkRequest;
class QThreadPool;
class ObjectConnections;

// A picture the roll already holds, from the roll's picture list.
struct ExistingPic {
  QString picId;                       // "pic_id"
  QString fileName;                    // "file_name"
  std::optional<qint64> fileSize;      // "file_size"
  QString createdAt;                   // "created_at"
  std::optional<QString> localFileId;  // "local_file_id"
  // Not the service's: a picture the running sync sent itself. Another file
  // of the same picture later in that run is a copy, not a change of it.
  bool sentThisRun = false;
  static std::optional<ExistingPic> fromJson(const QJsonObject& o, QString* why = nullptr);
  bool operator==(const ExistingPic&) const = default;
};

// Where the bucket is and where object requests go. The endpoint is a
// setting: $QEL_OBJECT_STORE_URL, else the user default "QEL_ObjectStoreURL",
// else https on the bucket host. Plain http is accepted only for loopback,
// so credentials and pictures never cross a network in the clear.
struct ObjectStoreConfig {
  QString bucket;          // $QEL_OBJECT_STORE_BUCKET / "QEL_ObjectStoreBucket"
  QString region;          // $QEL_OBJECT_STORE_REGION / "QEL_ObjectStoreRegion"
  QString domain = QStringLiteral("myqcloud.com");
  QString endpointOverride;  // scheme://host[:port], empty: the bucket host
  QString publicBaseURL;     // "QEL_ObjectStorePublicURL"; empty: the endpoint

  static ObjectStoreConfig standard();
  QString bucketHost() const { return CosSigner::bucketHost(bucket, region, domain); }
  // The checked endpoint, or none when the override is unusable.
  std::optional<QUrl> endpoint() const;
  // An override text checked: scheme and host only; https, or http to loopback.
  static std::optional<QUrl> checkedEndpoint(const QString& text);
  // The Host header value the network layer sends for this URL (port only
  // when not the scheme's default): the value that must be signed.
  static QString hostHeader(const QUrl& url);
};

// The upload half of a roll sync: credentials, the roll's picture list, the
// signed PUT of a picture and its registration with the roll.
//
// Requests to the roll service go through the account client's request core
// (reply cap, whole-call deadline); the object PUTs through a small HTTP/1.1
// client of their own with the same limits (ObjectPutClient).
//
// Threads: call on the GUI thread (the network manager lives there); `done`
// runs on the GUI thread exactly once. File reads happen on a worker.
class RollSynToCosAction : public QObject {
  Q_OBJECT
 public:
  template <typename T>
  using Done = std::function<void(RollResult<T>)>;

  // The sign-in seams: token, the check before a request, the renewal after a 401.
  struct Session {
    std::function<std::optional<QString>()> token;
    std::function<void(std::function<void()>)> ensureTokenValid;
    std::function<void(std::function<void(bool)>)> handle401;
    static Session signedIn();  // LoginManager and the roll client's token
  };

  RollSynToCosAction(QString baseURL, ObjectStoreConfig store, Session session = Session::signedIn(),
                     QObject* parent = nullptr);
  ~RollSynToCosAction() override;
  // The process-wide instance with the configured roll service and store.
  static RollSynToCosAction& shared();

  const QString baseURL;
  const ObjectStoreConfig store;
  const QString cosRegion;
  const QString cosBucket;
  const QString cosBaseURL;

  static constexpr int kPageSize = 1000;
  static constexpr int kTimeoutMs = 60000;
  // A roll reply's cap: a page of 1000 picture records stays well below it.
  static constexpr qint64 kMaxReplyBytes = 8LL * 1024 * 1024;

  void fetchSTSToken(const QString& rollId, Done<STSToken> done);
  // Every picture of the roll, page by page until the reply's total.
  void fetchExistingPics(const QString& rollId, Done<std::vector<ExistingPic>> done);
  // One page ("/pics?limit=&offset="): the pictures and the total.
  void fetchPicPage(const QString& rollId, qint64 limit, qint64 offset,
                    Done<std::pair<std::vector<ExistingPic>, qint64>> done);
  // The record of a folder's picture: the one whose local_file_id names this
  // folder and file ("<folder>/<name>_<secs>"), else an older record of the
  // same file name that names no folder. Sibling folders share a roll and may
  // hold the same names: a record naming another folder is another picture.
  static std::optional<ExistingPic> matchUploadedPicture(const QString& folderKey, const QString& fileName,
                                                         const std::vector<ExistingPic>& pics);
  // The roll's record of a picture whose content (PictureContent::text()) and
  // place are known, one rule whatever the order things happened in:
  //  - a record of the same picture (PictureContent::samePicture), wherever it
  //    was taken from and under whatever name (a rename or a move, ours or
  //    another program's, is no new picture); `olderCopy` when its bytes
  //    differ (turned by us since it went up: the roll shows it unturned),
  //    unless the record is one this run sent (`copyOfSent`: another file
  //    of that picture in the folder); a record of these very bytes first;
  //  - else a record of these very bytes (an earlier version's, which knew
  //    only the whole file);
  //  - else this folder's record of the name (an older record of the name
  //    that names no folder): taken when either content is unknown; none when
  //    the record knows its picture (another picture was saved under the
  //    name: it is sent); when the record knows only the bytes it had, an
  //    `olderCopy` to be confirmed (`turnedFromFile`: PictureContent::turnedFrom
  //    tells a turn of ours from another picture).
  struct InRoll {
    ExistingPic pic;
    bool olderCopy = false;
    QString turnedFromFile;  // set: the olderCopy holds only if the picture was turned from these bytes
    bool copyOfSent = false;  // the same picture as one this run sent
  };
  static std::optional<InRoll> findInRoll(const QString& folderKey, const QString& fileName, const QString& content,
                                          const std::vector<ExistingPic>& pics);
  // The content a record was registered with (the end of its local file id), or empty.
  static PictureContent contentIn(const ExistingPic& pic);
  // A name of `sharedNames` (held by this folder and a sibling) that an older
  // record naming no folder carries: whose picture it is cannot be told.
  static std::optional<QString> ambiguousName(const QStringList& sharedNames, const std::vector<ExistingPic>& pics);
  // PUTs the file under `cosKey`; the public URL. `contentType` empty: from
  // the extension. `abortOn` destroyed aborts the transfer; `sent` reports bytes.
  // Credentials the store refuses as unknown or expired (a restarted store, a
  // long run) are fetched anew once for the roll of the key and the PUT sent
  // again with them; a second refusal is the answer. Later requests signed
  // with the refused key use the new credentials at once.
  void uploadToCOS(const QString& filePath, const QString& cosKey, const STSToken& sts, Done<QString> done,
                   const QString& contentType = {}, const QObject* abortOn = nullptr,
                   std::function<void(qint64)> sent = {});
  // Registers the picture; the remaining quota when the reply gives one.
  void registerPic(const QString& rollId, const QString& picId, const QString& fileName, const QString& cosKey,
                   const QString& cosUrl, const QString& filePath, std::optional<qint64> originalOrder,
                   Done<std::optional<qint64>> done, const QString& mimeType = {});

  // The store's status for a HEAD of the object (200: stored, 404: not).
  // Refused credentials are renewed once, as for a PUT.
  void headObject(const QString& cosKey, const STSToken& sts, Done<int> done);
  // PUTs bytes already read under `cosKey`; the public URL. As uploadToCOS.
  void putObject(const QByteArray& bytes, const QString& cosKey, const STSToken& sts, Done<QString> done,
                 const QString& type, const QObject* abortOn, std::function<void(qint64)> sent);
  // The registration's body of a picture: `facts` (size, local file id,
  // pixel size) with its ids, key, URL, type and order.
  static QJsonObject registrationBody(const QString& picId, const QString& fileName, const QString& cosKey,
                                      const QString& cosUrl, const QJsonObject& facts,
                                      std::optional<qint64> originalOrder, const QString& type);
  // POSTs a registration body; the remaining quota when the reply gives one.
  void sendRegistration(const QString& rollId, const QJsonObject& body, Done<std::optional<qint64>> done);
  // A registration whose answer was lost: the roll's pictures read again;
  // `outcomeUnknown` when the roll does not list it.
  void recoverRegistration(const QString& rollId, const QString& picId, const RollFailure& why,
                           Done<std::optional<qint64>> done);

  // The store refused a request's credentials as unknown or expired (its
  // error code "InvalidAccessKeyId", "ExpiredToken" or "InvalidToken"): new
  // credentials of the roll may mend it.
  static bool refusesCredentials(int status, const QByteArray& body);
  // What a registration whose answer was lost, and which the roll does not
  // list when read again, says.
  static QString registrationUnknownText();

  CosSigner signer() const;
  QString signCOSRequestDebugGET(const QString& objectPath, const STSToken& sts) const;
  // The URL an object request goes to, or none when the endpoint is unusable.
  std::optional<QUrl> objectUrl(const QString& cosKey) const;
  QString publicUrl(const QString& cosKey) const { return cosBaseURL + QLatin1Char('/') + cosKey; }

  static std::optional<QString> mimeType(const QString& lowerExtension);
  static QString contentTypeForFile(const QString& filePath);
  // "PIC" and 16 upper-case hex digits.
  static QString makePicId();
  // "brimtessa/<roll>/<pic>.<ext>"; `ext` empty gives "jpg".
  static QString cosKey(const QString& rollId, const QString& picId, const QString& ext);
  // "<name>_<secs>": the older records' form.
  static QString localFileId(const QString& fileName, qint64 modifiedSecs);
  // "<folder>/<name>_<secs>": what an index image is registered with.
  static QString localFileId(const QString& folderKey, const QString& fileName, qint64 modifiedSecs);
  // The index image's: "<folder>/<name>_<secs>", then "#" and the content of
  // the picture it was made from when known ("#sha256:<hex>").
  static QString localFileIdOf(const QString& folderKey, const QString& indexImagePath, const QString& content);
  // The file's local file id from its modification time (now when unreadable).
  static QString localFileIdOf(const QString& filePath);

  QThreadPool& fileWorkers();
  // Kept object-store connections (uploads use their own sockets: TCP_NODELAY).
  ObjectConnections& objectConnections();

  // One reply as the callers judge it.
  struct Reply {
    bool transportOk = false;
    int status = 0;
    QByteArray body;
    QString errorString;
  };
  // The roll service's answers as the sync reads them: credentials, a page
  // of the roll's pictures, a registration (the remaining quota when given).
  static RollResult<STSToken> readSTSTokenReply(const Reply& reply);
  static RollResult<std::pair<std::vector<ExistingPic>, qint64>> readPicPageReply(const Reply& reply);
  static RollResult<std::optional<qint64>> readRegistrationReply(const Reply& reply);

 signals:
  // The store answered a PUT with success: it holds the object under `cosKey`
  // (emitted before the caller hears of it).
  void objectStored(const QString& cosKey);

 private:
  // One signed store request, sent with the given credentials.
  using SignedSend = std::function<void(const STSToken& sts, std::function<void(Reply)> replied)>;
  // Sends with the credentials standing for `sts` now; when the store refuses
  // them as unknown or expired, fetches the roll's credentials once and sends
  // again with those (unless `wanted` says no more: the refusal stands).
  // `bodiless`: a HEAD, whose refusal has no code to read.
  void sendSigned(const QString& cosKey, const STSToken& sts, SignedSend send, std::function<bool()> wanted,
                  std::function<void(Reply)> done, bool bodiless = false);
  STSToken credentialsFor(const STSToken& given) const;
  void renewCredentials(const QString& rollId, const STSToken& refused, Done<STSToken> done);
  // Credentials fetched in place of refused ones, by the refused secret id.
  QHash<QString, STSToken> m_renewed;
  // Renewals under way by roll: the refused secret ids and who waits.
  QHash<QString, std::vector<std::pair<QString, Done<STSToken>>>> m_renewing;

  void sendRoll(const QString& method, const QString& path, const std::optional<QByteArray>& body,
                bool resendAfter401, std::function<void(RollResult<Reply>)> done);
  void sendOnce(const QString& method, const QString& path, const std::optional<QByteArray>& body,
                const QString& token, std::function<void(RollResult<Reply>)> done);

  Session m_session;
  ObjectConnections* m_objects = nullptr;
  std::unique_ptr<Background::OwnedPool> m_files;
};

#pragma once
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "roll/client/CosSigner.h"
#include "roll/client/RollSyncError.h"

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
// client of their own with the same limits.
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
  // The picture the file already is: the first of the same file name, else
  // one whose local_file_id equals the file's. Reads the file's date.
  static std::optional<ExistingPic> matchUploadedPicture(const QString& fileName, const QString& filePath,
                                                         const std::vector<ExistingPic>& pics);
  // PUTs the file under `cosKey`; the public URL. `contentType` empty: from
  // the extension. `abortOn` destroyed aborts the transfer; `sent` reports bytes.
  void uploadToCOS(const QString& filePath, const QString& cosKey, const STSToken& sts, Done<QString> done,
                   const QString& contentType = {}, const QObject* abortOn = nullptr,
                   std::function<void(qint64)> sent = {});
  // Registers the picture; the remaining quota when the reply gives one.
  void registerPic(const QString& rollId, const QString& picId, const QString& fileName, const QString& cosKey,
                   const QString& cosUrl, const QString& filePath, std::optional<qint64> originalOrder,
                   Done<std::optional<qint64>> done, const QString& mimeType = {});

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
  // "<name>_<secs>".
  static QString localFileId(const QString& fileName, qint64 modifiedSecs);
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

 private:
  void sendRoll(const QString& method, const QString& path, const std::optional<QByteArray>& body,
                bool resendAfter401, std::function<void(RollResult<Reply>)> done);
  void sendOnce(const QString& method, const QString& path, const std::optional<QByteArray>& body,
                const QString& token, std::function<void(RollResult<Reply>)> done);

  Session m_session;
  ObjectConnections* m_objects = nullptr;
  std::unique_ptr<QThreadPool> m_files;
};

// One upload pass over a list of index images (JPEG data whatever the name):
// the roll's pictures are read, files already in the roll are skipped, the
// quota is checked against exactly the files that will be sent, and those go
// up on a bounded pool, each one registered after its upload. One file's
// failure never stops the others; the outcome says how many failed.
class RollUploadRun : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { completed, partialFailure, failed, cancelled, quotaInsufficient };
  struct Options {
    int concurrency = 4;
    std::optional<qint64> picQuota;    // remaining quota known before the run
    QHash<QString, qint64> originalOrders;  // by file name
  };
  struct Progress {
    int filesDone = 0;  // uploaded, skipped or failed
    int filesTotal = 0;
    qint64 bytesDone = 0;  // of the files being sent
    qint64 bytesTotal = 0;
    int failed = 0;
  };
  struct Result {
    Outcome outcome = Outcome::failed;
    int uploaded = 0;
    int alreadyPresent = 0;
    int failed = 0;
    int notStarted = 0;
    QStringList uploadedFiles;  // registered with the roll
    QStringList failedFiles;
    std::optional<RollFailure> error;  // what stopped the run, or the first failure
    std::optional<qint64> remainingQuota;
  };

  RollUploadRun(RollSynToCosAction& action, QString rollId, QStringList filePaths, Options options,
                QObject* parent = nullptr);
  ~RollUploadRun() override;
  void start();
  // Stops sending: running transfers are aborted, nothing new starts.
  void cancel();
  bool isRunning() const { return m_running; }

  static QString outcomeText(Outcome outcome);

 signals:
  void progressed(const RollUploadRun::Progress& progress);
  void finished(const RollUploadRun::Result& result);

 private:
  struct Item {
    QString path;
    QString name;
    qint64 size = 0;
  };
  void planned(std::vector<Item> toSend, int alreadyPresent);
  void pump();
  void uploadOne(const Item& item);
  void pumpRegistrations();
  void itemFailed(const Item& item, const RollFailure& failure);
  void emitProgress();
  void finish(Outcome outcome);
  void maybeFinish();

  RollSynToCosAction& m_action;
  const QString m_rollId;
  const QStringList m_paths;
  const Options m_options;
  STSToken m_sts;
  std::vector<Item> m_queue;
  size_t m_next = 0;
  int m_uploading = 0;
  bool m_registering = false;
  struct Uploaded {
    Item item;
    QString picId;
    QString key;
    QString url;
  };
  std::vector<Uploaded> m_toRegister;
  QHash<QString, qint64> m_sentBytes;
  Progress m_progress;
  Result m_result;
  bool m_running = false;
  bool m_planned = false;
  bool m_cancelled = false;
  bool m_stopped = false;  // quota ran out: nothing new starts
  bool m_done = false;
  QObject* m_inflight = nullptr;  // destroyed on cancel: aborts the transfers
};

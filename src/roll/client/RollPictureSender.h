#pragma once
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "roll/client/RollSynToCosAction.h"

// Index images on their way into a roll: each one read once (its bytes and
// the record they get, its note written before the PUT can go), stored and
// registered, or read ahead while the one before goes up; and, before a run
// sends anything, the objects an earlier run left without their record. It
// alone keeps what is in flight, so a settle leaves the notes of pictures
// being sent alone. GUI thread; the client outlives it.
class RollPictureSender : public QObject {
  Q_OBJECT
 public:
  template <typename T>
  using Done = RollSynToCosAction::Done<T>;

  explicit RollPictureSender(RollSynToCosAction& client, QObject* parent = nullptr);
  // The process-wide sender over RollSynToCosAction::shared().
  static RollPictureSender& shared();

  // One index image into the roll: its object, then its registration. Index
  // images hold JPEG data whatever their name (IMG_7.CR2 names a JPEG), so
  // they go up as JPEG under a ".jpg" key. The remaining quota when known.
  // `abortOn` destroyed stops the transfer while its body is still going out;
  // once the store has the object it is registered all the same, and `done`
  // comes in every case.
  void sendIndexImage(const QString& rollId, const QString& indexImagePath, const STSToken& sts,
                      std::optional<qint64> originalOrder, Done<std::optional<qint64>> done,
                      const QObject* abortOn = nullptr);
  // Starts reading an index image that sendIndexImage will take soon (same
  // roll and order), so its bytes are there when its turn comes. Only the
  // newest few are kept; one dropped unsent forgets the note its read wrote.
  void readAhead(const QString& rollId, const QString& indexImagePath, std::optional<qint64> originalOrder);
  // Drops the read-ahead of the picture when its run will not send it (the
  // run ended): the note its read wrote goes, once the read has landed.
  void dropReadAhead(const QString& rollId, const QString& indexImagePath);

  // The uploads of the roll that an earlier run left without their record (a
  // quit or a crash between the stored object and its registration, a
  // registration that failed; UnsettledUploads): each object the store holds
  // (a HEAD) is registered now with the record it was to have, one it does
  // not hold is forgotten. `done` gets the records made, or why the roll's
  // state could not be told, in which case nothing more should go up.
  void settleUnregistered(const QString& rollId, const STSToken& sts, std::vector<ExistingPic> pics,
                          Done<std::vector<ExistingPic>> done);

 private:
  // One read of an index image: its bytes and the registration they get (its
  // pic id and key chosen, its note written before the read is handed over).
  struct IndexRead {
    QString picId;
    std::optional<QByteArray> bytes;
    QString error;
    QJsonObject registration;
  };
  // What a read is for: the picture, its roll and order, its pic id.
  struct ReadFor {
    QString path;
    QString rollId;
    std::optional<qint64> order;
    QString picId;
    QString baseURL;  // of the public URL
  };
  struct PendingRead {
    ReadFor what;
    std::optional<IndexRead> read;
    std::function<void(IndexRead)> waiter;
    bool abandoned = false;  // no run will send it: its note goes once the read lands
  };
  static IndexRead readIndexImage(const ReadFor& what);
  void startRead(const QString& rollId, const QString& indexImagePath, std::optional<qint64> order,
                 std::function<void(IndexRead)> done);
  ReadFor readFor(const QString& rollId, const QString& indexImagePath, std::optional<qint64> order);
  void abandon(const std::shared_ptr<PendingRead>& pending);
  void forgetNote(const QString& rollId, const QString& picId);

  RollSynToCosAction& m_client;
  std::vector<std::shared_ptr<PendingRead>> m_readAhead;
  // Pic ids between their read and their end: a settle leaves their notes alone.
  QSet<QString> m_sending;
};

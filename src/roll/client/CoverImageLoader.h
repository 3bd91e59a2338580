#pragma once
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "roll/client/RollRecords.h"

class RollSynToCosAction;

// The cover picture of a roll card: a signed link of the record when it has
// one ("?" in it), else the object straight from the bucket with a GET signed
// by the roll's temporary credentials. Every failure ends in no image; nothing
// is thrown or retried. A cover once loaded is kept in the one ThumbnailCache
// (under cacheKey) and served from there without a request. The trace is
// switched by the user default "FeatureLog_<featureName>" (off by default);
// credentials are masked in it.
//
// Threads: call on the GUI thread; `done` runs there exactly once. Bodies are
// decoded on the thumbnail service's lane.
class RollListCoverImageLoader : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(std::optional<QImage>)>;

  explicit RollListCoverImageLoader(RollSynToCosAction& action,
                                    QString featureName = QStringLiteral("BRIMTESSA-COS-IMAGE"),
                                    QObject* parent = nullptr);
  static RollListCoverImageLoader& shared();

  const QString featureName;
  static constexpr int kTimeoutMs = 60000;
  static constexpr qint64 kMaxBodyBytes = 32LL * 1024 * 1024;

  virtual void loadCoverImage(const RollPic& pic, const QString& rollId, Done done);
  // Where a roll's cover is kept in the ThumbnailCache (never a file path).
  static QString cacheKey(const QString& rollId, const QString& cosKey);
  virtual void downloadDirect(const QString& url, Done done);
  virtual void downloadWithSTS(const QString& rollId, const QString& cosKey, Done done);

 private:
  void trace(const QString& line) const;
  void sizeBlock(const QString& heading, const QImage& image, qint64 bytes, const QStringList& ids) const;
  // `body` decoded on the thumbnail lane; `done` gets it on the GUI thread
  // (a null image when it is no picture, or when this loader is gone).
  void decode(const QByteArray& body, const QString& label, std::function<void(QImage)> done);
  RollSynToCosAction& m_action;
};

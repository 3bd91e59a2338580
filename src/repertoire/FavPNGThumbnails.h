#pragma once
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/FrameBatch.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailService.h"

// File work behind the favourite PNG waterfall: the pixel size of every PNG
// of the list (headers only, read in batches on a lane of their own) and
// thumbnails of the items on or near the screen, made at their displayed
// size by the thumbnail service (ThumbnailService) and kept in its one
// ThumbnailCache, visible items first. Main thread only; results arrive
// together once a frame at most.
class FavPNGThumbnails : public QObject {
  Q_OBJECT
 public:
  // What a header read gives: the picture's pixel size (invalid when the
  // file is missing or no image) and the stamp that keys the cache.
  struct Header {
    QSize pixelSize;
    qint64 modifiedMs = 0;
    qint64 bytes = -1;
    bool readable() const { return pixelSize.isValid() && !pixelSize.isEmpty(); }
    bool sameStamp(const Header& o) const {
      return pixelSize == o.pixelSize && modifiedMs == o.modifiedMs && bytes == o.bytes;
    }
    // What the thumbnail cache checks its entries against.
    ThumbnailCache::FileStamp stamp() const { return {bytes, modifiedMs}; }
  };
  enum class Phase { none, loading, loaded, failed };

  // Header of one file: stat plus the image header, no decoding. Any thread.
  static Header readHeader(const QString& path);
  // Pixel size of an item `itemWidth` points wide showing a picture of `pixelSize`.
  static QSize targetPixels(QSize pixelSize, double itemWidth, double devicePixelRatio);

  explicit FavPNGThumbnails(QObject* parent = nullptr);
  ~FavPNGThumbnails() override;

  // A new list: pending work is cancelled and late answers of the old list
  // dropped. Entries of the same path keep their header and picture until
  // their header is read again and shows the file changed.
  void setFiles(const QStringList& paths);
  const QStringList& files() const { return m_files; }
  // The item width and screen density thumbnails are made for; a change lets
  // the held pictures go.
  void setTarget(double itemWidth, double devicePixelRatio);

  std::optional<Header> header(int index) const;
  Phase phase(int index) const;
  QImage image(int index) const;
  bool headersComplete() const { return m_headerJobsLeft == 0; }

  // Loads the items of `wanted` in order, the first `urgent` of them ahead of
  // the rest; cache hits are filled at once, items whose size is not known
  // yet wait for their header. Pending loads of other items are cancelled
  // (never decoded unless already begun) and their held pictures let go.
  void request(const QList<int>& wanted, int urgent);

  // Thumbnails decoded at once: the thumbnail service's lanes bound them.
  static int concurrentDecodes();
  int pendingCount() const { return int(m_pending.size()); }
  int heldCount() const { return int(m_images.size()); }

  // Header batches read per job.
  static constexpr int kHeaderBatch = 64;

 signals:
  // Headers (sizes) became known; once per delivered batch.
  void headersChanged();
  // Thumbnails finished or failed; once per delivered batch.
  void thumbnailsChanged();

 private:
  struct HeaderResult {
    quint64 generation;
    std::vector<std::pair<int, Header>> headers;
  };
  struct ThumbResult {
    quint64 generation;
    int index;
    CancelToken cancelled;
    Header header;
    QSize target;
    QImage image;
  };
  void startHeaderPass();
  void start(int index, bool visible);
  void deliverHeaders(std::vector<HeaderResult>& results);
  void deliverThumbs(std::vector<ThumbResult>& results);
  void setHeader(int index, const Header& header);
  QSize currentTarget(const Header& header) const;
  // What the service is asked for: the frame, with the corners at this density.
  ThumbnailShape shape(QSize target) const;
  bool tryCache(int index);

  QStringList m_files;
  quint64 m_generation = 0;
  CancelToken m_headerCancel;
  int m_headerJobsLeft = 0;
  QVector<std::optional<Header>> m_headers;
  QVector<bool> m_provisional;  // header carried over from the previous list
  QHash<int, QImage> m_images;
  QHash<int, CancelToken> m_pending;
  QSet<int> m_failed;
  double m_itemWidth = 210;
  double m_dpr = 1;
  FrameBatch<HeaderResult> m_headerResults;
  FrameBatch<ThumbResult> m_thumbResults;
};

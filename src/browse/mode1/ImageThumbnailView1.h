#pragma once
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

class QPainter;
class QThreadPool;

// One cell of the mode-1 grid: an 80 × 80 thumbnail with selection and focus
// rings, and under it one small swatch per Finder tag of the file. Cells are
// painted by the grid (no widget per picture); this holds their drawing and
// their disk load.
class ImageThumbnailView1 {
 public:
  static constexpr int kSide = 80;
  static constexpr int kStackSpacing = 4;
  static constexpr int kSwatchWidth = 12;
  static constexpr int kSwatchHeight = 8;
  static constexpr int kSwatchSpacing = 2;
  static constexpr double kCornerRadius = 6;

  // Thumbnail cache key of a file: folder path, "/", file name.
  static QString cacheKey(const QString& folderPath, const QString& fileName);
  // Height of a cell: the thumbnail, plus the swatch row when it has tags.
  static int cellHeight(bool hasTags) { return hasTags ? kSide + kStackSpacing + kSwatchHeight : kSide; }

  // The colour of a Finder tag: the colour labels by their Chinese or English
  // names (any letter case), grey, else a colour derived from the name's hash
  // (stable within one run).
  static QColor tagColor(const QString& tagName);

  enum class Phase { loading, loaded, failed };
  struct Cell {
    bool isSelected = false;
    bool isFocused = false;
    QStringList fileTags;
    QImage image;  // null while loading or after a failure
    Phase phase = Phase::loading;
  };
  // Paints one cell whose top-left corner is `origin`.
  static void paint(QPainter& p, const QPointF& origin, const Cell& cell, int spinnerStep = 0);
  static void paintTagSwatch(QPainter& p, const QRectF& rect, const QString& tagName);

  // The load of one thumbnail from disk (blocking; a worker thread): through
  // the folder's bookmark when it resolves, inside the folder's scoped access.
  // Returns the image (null on failure) and the number stored beside it in
  // the cache.
  static std::pair<QImage, double> loadThumbnailFromDisk(const QString& folderPath,
                                                         const std::optional<QByteArray>& bookmarkData,
                                                         const QString& fileName);
};

// The grid's thumbnail store: the images of the cells on or near the screen,
// filled from the shared cache at once or from disk in the background,
// visible cells first. Main thread only.
class ThumbnailLoader1 : public QObject {
  Q_OBJECT
 public:
  explicit ThumbnailLoader1(QObject* parent = nullptr);
  ~ThumbnailLoader1() override;

  // A new folder (or bookmark): every image and pending load is dropped.
  void setFolder(const QString& folderPath, const std::optional<QByteArray>& bookmarkData);
  QString folderPath() const { return m_folderPath; }

  ImageThumbnailView1::Phase phase(const QString& fileName) const;
  QImage image(const QString& fileName) const { return m_images.value(fileName); }

  // Loads the names of `wanted` in order, the first `urgent` of them (the
  // visible cells) ahead of the rest; cache hits are filled at once. Pending
  // loads of names not wanted are cancelled, and images of names outside
  // `retain` are let go. Returns true when an image was filled from the cache.
  bool request(const QStringList& wanted, int urgent, const QSet<QString>& retain);
  // Forgets one file (it left the list or changed on disk).
  void forget(const QString& fileName);

  int pendingCount() const { return int(m_pending.size()); }
  int heldCount() const { return int(m_images.size()); }

 signals:
  void thumbnailReady(const QString& fileName);

 private:
  void start(const QString& fileName, int priority);

  QString m_folderPath;
  std::optional<QByteArray> m_bookmarkData;
  quint64 m_generation = 0;
  QHash<QString, QImage> m_images;
  QSet<QString> m_failed;
  QHash<QString, std::shared_ptr<std::atomic<bool>>> m_pending;  // cancel flags
  QThreadPool* m_pool;
};

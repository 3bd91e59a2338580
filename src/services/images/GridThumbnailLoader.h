#pragma once
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/FrameBatch.h"
#include "services/images/ThumbnailService.h"

// The thumbnail store of one grid: the images of the cells on or near the
// screen, asked of the one thumbnail service (which takes them from the
// shared ThumbnailCache while the file is as it was when cached, else from
// disk), the selected cell first, then the visible ones. Every grid (browse
// modes, flow, cards, the favourites channel) owns one and only paints what
// it holds. Main thread only; loads finish on the GUI thread, those of one
// frame together, and emit thumbnailReady.
class GridThumbnailLoader : public QObject {
  Q_OBJECT
 public:
  enum class Phase { loading, loaded, failed };

  explicit GridThumbnailLoader(QObject* parent = nullptr);
  ~GridThumbnailLoader() override;

  // A file's path as the grid asks for it (and the key of its grid-cell
  // picture in the shared ThumbnailCache): folder path, "/" unless it ends
  // with one, file name.
  static QString cacheKey(const QString& folderPath, const QString& fileName);

  // A new folder (or bookmark): every image and pending load is dropped and
  // loads still running are ignored when they finish (generation number).
  // The files are read through the bookmark when it resolves.
  void setFolder(const QString& folderPath, const std::optional<QByteArray>& bookmarkData);
  // What the cells show: the grid's thumbnail unless told otherwise (the
  // flow's cards and folder covers). Another shape drops what is held, as a
  // new folder does.
  void setShape(const ThumbnailShape& shape);
  QString folderPath() const { return m_folderPath; }
  // Loads run below the GUI thread (WorkerPriority) unless turned off: on a
  // screen whose pictures are the whole wait and that takes no held keys
  // (HOME, the flow) they would otherwise get a quarter of a core each beside
  // busy processes. Set before the first request.
  void setBelowGuiThread(bool below) { m_belowGuiThread = below; }

  Phase phase(const QString& fileName) const;
  // A failed file whose stated size is over the pixel budget: that size
  // (empty otherwise), so its cell can say why it shows no picture.
  QSize tooLargeSize(const QString& fileName) const { return m_tooLarge.value(fileName); }
  QImage image(const QString& fileName) const { return m_images.value(fileName); }

  // Loads the names of `wanted` in order, `selected` (when among them) first,
  // then the first `urgent` of them (the visible cells) ahead of the rest; a
  // cache hit needs the file's size and time, so it too comes from a worker,
  // without a decode. Pending
  // loads of names not wanted are cancelled, and images of names outside
  // `retain` are let go. A load asked for a visible cell that has not begun
  // when its cell leaves the view is dropped and waits until the cell is
  // visible again (rows a held key has passed are never decoded). Within
  // each of those groups the names of `ranks` go by their rank, highest
  // first (ThumbnailService::Request::rank), the rest after them in order; a
  // pending load whose rank changed is ranked anew.
  void request(const QStringList& wanted, int urgent, const QSet<QString>& retain,
               const QString& selected = QString(), const QHash<QString, qint64>& ranks = {});
  // Forgets one file (it left the list or changed on disk).
  void forget(const QString& fileName);
  // Forgets every file, as a new folder does: the folder was listed anew and
  // a name may now be another file (another program saved over it).
  void forgetAll() { dropAll(); }

  int pendingCount() const { return int(m_pending.size()); }
  int heldCount() const { return int(m_images.size()); }

 signals:
  void thumbnailReady(const QString& fileName);

 private:
  using Priority = ThumbnailService::Priority;
  struct Pending {
    CancelToken cancel;
    Priority priority;
    qint64 rank = 0;
  };
  struct Result {
    QString fileName;
    quint64 generation;
    CancelToken cancel;
    ThumbnailService::Result thumbnail;
  };
  void start(const QString& fileName, Priority priority, qint64 rank, const CancelToken& cancel);
  void deliver(std::vector<Result>& results);
  void dropAll();

  QString m_folderPath;
  ThumbnailShape m_shape;
  bool m_belowGuiThread = true;
  std::optional<QByteArray> m_bookmarkData;
  quint64 m_generation = 0;
  QHash<QString, QImage> m_images;
  QSet<QString> m_failed;
  QHash<QString, QSize> m_tooLarge;
  QHash<QString, Pending> m_pending;
  QSet<QString> m_leftView;  // dropped when their cell left the view
  FrameBatch<Result> m_results;
};

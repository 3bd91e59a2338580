#pragma once
#include <atomic>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/PictureContent.h"
#include "platform/Background.h"
#include "platform/CancelToken.h"
#include "roll/client/RollSyncError.h"

// Finished index images on their way from the index pass to the upload, which
// takes them one at a time when the pass reports progress: nobody waits on
// the stream. Any thread may yield; yields after close() (the consumer has
// gone) are dropped.
class IndexImageStream {
 public:
  void yield(const QString& indexImagePath);
  void finish();
  // The consumer has gone: drops what is queued and what comes later.
  void close();
  // The oldest queued path, or none.
  std::optional<QString> tryNext();
  // The path tryNext would give, left queued.
  std::optional<QString> peek() const;
  bool isFinished() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<QString> m_queue;
  bool m_finished = false;
  bool m_closed = false;
};

// Renders the pictures of a folder as index images (JPEG, long edge at most
// 800, quality 80) into "<roll id>-IDX-DIR/<folder name>" beside the folder, a few at a time,
// and hands each finished one to the stream at once.
class RollIndexAction {
 public:
  static constexpr int kMaxLongEdge = 800;
  static constexpr int kJpegQuality = 80;

  // Called on the GUI thread after every picture, whatever its outcome.
  using Progress = Background::Progress;
  // Called on the GUI thread when the run ends: none, or why it stopped early.
  using Done = std::function<void(std::optional<RollSyncError>)>;

  // A roll's pictures (ImageFormats::rollPictureExtensions()).
  static const QStringList& pictureExtensions();
  // The extension after the last dot (none for ".name"), lower-cased, is one of them.
  static bool isPictureName(const QString& fileName);

  // Picture file names directly in the folder (hidden ones included), sorted
  // by plain string comparison. Empty when the folder cannot be listed.
  // Names that are not valid UTF-8 reach no file by any path built here:
  // they are left out and counted in `undecodable`.
  static QStringList listImageFiles(const QString& folderPath, int* undecodable = nullptr);

  // <parent of folder>/<roll id>-IDX-DIR (a trailing slash on the folder changes nothing).
  static QString indexDirectoryPath(const QString& rollId, const QString& folderPath);
  // The folder's own index images: <roll id>-IDX-DIR/<folder name>. Sibling
  // folders share the roll and its index folder, and may hold the same names.
  static QString folderIndexPath(const QString& rollId, const QString& folderPath);
  // The folder's name as its index images and roll records carry it.
  static QString folderKey(const QString& folderPath);
  // Creates the index folder when missing; none (and a log line) when it
  // cannot be had: creation failed, a file or a link in its place, an invalid id.
  static std::optional<QString> ensureIndexDirectory(const QString& rollId, const QString& folderPath);
  // The same for folderIndexPath (the index folder made first).
  static std::optional<QString> ensureFolderIndexDirectory(const QString& rollId, const QString& folderPath);

  // Slots for the run: the processor count held to 2..4.
  static int slotCount(int processorCount);

  // The size an index image of a decoded picture gets: the long edge cut to
  // 800 in double precision, each side then made even downwards. An empty
  // size: the picture cannot be indexed (a side would be 0).
  static QSize indexSize(QSize decoded);

  // Decodes (orientation applied, through ImageSource) and reduces one
  // picture; a null image when it cannot be decoded. Worker threads only.
  static QImage processImageForIndex(const QString& picturePath);
  // JPEG at quality 80, written atomically, carrying `stamp` (the picture it
  // was made from) and `content` (that picture's PictureContent::text()) in
  // comments. Logs a write failure.
  static bool saveIndexImage(const QImage& image, const QString& destinationPath, const QString& stamp = {},
                             const QString& content = {});
  // What tells whether a picture is still the one read before, without
  // reading it: its size, modification and change times, device and inode,
  // and a digest of its first and last 64 KiB (a card's file system keeps no
  // change time). Empty when it is not a readable file. Any write to the
  // file (an edit that keeps its size and modification time too) gives another.
  static QString sourceStamp(const QString& picturePath);
  // The stamp an index image was made from (empty: none).
  static QString madeFrom(const QString& indexImagePath);
  static constexpr const char* kSourceKey = "QELSource";
  // What a picture is, whatever its name or folder (PictureContent::text()).
  // Reads the whole file: workers only.
  static QString contentHash(const QString& picturePath);
  // The content text of the picture an index image was made from (empty: an
  // index image made before it was kept).
  static QString contentOf(const QString& indexImagePath);
  static constexpr const char* kContentKey = "QELContent";
  // The picture's content without reading it again when it is as it was when
  // last read: its index image (in `indexFolder`, of the same name) was made
  // from it with today's stamp, or this process read it with that stamp.
  static PictureContent knownContent(const QString& picturePath, const QString& indexFolder);

  // An index image left by an earlier run is reused only when it is complete
  // and made from the same picture (madeFrom):
  // a regular file (not a link) holding a whole JPEG (SOI at the start, EOI at
  // the end) whose stated size is a possible index image (long edge 1..800).
  // Files are written atomically, so this only turns away leftovers of a crash
  // or of another writer; it reads the header and the last two bytes, never
  // decodes.
  static bool isCompleteIndexImage(const QString& path);

  // Starts a run and returns at once. The folder is read and every picture
  // rendered on the roll index lane (slotCount(processors) threads that every
  // sync shares, so the decodes held at once stay bounded however many folders
  // sync); each finished index image goes to the stream at once. Nothing in the
  // run waits for other work: smooth scaling hands its rows to Qt's shared pool
  // and waits for them, so a waiter parked there would stall every sync.
  // `progress` and `done` come on the GUI thread, `done` after the last
  // progress call; the stream is finished when every picture is handled, and
  // left to the caller on an early failure. Pictures not started once `cancel`
  // is cancelled are skipped.
  static void start(const QString& rollId, const QString& folderPath, std::shared_ptr<IndexImageStream> stream,
                    Progress progress, Done done, CancelToken cancel = {});

  // start() without a cancel flag.
  static void generateIndexImages(const QString& rollId, const QString& folderPath,
                                  std::shared_ptr<IndexImageStream> stream, Progress progress, Done done);

 private:
  static void renderOne(const QString& name, const QString& sourcePath, const QString& destination,
                        IndexImageStream& stream);
};

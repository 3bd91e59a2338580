#pragma once
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <list>
#include <optional>

// The process-wide, in-memory cache of every thumbnail: the grids' (keyed by
// the file's full path) and the other sizes (path + "@" tag: flow cards, the
// repertoire's waterfall), served only for the contents it was made from (the
// file's size and modification time then): a file replaced under the same
// name is made anew. Bounded by count (200 entries) and by the entries' bytes
// (QImage::sizeInBytes, 128 MB), whichever is reached first; eviction takes
// the least recently stored or served entry, so that scrolling back finds
// what was just on screen. A picture larger than the whole byte bound is not
// kept. Callers decide what
// goes in; nothing is kept across launches. Thread-safe: every operation may
// be called from any thread and takes effect in call order.
class ThumbnailCache {
 public:
  // A file's contents as far as the disk tells without reading them.
  struct FileStamp {
    qint64 bytes = -1;  // -1: not known (no such file, or stored without one)
    qint64 modifiedMs = 0;
    bool isValid() const { return bytes >= 0; }
    bool operator==(const FileStamp&) const = default;
    // Reads the file's metadata: workers only, never the GUI thread.
    static FileStamp of(const QString& path);
  };
  struct Entry {
    QImage image;
    double rotationAngle = 0.0;  // degrees the cell turns the image when drawing
    FileStamp stamp;
  };

  static ThumbnailCache& shared();

  // The thumbnail of the file as `stamp` finds it now; an entry made from
  // other contents (or with no stamp) is dropped, never served.
  std::optional<Entry> image(const QString& key, const FileStamp& stamp);
  void setImage(const QImage& image, const QString& key, const FileStamp& stamp, double rotationAngle = 0.0);
  // Without a stamp: the lookup trusts the entry as it is (for what was stored
  // beside a picture already shown), the store is never served by the lookup
  // above.
  std::optional<Entry> image(const QString& key);
  void setImage(const QImage& image, const QString& key, double rotationAngle = 0.0);
  void removeAll();
  // Plain string prefix: "/a/shoot" also matches keys under "/a/shoot2/".
  void removeImages(const QString& folderPath);
  // Also drops the file's copies at other sizes (keys filePath + "@" + tag).
  void removeImage(const QString& filePath);

  int count() const;
  int maxCacheSize() const { return maxCacheSize_; }
  static constexpr qint64 kDefaultCapacityBytes = 128ll * 1024 * 1024;
  qint64 usedBytes() const;
  qint64 capacityBytes() const;
  // Tests: another byte bound (entries beyond it go at once).
  void setCapacityBytes(qint64 bytes);
  // Keys in eviction order (least recently used first), for diagnostics.
  QStringList keys() const;
  // Lookups plus stores counted so far.
  qint64 operationCount();

 private:
  ThumbnailCache() = default;
  void countOperation(bool isGet, double ms);
  struct Slot {
    Entry entry;
    std::list<QString>::iterator use;  // its place in `uses_`
  };
  // Lock held.
  void evictLeastRecentLocked();
  void eraseLocked(QHash<QString, Slot>::iterator it);
  void touchLocked(Slot& slot);
  void printStatsIfNeeded();

  mutable QMutex mutex_;
  QHash<QString, Slot> cache_;
  std::list<QString> uses_;  // least recently used first
  const int maxCacheSize_ = 200;
  qint64 usedBytes_ = 0;
  qint64 capacityBytes_ = kDefaultCapacityBytes;

  QMutex statsMutex_;
  qint64 statGetCount_ = 0;
  double statGetMs_ = 0;
  qint64 statSetCount_ = 0;
  double statSetMs_ = 0;
  const int statPrintEvery_ = 200;
};

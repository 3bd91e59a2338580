#include "report/AssistantReportData.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QThreadPool>
#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <fcntl.h>
#include <limits>
#include <map>
#include <QThread>
#include <sys/stat.h>

#include "analysis/vision/CreativeClassifier.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileTags.h"
#include "platform/ImageSource.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"

namespace AssistantReport {

const std::array<qint64, 17>& standardFocalLengths() {
  static const std::array<qint64, 17> values{10, 14, 16, 17, 18, 20, 24, 35, 40, 50, 70, 75, 85, 100, 135, 166, 200};
  return values;
}

qint64 snapFocalLength(qint64 f) {
  const auto& table = standardFocalLengths();
  qint64 best = table[0];
  qint64 bestDistance = std::abs(f - best);
  for (size_t i = 1; i < table.size(); ++i) {
    const qint64 d = std::abs(f - table[i]);
    if (d < bestDistance) {  // strictly nearer: a tie keeps the smaller value
      best = table[i];
      bestDistance = d;
    }
  }
  return best;
}

std::optional<qint64> bucketFocal(double focalMm) {
  if (!std::isfinite(focalMm)) return std::nullopt;
  const double rounded = std::round(focalMm);
  if (rounded < 10 || rounded > 200) return std::nullopt;
  return snapFocalLength(qint64(rounded));
}

namespace {

QString baseName(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? fileName.left(dot) : fileName;
}

// Start of the trailing run of number characters (code points, any script).
qsizetype trailingRunStart(const QString& name) {
  qsizetype i = name.size();
  while (i > 0) {
    qsizetype start = i - 1;
    char32_t c = name.at(start).unicode();
    if (name.at(start).isLowSurrogate() && start > 0 && name.at(start - 1).isHighSurrogate()) {
      --start;
      c = QChar::surrogateToUcs4(name.at(start), name.at(start + 1));
    }
    if (!QChar::isNumber(c)) break;
    i = start;
  }
  return i;
}

}  // namespace

QString counterPrefix(const QString& fileName) {
  const QString name = baseName(fileName);
  return name.left(trailingRunStart(name));
}

std::optional<qint64> trailingCounter(const QString& fileName) {
  const QString name = baseName(fileName);
  const QString run = name.mid(trailingRunStart(name));
  if (run.isEmpty()) return std::nullopt;
  qint64 value = 0;
  for (const QChar c : run) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;  // other scripts' digits do not parse
    const int digit = c.unicode() - '0';
    if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

qint64 estimatedShots(const QString& firstName, const QString& lastName, qint64 validShutters) {
  const auto first = trailingCounter(firstName);
  const auto last = trailingCounter(lastName);
  if (!first || !last) return validShutters;
  // In 128 bits: a counter near the 64-bit limit cannot overflow; the result saturates.
  const __int128 shots = *last >= *first ? __int128(*last) - *first + 1 : __int128(*last) + 10000 - *first + 1;
  if (shots > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
  return qint64(shots);
}

std::optional<QDateTime> parseExifDate(const QString& text) {
  static const QString pattern = QStringLiteral("yyyy:MM:dd HH:mm:ss");
  if (text.size() != pattern.size()) return std::nullopt;
  const QDateTime dt = QDateTime::fromString(text, pattern);
  if (!dt.isValid()) return std::nullopt;
  return dt;
}

namespace {

QDate shootingDay(const QDateTime& date) {
  const QDateTime local = date.toLocalTime();
  return local.time().hour() >= 5 ? local.date() : local.date().addDays(-1);
}

qint64 wholeMinutes(const QDateTime& from, const QDateTime& to) {
  return (to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch()) / 1000 / 60;
}

}  // namespace

qint64 shootingDayMinutes(const QList<QDateTime>& sortedDates) {
  if (sortedDates.isEmpty()) return 0;
  std::map<QDate, std::pair<QDateTime, QDateTime>> days;  // earliest, latest
  for (const QDateTime& d : sortedDates) {
    const QDate day = shootingDay(d);
    auto it = days.find(day);
    if (it == days.end())
      days.emplace(day, std::make_pair(d, d));
    else {
      if (d < it->second.first) it->second.first = d;
      if (d > it->second.second) it->second.second = d;
    }
  }
  qint64 total = 0;
  const QTime five(5, 0, 0);
  for (const auto& [day, span] : days) {
    const QDate next = day.addDays(1);
    const QDateTime windowStart(day, five);  // a 05:00 in a gap moves forward to the next existing time
    const QDateTime windowEnd(next, five);
    if (!day.isValid() || !next.isValid() || !windowStart.isValid() || !windowEnd.isValid()) continue;
    const QDateTime lo = std::max(span.first, windowStart);
    const QDateTime hi = std::min(span.second, windowEnd);
    if (hi > lo) total += wholeMinutes(lo, hi);
  }
  return total;
}

QString cameraCode(const QString& cameraName) {
  QString code;
  const QList<uint> points = cameraName.toUcs4();
  for (const uint c : points)
    if (QChar::isNumber(char32_t(c))) code += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
  return code.isEmpty() ? QStringLiteral("X") : code;
}

// ---------------------------------------------------------------------------
// Per-file facts and their cache.

namespace {

struct Stamp {
  bool ok = false;
  qint64 size = 0;
  qint64 mtimeNs = 0;
  quint64 inode = 0;  // a file replaced by a rename is another file, whatever its times
  std::optional<QDateTime> birth;
  bool operator==(const Stamp& o) const {
    return ok == o.ok && size == o.size && mtimeNs == o.mtimeNs && inode == o.inode;
  }
};

Stamp stampOf(const QString& path) {
  Blocking::assertAllowed("AssistantReport: a picture looked at");
  Stamp s;
  const QByteArray native = QFile::encodeName(path);
  struct statx sx {};
  if (::statx(AT_FDCWD, native.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    s.ok = true;
    s.size = qint64(sx.stx_size);
    s.mtimeNs = qint64(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
    s.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
      s.birth = QDateTime::fromMSecsSinceEpoch(qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000);
    return s;
  }
  struct stat st {};
  if (::stat(native.constData(), &st) == 0) {
    s.ok = true;
    s.size = qint64(st.st_size);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = st.st_ino;
  }
  return s;
}

// EXIF wall-clock time as the camera wrote it, read in the current time zone
// (an offset the file states is not applied, so the shooting day and the file
// name's hour are those on the camera's clock).
std::optional<QDateTime> wallClock(const std::optional<QDateTime>& dt) {
  if (!dt || !dt->isValid()) return std::nullopt;
  if (dt->timeSpec() == Qt::LocalTime) return dt;
  return QDateTime(dt->date(), dt->time());
}

FileFacts readFacts(const QString& path, const Stamp& stamp) {
  FileFacts f;
  f.fileDate = stamp.birth;
  ImageSource source(path);
  if (!source.isValid()) return f;
  const ImageSource::Properties& p = source.properties();
  f.readable = true;
  f.pixelWidth = p.pixelWidth;
  f.pixelHeight = p.pixelHeight;
  if (p.hasOrientation) f.orientation = quint32(p.orientation);
  f.exifDate = wallClock(p.dateTimeOriginal);
  if (!f.exifDate) f.exifDate = wallClock(p.dateTimeDigitized);
  if (p.focalLengthIn35mm) {
    f.focalLength = double(*p.focalLengthIn35mm);
  } else {
    // A stated 35 mm equivalent of 0 still wins over the real focal length.
    bool numeric = false;
    const double stated = source.metadataValue(QStringLiteral("Exif.Photo.FocalLengthIn35mmFilm")).toDouble(&numeric);
    if (numeric)
      f.focalLength = stated;
    else if (p.focalLength)
      f.focalLength = *p.focalLength;
  }
  QString camera = p.make;
  if (!camera.isEmpty() && !p.model.isEmpty()) camera += QLatin1Char(' ');
  camera += p.model;
  if (!camera.isEmpty()) f.cameraName = camera;
  return f;
}

struct CacheEntry {
  Stamp stamp;
  FileFacts facts;
};

QMutex& cacheMutex() {
  static QMutex m;
  return m;
}
QHash<QString, CacheEntry>& cache() {
  static QHash<QString, CacheEntry> c;
  return c;
}
constexpr qsizetype kMaxCacheEntries = 200000;
std::atomic<qint64> g_reads{0};
std::atomic<int> g_readThreads{4};

QThreadPool& readPool() {
  // Helpers only: the build's own job reads whatever a dropped helper leaves.
  static QThreadPool* pool = WorkerPools::newPool("AssistantReportReads", std::clamp(QThread::idealThreadCount(), 1, 4),
                                                  WorkerPools::Queued::drop);
  return *pool;
}

QThreadPool& buildPool() {
  static QThreadPool* pool = WorkerPools::newSerialPool("AssistantReport", WorkerPools::Queued::drop);
  return *pool;
}

QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

FileFacts readFileFacts(const QString& path) { return readFacts(path, stampOf(path)); }

FileFacts fileFacts(const QString& path) {
  const Stamp stamp = stampOf(path);
  if (!stamp.ok) {
    QMutexLocker lock(&cacheMutex());
    cache().remove(path);
    return {};
  }
  {
    QMutexLocker lock(&cacheMutex());
    const auto it = cache().constFind(path);
    if (it != cache().constEnd() && it->stamp == stamp) return it->facts;
  }
  ++g_reads;
  FileFacts facts = readFacts(path, stamp);
  // A file changed while it was read keeps no entry: the next build reads it again.
  if (stampOf(path) == stamp) {
    QMutexLocker lock(&cacheMutex());
    // A few hundred bytes a file: a day of browsing stays far below the bound,
    // and past it the cache starts over rather than grow without end.
    if (cache().size() >= kMaxCacheEntries) cache().clear();
    cache().insert(path, CacheEntry{stamp, facts});
  }
  return facts;
}

qint64 fileReadCount() { return g_reads.load(); }

void clearCache() {
  QMutexLocker lock(&cacheMutex());
  cache().clear();
}

void setReadThreads(int threads) { g_readThreads = std::max(1, threads); }

QThreadPool* readLane() { return &readPool(); }

// ---------------------------------------------------------------------------
// The report from the facts.

namespace {

double oneDecimal(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v * 10) / 10;
  return r < 0 || std::isnan(r) ? 0 : r;
}

LensStats makeLensStats(const std::optional<QString>& folderPath, const QList<FileFacts>& facts,
                        const QList<QStringList>& tags, const QString* tag) {
  std::array<std::map<qint64, qint64>, 4> buckets;
  LensStats stats;
  for (qsizetype i = 0; i < facts.size(); ++i) {
    if (tag && folderPath && !tags.value(i).contains(*tag)) continue;
    ++stats.totalCount;
    const FileFacts& f = facts[i];
    const std::optional<qint64> snapped = f.focalLength ? bucketFocal(*f.focalLength) : std::nullopt;
    if (!snapped) {
      ++stats.unknownCount;
      if (f.cameraName) ++stats.unknownByCamera[*f.cameraName];
      continue;
    }
    const int bucket = *snapped <= 30 ? 0 : *snapped <= 65 ? 1 : *snapped <= 99 ? 2 : 3;
    ++buckets[bucket][*snapped];
    ++stats.coveredCount;
  }
  LensBucket* targets[4] = {&stats.wide, &stats.standard, &stats.portrait, &stats.tele};
  for (int b = 0; b < 4; ++b)
    for (const auto& [focal, count] : buckets[b]) targets[b]->entries.append(LensEntry{focal, count});
  return stats;
}

}  // namespace

AssistantReportData makeReport(const std::optional<QString>& folderPath, const QStringList& fileNames,
                               const QList<FileFacts>& factsIn, const QList<QStringList>& tags) {
  AssistantReportData r;
  // Without a folder no file can be read: every reader gives nothing.
  QList<FileFacts> facts = folderPath ? factsIn : QList<FileFacts>(fileNames.size());
  facts.resize(fileNames.size());
  const qsizetype n = fileNames.size();
  r.validShutters = n;
  if (n > 0) {
    // A grouped name ("_G2_IMG_0031.JPG") keeps the camera's counter behind
    // its group tag: read without the tag, every group is one counter run.
    QStringList counted;
    counted.reserve(n);
    for (const QString& name : fileNames) counted << CreativeClassifier::stripGroupPrefix(name);
    const QString prefix = counterPrefix(counted.first());
    qsizetype lastIndex = n - 1;
    if (!prefix.isEmpty()) {
      for (qsizetype i = n - 1; i >= 0; --i) {
        if (baseName(counted[i]).startsWith(prefix)) {
          lastIndex = i;
          break;
        }
      }
    }
    r.estimatedShots = estimatedShots(counted.first(), counted[lastIndex], n);
    if (folderPath) {
      const auto first = facts.first().captureDate();
      const auto last = facts[lastIndex].captureDate();
      if (first && last) r.durationMinutes = std::max<qint64>(0, (last->toMSecsSinceEpoch() - first->toMSecsSinceEpoch()) / 1000) / 60;
      QList<QDateTime> dates;
      for (const FileFacts& f : facts)
        if (const auto d = f.captureDate()) dates.append(*d);
      std::stable_sort(dates.begin(), dates.end());
      r.scheduleDurationMinutes = shootingDayMinutes(dates);
    }
  }
  r.shotDensity = oneDecimal(r.durationMinutes >= 1 ? double(r.validShutters) / double(r.durationMinutes) : 0);
  r.density = oneDecimal(r.validShutters > 0 ? double(r.estimatedShots) / double(r.validShutters) : 0);

  r.lensAll = makeLensStats(folderPath, facts, tags, nullptr);
  r.lensRed = makeLensStats(folderPath, facts, tags, &kRedTag);
  r.lensBlue = makeLensStats(folderPath, facts, tags, &kBlueTag);
  LensStats green = makeLensStats(folderPath, facts, tags, &kGreenTag);
  if (r.validShutters > 0 && double(green.totalCount) / double(r.validShutters) * 100.0 >= 5.0)
    r.lensGreen = std::move(green);

  if (folderPath) {
    for (const FileFacts& f : facts) {
      if (!f.readable || f.pixelWidth < 1 || f.pixelHeight < 1) continue;
      const bool quarterTurn = f.orientation && *f.orientation >= 5 && *f.orientation <= 8;
      const bool horizontal = quarterTurn ? f.pixelWidth < f.pixelHeight : f.pixelWidth > f.pixelHeight;
      ++(horizontal ? r.horizontalCount : r.verticalCount);
    }
  }
  r.estimatedShots = std::max<qint64>(r.estimatedShots, 0);
  r.durationMinutes = std::max<qint64>(r.durationMinutes, 0);
  r.scheduleDurationMinutes = std::max<qint64>(r.scheduleDurationMinutes, 0);
  return r;
}

namespace {

// One build's reads, owned by whoever reads: the build's job and its helpers.
struct ReportReads {
  std::optional<QString> folderPath;
  QStringList fileNames;
  QList<FileFacts> facts;
  QList<QStringList> tags;
  // Every reader's: a card's sidecar parsed once for the build.
  FileTags::FolderRead labels{FileTags::FolderRead::Detached{}};
  Background::Progress progress;  // one call at a time
  QMutex progressMutex;
  int handled = 0;
  std::function<void(const AssistantReportData&)> finished;
};

// Reads every file on this thread and on the read lane's helpers; whoever
// reads the last file makes the report and hands it on right there, so
// nothing waits for a helper queued behind other work.
void readAndReport(std::shared_ptr<ReportReads> reads) {
  const int total = int(reads->fileNames.size());
  const auto report = [reads] {
    reads->finished(makeReport(reads->folderPath, reads->fileNames, reads->facts, reads->tags));
  };
  if (!reads->folderPath || total == 0) {
    if (reads->progress) reads->progress(total, total);
    return report();
  }
  reads->facts.resize(total);
  reads->tags.resize(total);
  const auto readOne = [reads, total](int i) {
    WorkerPriority::lowerCurrentThread();
    const QString path = joinPath(*reads->folderPath, reads->fileNames.at(i));
    // Readers only read the names (a write would detach a list shared with the
    // caller) and each fills its own entries of lists that never grow meanwhile.
    reads->facts[i] = fileFacts(path);
    // Labels change without touching the file's modification time: read at every build.
    const FileTags::FolderRead::Join joined(reads->labels);
    FileTags::readTags(path, reads->tags[i]);
    if (reads->progress) {
      QMutexLocker lock(&reads->progressMutex);
      reads->progress(++reads->handled, total);
    }
  };
  const int threads = std::min(g_readThreads.load(), readPool().maxThreadCount());
  const int helpers = threads <= 1 || total < 8 ? 0 : threads;
  Background::shareOut(&readPool(), helpers, total, readOne, report);
}

}  // namespace

void buildAsync(const std::optional<QString>& folderPath, const QStringList& fileNames, const QObject* context,
                Background::Progress progress,
                std::function<void(const AssistantReportData&)> done) {
  if (WorkerPools::isShuttingDown()) return;
  const Background::Delivery asker(context);
  auto reads = std::make_shared<ReportReads>();
  reads->folderPath = folderPath;
  reads->fileNames = fileNames;
  if (progress) {
    // At most about a hundred hand-overs, whatever the number of files.
    reads->progress = [onMain = Background::progressOnMain(context, std::move(progress)), lastPercent = -1](
                          int n, int total) mutable {
      const int percent = total > 0 ? int(qint64(n) * 100 / total) : 100;
      if (percent == lastPercent && n != total) return;
      lastPercent = percent;
      onMain(n, total);
    };
  }
  reads->finished = [asker, done = std::move(done)](const AssistantReportData& report) {
    if (done) asker([done, report] { done(report); });
  };
  Background::post(&buildPool(), [asker, reads = std::move(reads)]() mutable {
    if (!asker.alive()) return;  // nobody waits for it any more
    WorkerPriority::lowerCurrentThread();
    readAndReport(std::move(reads));
  });
}

std::optional<QDateTime> exifCaptureDate(const std::optional<QString>& folderPath, const QString& fileName) {
  if (!folderPath) return std::nullopt;
  return fileFacts(joinPath(*folderPath, fileName)).exifDate;
}

ShootDates shootDates(const std::optional<QString>& folderPath, const QStringList& fileNames) {
  if (!folderPath || fileNames.isEmpty()) return {};
  // The earliest and latest capture, whatever the names: a re-import or a
  // second body puts later pictures before earlier ones by name.
  ShootDates dates;
  for (const QString& name : fileNames) {
    const auto date = exifCaptureDate(folderPath, name);
    if (!date) continue;
    if (!dates.start || *date < *dates.start) dates.start = date;
    if (!dates.end || *date > *dates.end) dates.end = date;
  }
  return dates;
}

void shootDatesAsync(const std::optional<QString>& folderPath, const QStringList& fileNames, const QObject* context,
                     std::function<void(const ShootDates&)> done) {
  if (WorkerPools::isShuttingDown()) return;
  const Background::Delivery asker(context);
  Background::run(
      &buildPool(), context,
      [folderPath, fileNames, asker]() -> std::optional<ShootDates> {
        if (!asker.alive()) return std::nullopt;
        return shootDates(folderPath, fileNames);
      },
      [done = std::move(done)](const std::optional<ShootDates>& dates) {
        if (dates && done) done(*dates);
      });
}

}  // namespace AssistantReport

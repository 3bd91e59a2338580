#include "cards/CardImportService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <cerrno>

#include "cards/CardFileKinds.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "services/navigation/FolderLoad.h"

namespace {

using CardFileKinds::Kind;

QString join(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}
QString fileNameOf(const QString& path) { return path.section(QLatin1Char('/'), -1); }

// "roll" + two characters that read as a number, six characters in all.
std::optional<int> rollNumberOf(const QString& name) {
  if (name.size() != 6 || !name.startsWith(QLatin1String("roll"))) return std::nullopt;
  bool ok = false;
  const int n = name.mid(4).toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

// Every entry, hidden ones included, in name order; nothing when the folder cannot be read.
QStringList childNames(const QString& folder) {
  FolderListing::Listing listing = FolderListing::list(folder, FolderListing::everything());
  FolderListing::sortByName(listing.entries);
  return listing.names();
}

struct FileStat {
  qint64 size = 0;
  timespec modified{};
};

std::optional<FileStat> statOf(const QString& path) {
  Blocking::assertAllowed("CardImportService: a file looked at");
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return FileStat{qint64(st.st_size), st.st_mtim};
}

std::optional<qint64> sizeOf(const QString& path) {
  const auto st = statOf(path);
  return st ? std::optional<qint64>(st->size) : std::nullopt;
}

// Files the import does not take but a person would miss: anything in the
// camera's numbered DCIM folders (HEIF, voice memos, sidecars) and pictures
// anywhere on the card. Hidden companions and the camera's own catalogue
// files are not pictures.
bool isLeftBehindPicture(const QString& relativePath) {
  const QString name = fileNameOf(relativePath);
  if (name.startsWith(QLatin1Char('.'))) return false;
  static const QRegularExpression dcfFolder(QStringLiteral("^DCIM/[0-9]{3}[^/]*/"),
                                            QRegularExpression::CaseInsensitiveOption);
  return dcfFolder.match(relativePath).hasMatch() ||
         ImageFormats::standardImageExtensions().contains(CardFileKinds::lowerSuffix(name));
}

// Every regular file below the card's `folder`, hidden ones included, in
// name order per folder. Links are neither taken nor followed; folders and
// files that cannot be read are reported, not skipped in silence.
void walkCard(const QString& folder, const CardImportService::FolderLister& list, QStringList& out,
              QList<CardImportService::ReadProblem>& problems) {
  QString error;
  const auto names = list(folder, &error);
  if (!names) {
    problems.append({folder, error});
    return;
  }
  for (const QString& name : *names) {
    const QString path = join(folder, name);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
      const int err = errno;
      // Gone meanwhile: nothing to take. There under a name that is not
      // UTF-8: no path reaches it, which the person must hear.
      if (err != ENOENT) problems.append({path, FileAccess::userReason(err)});
      else if (FolderListing::holdsUndecodable(folder, name))
        problems.append({path, FolderLoad::notUtf8Reason(), true});
      continue;
    }
    if (S_ISDIR(st.st_mode))
      walkCard(path, list, out, problems);
    else if (S_ISREG(st.st_mode))
      out << path;
  }
}

// A copy that stopped because the card went: a read failing as a pulled
// card's does, or a source whose folder is gone with it (a file deleted by
// another program leaves its folder).
bool cardWentAway(const QString& source, const FileAccess::CopyFailure& failure) {
  if (!failure.atSource) return false;
  switch (failure.err) {
    case EIO:
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case ESHUTDOWN:
    case ESTALE:
      return true;
    case ENOENT: {
      struct stat st {};
      return ::stat(QFile::encodeName(QFileInfo(source).path()).constData(), &st) != 0;
    }
    default:
      return false;
  }
}

// Flushes the roll's file system: the copies are on the disk when the import says so.
int syncRoll(const QString& roll) {
  Blocking::assertAllowed("CardImportService: a roll synced");
  const int fd = ::open(QFile::encodeName(roll).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int synced = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  return synced == 0 ? 0 : err;
}

// Imports running in this process: their temporary files are live.
std::atomic<int> importsRunning{0};

// Every regular file of a roll, in name order per folder. Temporary copies
// left by a killed import are removed on the way: they are the service's
// own, and the next copy of that file picks a new temporary name.
void collectRollFiles(const QString& folder, QStringList& out) {
  Blocking::assertAllowed("CardImportService: a roll listed");
  for (const QString& name : childNames(folder)) {
    const QString path = join(folder, name);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      collectRollFiles(path, out);
    } else if (S_ISREG(st.st_mode)) {
      if (importsRunning.load() == 0 && FileAccess::removeStaleTemporary(path, FileAccess::isCopyTemporaryName))
        continue;
      out << path;
    }
  }
}

// Creates the folder; `exclusive` refuses one that exists already.
bool makeImportFolder(const QString& path, bool exclusive, QString& error) {
  Blocking::assertAllowed("CardImportService: an import folder made");
  if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0) return true;
  const int err = errno;
  if (err == EEXIST && !exclusive && QFileInfo(path).isDir()) return true;
  if (err == ENOENT && !exclusive && QDir().mkpath(path)) return true;
  error = FileAccess::userReason(err);
  return false;
}

}  // namespace

CardImportService& CardImportService::shared() {
  static CardImportService* service = [] {
    auto* s = new CardImportService();
    // A copy in flight at quit stops (its temporary goes); nothing queued starts.
    WorkerPools::onShutdown([s] {
      s->cancelImport();
      s->m_pool->dropQueued();
      s->m_pool->waitForDone();
    });
    return s;
  }();
  return *service;
}

CardImportService::CardImportService(QObject* parent)
    : Observable(parent), m_pool(std::make_unique<Background::OwnedPool>(1)) {}

CardImportService::~CardImportService() { m_pool->waitForDone(); }

namespace {
// Scans and roll listings only read; they need not wait behind an import.
QThreadPool* readLane() {
  static QThreadPool* lane = WorkerPools::newSerialPool("CardScans", WorkerPools::Queued::drop);
  return lane;
}
}  // namespace

void CardImportService::scanNewFilesAsync(const QString& sourcePath, const QString& destinationBase,
                                          const QObject* context, std::function<void(const NewFileInfo&)> done) const {
  Background::run(
      readLane(), context, [sourcePath, destinationBase, lister = m_lister] {
        return scanNewFiles(sourcePath, destinationBase, lister);
      },
      std::move(done));
}

QList<CardImportService::TypeFolder> CardImportService::typeFolders(const QString& roll, const QStringList& jpgFiles,
                                                                    const QStringList& rawFiles,
                                                                    const QStringList& videoFiles) {
  QList<TypeFolder> folders;
  if (!jpgFiles.isEmpty()) folders.append({Kind::jpg, join(roll, QStringLiteral("JPG")), int(jpgFiles.size())});
  if (!rawFiles.isEmpty())
    folders.append(
        {Kind::raw, join(roll, CardFileKinds::lowerSuffix(rawFiles.first()).toUpper()), int(rawFiles.size())});
  if (!videoFiles.isEmpty())
    folders.append(
        {Kind::video, join(roll, CardFileKinds::lowerSuffix(videoFiles.first()).toUpper()), int(videoFiles.size())});
  return folders;
}

QList<int> CardImportService::availableRolls(const QString& base) {
  Blocking::assertAllowed("CardImportService::availableRolls");
  QList<int> rolls;
  if (!QFileInfo(base).isDir()) return rolls;
  for (const QString& name : childNames(base))
    if (const auto n = rollNumberOf(name)) rolls << *n;
  std::sort(rolls.begin(), rolls.end());
  return rolls;
}

void CardImportService::readRollsAsync(const QString& base, const QObject* context,
                                       std::function<void(const QList<int>&)> done) {
  Background::run(readLane(), context, [base] { return availableRolls(base); }, std::move(done));
}

std::optional<int> CardImportService::nextRollNumber(const QList<int>& taken) {
  for (int n = 1; n <= 99; ++n)
    if (!taken.contains(n)) return n;
  return std::nullopt;
}

QString CardImportService::rollFolderPath(const QString& base, int rollNumber) {
  return join(base, QStringLiteral("roll%1").arg(rollNumber, 2, 10, QLatin1Char('0')));
}

std::optional<QStringList> CardImportService::listFolder(const QString& folder, QString* error) {
  FolderListing::Listing listing = FolderListing::list(folder, FolderListing::everything());
  if (!listing.ok()) {
    if (error) *error = listing.errorText();
    return std::nullopt;
  }
  FolderListing::sortByName(listing.entries);
  return listing.names();
}

QStringList CardImportService::scanCardFiles(const QString& source) { return scanCard(source).files; }

CardImportService::CardScan CardImportService::scanCard(const QString& source, const FolderLister& lister) {
  Blocking::assertAllowed("CardImportService::scanCard");
  CardScan scan;
  if (!QFileInfo(source).isDir()) {
    Log::line(QStringLiteral("⚠️ 无法创建文件枚举器: ") + source);
    return scan;
  }
  QStringList all;
  walkCard(source, lister ? lister : FolderLister(&CardImportService::listFolder), all, scan.unreadable);
  QStringList& kept = scan.files;
  const qsizetype prefix = join(source, QString()).size();
  int jpg = 0, raw = 0, video = 0;
  for (const QString& path : all) {
    switch (CardFileKinds::kindOf(fileNameOf(path))) {
      case Kind::jpg:
        ++jpg;
        break;
      case Kind::raw:
        ++raw;
        break;
      case Kind::video:
        ++video;
        break;
      case Kind::none:
        if (isLeftBehindPicture(path.mid(prefix))) {
          const QString suffix = CardFileKinds::lowerSuffix(fileNameOf(path)).toUpper();
          ++scan.otherKinds[suffix.isEmpty() ? QStringLiteral("无扩展名") : suffix];
        }
        continue;
    }
    kept << path;
  }
  Log::line(QStringLiteral("📋 扫描到的媒体文件："));
  Log::line(QStringLiteral("   - JPG: %1").arg(jpg));
  Log::line(QStringLiteral("   - RAW: %1").arg(raw));
  Log::line(QStringLiteral("   - 视频: %1").arg(video));
  Log::line(QStringLiteral("   - 总计: %1").arg(kept.size()));
  for (const ReadProblem& p : std::as_const(scan.unreadable))
    Log::line(QStringLiteral("⚠️ 无法读取: ") + p.path + QStringLiteral(" - ") + p.reason);
  return scan;
}

QStringList CardImportService::existingRollFilePaths(const QString& base) {
  Blocking::assertAllowed("CardImportService::existingRollFilePaths");
  QStringList files;
  if (!QFileInfo(base).isDir()) return files;
  for (const QString& name : childNames(base))
    if (rollNumberOf(name)) collectRollFiles(join(base, name), files);
  return files;
}

CardImportService::Filtered CardImportService::filterNewFiles(const QStringList& cardPaths,
                                                              const QStringList& existingPaths) {
  // Name first (one hash lookup per card file); sizes and times only for
  // name matches, contents only when those leave a doubt (a copy whose time
  // another program reset). A body whose counter was reset writes other
  // pictures under the old names, with the same size when it writes
  // uncompressed RAW. A copy renamed on import (IMG_0001_1.JPG) still stands
  // for its card name.
  static const QRegularExpression counted(QStringLiteral("^(.+)_[0-9]{1,4}(\\.[^.]*)?$"));
  QHash<QString, QStringList> byName;
  for (const QString& path : existingPaths) {
    const QString name = fileNameOf(path).toLower();
    byName[name] << path;
    if (const auto m = counted.match(name); m.hasMatch()) byName[m.captured(1) + m.captured(2)] << path;
  }
  Filtered result;
  for (const QString& card : cardPaths) {
    const auto it = byName.constFind(fileNameOf(card).toLower());
    if (it == byName.constEnd()) {
      result.newFiles << card;
      continue;
    }
    const auto cardStat = statOf(card);
    QStringList sameSize;
    bool same = false;
    for (const QString& p : *it) {
      const auto st = statOf(p);
      if (!cardStat || !st || st->size != cardStat->size) continue;
      if (st->modified.tv_sec == cardStat->modified.tv_sec && st->modified.tv_nsec == cardStat->modified.tv_nsec) {
        same = true;
        break;
      }
      sameSize << p;
    }
    if (!same)
      same = std::any_of(sameSize.begin(), sameSize.end(),
                         [&](const QString& p) { return FileAccess::sameContents(card, p); });
    if (same) {
      ++result.alreadyImported;
    } else {
      ++result.sameNameDifferent;
      result.newFiles << card;
    }
  }
  return result;
}

qint64 CardImportService::totalSize(const QStringList& paths) {
  qint64 total = 0;
  for (const QString& p : paths) total += sizeOf(p).value_or(0);
  return total;
}

CardImportService::NewFileInfo CardImportService::scanNewFiles(const QString& source, const QString& base,
                                                               const FolderLister& lister) {
  const CardScan scan = scanCard(source, lister);
  const Filtered filtered = filterNewFiles(scan.files, existingRollFilePaths(base));
  NewFileInfo info;
  info.rolls = availableRolls(base);
  info.alreadyImported = filtered.alreadyImported;
  info.sameNameDifferent = filtered.sameNameDifferent;
  info.unreadable = scan.unreadable;
  info.otherKinds = scan.otherKinds;
  for (const QString& path : filtered.newFiles) {
    switch (CardFileKinds::kindOf(fileNameOf(path))) {
      case Kind::jpg:
        info.jpgFiles << path;
        break;
      case Kind::raw:
        info.rawFiles << path;
        break;
      case Kind::video:
        info.videoFiles << path;
        break;
      case Kind::none:
        break;
    }
  }
  Log::line(QStringLiteral("📋 文件分类结果："));
  Log::line(QStringLiteral("   - JPG文件: %1").arg(info.jpgFiles.size()));
  Log::line(QStringLiteral("   - RAW文件: %1").arg(info.rawFiles.size()));
  Log::line(QStringLiteral("   - 视频文件: %1").arg(info.videoFiles.size()));
  if (!info.videoFiles.isEmpty()) {
    Log::line(QStringLiteral("   - 视频文件列表:"));
    for (const QString& v : info.videoFiles.mid(0, 5)) Log::line(QStringLiteral("     ") + v);
  }
  if (info.alreadyImported > 0)
    Log::line(QStringLiteral("📋 已在 roll 中，跳过: %1 个").arg(info.alreadyImported));
  if (info.sameNameDifferent > 0)
    Log::line(QStringLiteral("📋 与 roll 中文件同名但内容不同，按新文件导入: %1 个").arg(info.sameNameDifferent));
  if (!info.otherKinds.isEmpty())
    Log::line(QStringLiteral("📋 其他类型的文件留在卡上: %1 个").arg(info.otherKindCount()));
  info.totalSize = totalSize(filtered.newFiles);
  return info;
}

QString CardImportService::uniqueDestinationPath(const QString& folder, const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? fileName.left(dot) : fileName;
  const QString suffix = dot > 0 ? fileName.mid(dot) : QString();
  QString candidate = join(folder, fileName);
  if (FileAccess::kindOf(candidate) == FileAccess::Kind::missing) return candidate;
  for (int n = 1; n <= 9999; ++n) {
    candidate = join(folder, base + QLatin1Char('_') + QString::number(n) + suffix);
    if (FileAccess::kindOf(candidate) == FileAccess::Kind::missing) return candidate;
  }
  return candidate;  // taken: the copy to it fails
}

QString CardImportService::formatFileSize(qint64 bytes) {
  const double b = double(std::max<qint64>(bytes, 0));
  if (b < 1e6) return QStringLiteral("%1 KB").arg(b / 1e3, 0, 'f', 0);
  if (b < 1e9) return QStringLiteral("%1 MB").arg(b / 1e6, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(b / 1e9, 0, 'f', 2);
}

void CardImportService::cancelImport() {
  m_cancel.cancel();
  m_cancel = CancelToken();  // later imports run
}

QString CardImportService::cardRemovedMessage(const QString& rollName, int imported, int remaining) {
  return QStringLiteral("存储卡已移除或无法读取。已完整导入 %1 个文件到 %2，其余 %3 个文件仍在存储卡上，"
                        "重新插入存储卡后再次导入即可继续")
      .arg(imported)
      .arg(rollName)
      .arg(remaining);
}

QString CardImportService::copyFailedMessage(const QString& fileName, const QString& reason, const QString& rollName,
                                             int imported, int remaining) {
  const QString failed = QStringLiteral("复制 %1 失败: %2。").arg(fileName, reason);
  if (imported == 0) return failed + QStringLiteral("没有导入任何文件，%1 个文件仍在存储卡上").arg(remaining);
  return failed + QStringLiteral("已完整导入 %1 个文件到 %2，其余 %3 个文件没有导入，仍在存储卡上")
                      .arg(imported)
                      .arg(rollName)
                      .arg(remaining);
}

double CardImportService::progressFraction(int handled, int total) {
  return total > 0 ? double(handled) / double(total) : 1.0;
}

QString CardImportService::partialStatus(const QList<ReadProblem>& problems) {
  const auto names = std::count_if(problems.cbegin(), problems.cend(), [](const ReadProblem& p) { return p.nameNotUtf8; });
  QStringList parts;
  if (problems.size() > names) parts << QStringLiteral("%1 个文件夹或文件无法读取").arg(problems.size() - names);
  if (names > 0) parts << QStringLiteral("%1 个文件夹或文件的名称不是有效的 UTF-8").arg(names);
  return QStringLiteral("部分导入：") + parts.join(QStringLiteral("、")) + QStringLiteral("，其中的文件未导入");
}

void CardImportService::importFiles(const QString& base, int rollNumber, RollChoice choice, const QStringList& jpgFiles,
                                    const QStringList& rawFiles, const QStringList& videoFiles, Progress progress,
                                    StatusChanged status, Completion completion, DetailProgress detail,
                                    const QList<ReadProblem>& problems) {
  // The service waits for its worker when it goes, so the worker may still
  // name it; answers are dropped once it is gone.
  auto onMain = [this](std::function<void()> fn) { Background::onMain(this, std::move(fn)); };
  FileAccess::CopyOptions copyOptions;
  copyOptions.followSourceLink = false;
  copyOptions.syncBeforeRename = false;  // one sync of the file system at the end
  copyOptions.keepMode = false;          // a FAT card's files all read as rwx for its owner only
  copyOptions.read = m_reader;
  const CancelToken cancel = m_cancel;

  Background::post(m_pool->get(), [=] {
    struct Running {
      Running() { ++importsRunning; }
      ~Running() { --importsRunning; }
    } running;
    QStringList createdFolders;  // removed again when an import that fails leaves them empty
    auto fail = [&](const QString& error) {
      // rmdir takes only an empty folder: the copies that were made stay.
      for (auto it = createdFolders.crbegin(); it != createdFolders.crend(); ++it)
        ::rmdir(QFile::encodeName(*it).constData());
      if (cancel.isCancelled()) {
        Log::line(QStringLiteral("📋 导入已取消"));
        return onMain([completion] {
          if (completion) completion(false, cancelledMessage);
        });
      }
      onMain([completion, error] {
        if (completion) completion(false, error);
      });
    };
    const int total = int(jpgFiles.size() + rawFiles.size() + videoFiles.size());
    // One hand-back for both, so nothing shows a step's share beside the
    // previous step's text.
    auto report = [&](int handled, const QString& text) {
      onMain([progress, status, handled, total, text] {
        if (progress) progress(handled, total);
        if (status) status(text);
      });
    };

    const QString roll = rollFolderPath(base, rollNumber);
    QString error;
    if (cancel.isCancelled()) return fail(cancelledMessage);
    const bool baseExisted = QFileInfo(base).isDir();
    const bool rollExisted = QFileInfo(roll).isDir();
    if (!baseExisted) createdFolders << base;
    if (choice == RollChoice::newRoll) {
      // A new roll is never merged into one that exists by now.
      if (!makeImportFolder(base, false, error) || !makeImportFolder(roll, true, error))
        return fail(FileAccess::kindOf(roll) != FileAccess::Kind::missing
                        ? QStringLiteral("%1 已存在，新文件不会合并进已有的 roll，请重新选择").arg(fileNameOf(roll))
                        : QStringLiteral("无法创建文件夹 %1: %2").arg(roll, error));
    } else if (!makeImportFolder(roll, false, error)) {
      return fail(QStringLiteral("无法创建文件夹 %1: %2").arg(roll, error));
    }
    if (!rollExisted) createdFolders << roll;

    struct Group {
      const QStringList* files;
      QString folder;
    };
    QList<Group> groups;
    for (const TypeFolder& f : typeFolders(roll, jpgFiles, rawFiles, videoFiles))
      groups.append({f.kind == Kind::jpg ? &jpgFiles : f.kind == Kind::raw ? &rawFiles : &videoFiles, f.path});
    Log::line(QStringLiteral("📋 创建导入文件夹（仅创建有文件的类型）："));
    for (const Group& g : groups) {
      if (QFileInfo(g.folder).isDir()) {
        Log::line(QStringLiteral("   ✓ 文件夹已存在: ") + g.folder);
      } else {
        if (!makeImportFolder(g.folder, false, error))
          return fail(QStringLiteral("无法创建文件夹 %1: %2").arg(g.folder, error));
        Log::line(QStringLiteral("   ✓ 创建文件夹: ") + g.folder);
        createdFolders << g.folder;
      }
    }

    int done = 0;
    ImportDetail state;
    state.filesTotal = total;
    state.bytesTotal = totalSize(jpgFiles) + totalSize(rawFiles) + totalSize(videoFiles);
    QElapsedTimer sinceDetail;
    sinceDetail.start();
    auto sendDetail = [&] {
      sinceDetail.restart();
      onMain([detail, d = state] {
        if (detail) detail(d);
      });
    };
    // Each chunk counts its bytes for the live view and stops the copy on a
    // cancel; the copy then removes its temporary file.
    FileAccess::CopyOptions options = copyOptions;
    qint64 fileStart = 0;
    options.progress = [&](qint64 copied) {
      if (cancel.isCancelled()) return false;
      state.bytesDone = fileStart + copied;
      if (detail && sinceDetail.elapsed() >= 100) sendDetail();
      return true;
    };
    for (const Group& g : groups) {
      const bool isVideo = g.files == &videoFiles;
      const int count = int(g.files->size());
      if (isVideo) Log::line(QStringLiteral("📋 开始复制视频文件，共 %1 个").arg(count));
      for (int i = 0; i < count; ++i) {
        const QString& source = g.files->at(i);
        const QString name = fileNameOf(source);
        QString target = join(g.folder, name);
        bool renamed = false;
        bool copied = false;
        if (cancel.isCancelled()) return fail(cancelledMessage);
        const qint64 bytesBefore = state.bytesDone;
        state.currentFile = name;
        if (detail) sendDetail();
        // A name taken meanwhile (another program, a second import) moves
        // on to the next free one; nothing is ever replaced.
        FileAccess::CopyFailure failure;
        for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
          if (FileAccess::kindOf(target) != FileAccess::Kind::missing) {
            target = uniqueDestinationPath(g.folder, name);
            renamed = true;
          }
          error.clear();
          state.bytesDone = fileStart = bytesBefore;
          copied = FileAccess::copyFileNoReplace(source, target, options, &error, &failure);
          if (!copied && FileAccess::kindOf(target) == FileAccess::Kind::missing) break;
        }
        if (isVideo && renamed) Log::line(QStringLiteral("   ⚠️ 文件已存在，使用新路径: ") + target);
        if (!copied && cancel.isCancelled()) return fail(cancelledMessage);
        if (!copied) {
          if (isVideo)
            Log::line(QStringLiteral("   ❌ [%1/%2] 复制失败: %3 - %4").arg(i + 1).arg(count).arg(name, error));
          if (cardWentAway(source, failure)) {
            // The whole copies stay, on the disk; the one cut short left
            // only its temporary, which the copy removed.
            Log::line(QStringLiteral("⚠️ 存储卡在复制 %1 时移除或无法读取: %2").arg(name, error));
            syncRoll(roll);
            return fail(cardRemovedMessage(fileNameOf(roll), done, total - done));
          }
          // The whole copies stay, on the disk, and are told.
          if (done > 0) syncRoll(roll);
          return fail(copyFailedMessage(name, error, fileNameOf(roll), done, total - done));
        }
        ++done;
        state.filesDone = done;
        // The last file's counts go with the whole share, which shows "完成".
        if (detail && done == total) sendDetail();
        QString text;
        if (isVideo) {
          Log::line(QStringLiteral("   ✓ [%1/%2] 复制成功: %3").arg(i + 1).arg(count).arg(name));
          text = QStringLiteral("正在导入视频文件... (%1/%2)").arg(i + 1).arg(count);
        } else {
          text =
              g.files == &jpgFiles ? QStringLiteral("正在导入 JPG 文件...") : QStringLiteral("正在导入 RAW 文件...");
        }
        report(done, text);
      }
      if (isVideo) Log::line(QStringLiteral("📋 视频文件复制完成"));
    }

    // The copies reach the disk before the import says it is done, so the
    // card can be formatted right after.
    if (const int err = syncRoll(roll)) return fail(QStringLiteral("写入磁盘失败: ") + FileAccess::userReason(err));
    state.currentFile.clear();
    if (detail) sendDetail();
    // Parts of the card that could not be read were never offered: the
    // import is not complete.
    if (!problems.isEmpty()) {
      Log::line(QStringLiteral("⚠️ ") + partialStatus(problems));
      report(total, partialStatus(problems));
    } else {
      report(total, QStringLiteral("导入完成"));
    }
    onMain([completion] {
      if (completion) completion(true, QString());
    });
  });
}

#include "tools/MergeFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include <cerrno>

#include "platform/Blocking.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/FolderListing.h"
#include "platform/FolderPaths.h"
#include "platform/ImageFormats.h"
#include "platform/WorkerPools.h"
#include "tools/ToolPaths.h"
#include "platform/Background.h"
#include "services/navigation/FolderLoad.h"

namespace MergeFolders {

namespace {

using ToolPaths::extensionOf;
using ToolPaths::join;
using ToolPaths::taken;

// The lane of merges and output folder creation; queued ones still run at quit.
QThreadPool* pool() {
  static QThreadPool* p = WorkerPools::newSerialPool("merge-folders", WorkerPools::Queued::finish);
  return p;
}

// The second copy lane of a merge: a helper only, so dropping it at quit
// loses nothing (the merge's own job copies what it leaves).
QThreadPool* copyHelperPool() {
  static QThreadPool* p = WorkerPools::newSerialPool("merge-copies", WorkerPools::Queued::drop);
  return p;
}

QString baseOf(const QString& name) {
  const QString ext = extensionOf(name);
  return ext.isEmpty() ? name : name.left(name.size() - ext.size() - 1);
}

struct Entry {
  QString path;       // absolute
  QString relative;   // below the walk's root
  qint64 size = 0;
  bool reachable = true;  // false: the name is not valid UTF-8, `path` misses the file
};

struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Depth-first walk below `root`: hidden entries are skipped, real folders
// entered (a link to a folder is not: no loops, no leaving the tree), a link
// to a file counts as that file. Names are sorted within a folder so that
// clashes resolve the same way on every run.
class Walker {
 public:
  Walker(const QString& root, const QString& exclude) : root_(QDir::cleanPath(root)) {
    struct stat st {};
    if (!exclude.isEmpty() && ::stat(QFile::encodeName(exclude).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
      exclude_ = DirId{st.st_dev, st.st_ino};
      hasExclude_ = true;
    }
  }

  // Called for each picture; and for each folder whose parent is not the root.
  std::function<void(const Entry&)> onPicture;
  std::function<void(const QString& parentRelative)> onFolder;

  void run() { walk(root_, QString()); }

  // The first folder or entry that could not be read, with why: what it
  // holds was not walked.
  QString unreadable;

 private:
  void noteUnreadable(const QString& path, const QString& why) {
    if (unreadable.isEmpty()) unreadable = path + QStringLiteral("（") + why + QStringLiteral("）");
  }
  void noteUnreadable(const QString& path, int err) { noteUnreadable(path, FileAccess::userReason(err)); }

  void walk(const QString& folder, const QString& relative) {
    Blocking::assertAllowed("MergeFolders: a folder walked");
    FolderListing::Listing listing = FolderListing::list(folder, FolderListing::visible());
    if (!listing.ok()) {
      if (listing.error != ENOENT || relative.isEmpty()) noteUnreadable(folder, listing.error);
      return;
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const FolderListing::Entry& a, const FolderListing::Entry& b) { return a.rawName < b.rawName; });
    const QByteArray folderBytes = QFile::encodeName(folder);
    for (const FolderListing::Entry& entry : std::as_const(listing.entries)) {
      const QByteArray full = folderBytes + '/' + entry.rawName;
      struct stat st {};
      if (::lstat(full.constData(), &st) != 0) {
        const int err = errno;
        if (err != ENOENT) noteUnreadable(QFile::decodeName(full), err);  // gone meanwhile: nothing to take
        continue;
      }
      const QString& name = entry.name;
      const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
      if (S_ISDIR(st.st_mode)) {
        if (hasExclude_ && st.st_dev == exclude_.dev && st.st_ino == exclude_.ino) continue;
        if (!entry.nameDecodes()) {  // no path reaches it
          noteUnreadable(QFile::decodeName(full), FolderLoad::notUtf8Reason());
          continue;
        }
        if (onFolder && !relative.isEmpty()) onFolder(relative);
        walk(QFile::decodeName(full), childRelative);
        continue;
      }
      if (S_ISLNK(st.st_mode) && (::stat(full.constData(), &st) != 0 || !S_ISREG(st.st_mode))) continue;
      if (!S_ISREG(st.st_mode) || !isImageFile(name)) continue;
      if (onPicture) onPicture(Entry{QFile::decodeName(full), childRelative, qint64(st.st_size), entry.nameDecodes()});
    }
  }

  QString root_;
  DirId exclude_;
  bool hasExclude_ = false;
};

QString tokenFromRelative(const QString& relative) {
  const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return parts.size() < 2 ? rootToken() : parts.first();
}

// One pass, so a folder named "#文件名" is not replaced a second time.
QString applyFormat(const QString& format, const QString& token, const QString& base) {
  const QString folderKey = folderToken();
  const QString nameKey = nameToken();
  QString out;
  qsizetype i = 0;
  while (i < format.size()) {
    if (format.mid(i, folderKey.size()) == folderKey) {
      out += token;
      i += folderKey.size();
    } else if (format.mid(i, nameKey.size()) == nameKey) {
      out += base;
      i += nameKey.size();
    } else {
      out += format.at(i++);
    }
  }
  return out;
}

QString nameWithExtension(const QString& name, const QString& ext) {
  return ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
}

QString targetNameFromRelative(const QString& relative, const QString& format) {
  const QString fileName = relative.section(QLatin1Char('/'), -1);
  const QString ext = extensionOf(fileName);
  return nameWithExtension(applyFormat(format, tokenFromRelative(relative), baseOf(fileName)), ext);
}

}  // namespace

QString defaultNamingFormat() { return QStringLiteral("#子文件夹-#文件名"); }
QString folderToken() { return QStringLiteral("#子文件夹"); }
QString nameToken() { return QStringLiteral("#文件名"); }
QString rootToken() { return QStringLiteral("root"); }
QString mergedSuffix() { return QStringLiteral("_MERGED"); }
QString dupSuffix() { return QStringLiteral("-dup-"); }

const QStringList& allowedImageExtensions() {
  static const QStringList list =
      QStringList{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                  QStringLiteral("heic"), QStringLiteral("tiff"), QStringLiteral("tif"),
                  QStringLiteral("bmp"),  QStringLiteral("gif"),  QStringLiteral("webp")} +
      ImageFormats::mergeRawExtensions();
  return list;
}

bool isImageFile(const QString& fileName) {
  static const QSet<QString> set(allowedImageExtensions().begin(), allowedImageExtensions().end());
  const QString ext = extensionOf(fileName.section(QLatin1Char('/'), -1));
  return !ext.isEmpty() && set.contains(ext.toLower());
}

namespace {

// A "/" makes folders inside the output; each piece must then be a plain
// name, so nothing lands beside or above the output folder.
bool hasOnlyPlainParts(const QString& path) {
  if (path.startsWith(QLatin1Char('/'))) return false;
  const QStringList parts = path.split(QLatin1Char('/'));
  return std::none_of(parts.cbegin(), parts.cend(), [](const QString& part) {
    return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
  });
}

// The folders of `relativeDir` below `outputFolder`, made as needed. Each
// must be a real folder: a link or a file in the way is refused.
bool ensureParentFolder(const QString& outputFolder, const QString& relativeDir, QString* error) {
  QString current = outputFolder;
  for (const QString& part : relativeDir.split(QLatin1Char('/'))) {
    current = join(current, part);
    const QByteArray native = QFile::encodeName(current);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      *error = QStringLiteral("输出中的「%1」不是文件夹").arg(part);
      return false;
    }
    if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST) {
      *error = FileAccess::userReason(errno);
      return false;
    }
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = QStringLiteral("输出中的「%1」不是文件夹").arg(part);
      return false;
    }
  }
  return true;
}

QString mergeAbsolute(const QString& path) {
  return path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

// Where `path` leads once its links are resolved; the part not made yet is
// kept as written after the deepest folder that exists.
QString mergeResolved(const QString& path) {
  Blocking::assertAllowed("MergeFolders: a path resolved");
  QString existing = FolderPaths::comparable(mergeAbsolute(path));
  QString rest;
  while (!existing.isEmpty()) {
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(existing).constData(), resolved))
      return rest.isEmpty() ? QFile::decodeName(resolved) : join(QFile::decodeName(resolved), rest);
    const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) break;
    rest = rest.isEmpty() ? existing.mid(slash + 1) : existing.mid(slash + 1) + QLatin1Char('/') + rest;
    existing = existing.left(slash);
  }
  return mergeAbsolute(path);
}

// How many levels below `source` `folder` lies: 0 when it is the source
// itself, -1 when it is not below it.
int mergeDepthBelow(const QString& folder, const QString& source) {
  QString p = FolderPaths::comparable(folder);
  for (int depth = 0; !p.isEmpty(); ++depth) {
    if (FolderPaths::same(p, source)) return depth;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || p.size() == 1) break;
    p = slash == 0 ? QStringLiteral("/") : p.left(slash);
  }
  return -1;
}

// Why copies may not go to `output`: it is the source, or a folder inside
// it (its own pictures would then be left out and copies would land beside
// originals). Spellings count as written and with their links resolved.
QString mergeOutputRefusal(const QString& source, const QString& output) {
  const int written = mergeDepthBelow(mergeAbsolute(output), mergeAbsolute(source));
  const int resolved = mergeDepthBelow(mergeResolved(output), mergeResolved(source));
  if (written == 0 || resolved == 0) return QStringLiteral("输出文件夹不能是源文件夹：") + output;
  if (written > 0 || resolved > 0) return QStringLiteral("输出文件夹不能位于源文件夹内：") + output;
  return {};
}

}  // namespace

bool isValidNamingFormat(const QString& format, QString* error) {
  QString why;
  if (format.isEmpty())
    why = QStringLiteral("命名格式为空");
  else if (format.contains(QChar(0)))
    why = QStringLiteral("命名格式包含无效字符");
  else if (format.startsWith(QLatin1Char('/')))
    why = QStringLiteral("命名格式不能以 \"/\" 开头");
  else if (format.split(QLatin1Char('/')).contains(QStringLiteral("..")))
    why = QStringLiteral("命名格式不能包含 \"..\" 路径段");
  else if (!hasOnlyPlainParts(format))
    why = QStringLiteral("命名格式中 \"/\" 两边须是名称");
  if (error) *error = why;
  return why.isEmpty();
}

QString formatBytes(qint64 bytes) {
  constexpr qint64 kb = 1024, mb = kb * 1024, gb = mb * 1024;
  if (bytes >= gb) return QString::asprintf("%.2f GB", double(bytes) / double(gb));
  if (bytes >= mb) return QString::asprintf("%.2f MB", double(bytes) / double(mb));
  if (bytes >= kb) return QString::asprintf("%.2f KB", double(bytes) / double(kb));
  return QString::number(bytes) + QStringLiteral(" B");
}

QString subfolderToken(const QString& sourceFolder, const QString& file) {
  const QString relative = QDir(QDir::cleanPath(sourceFolder)).relativeFilePath(QDir::cleanPath(file));
  if (relative.startsWith(QStringLiteral("../")) || relative == QStringLiteral("..") || QDir::isAbsolutePath(relative))
    return rootToken();
  return tokenFromRelative(relative);
}

QString targetName(const QString& sourceFolder, const QString& file, const QString& format) {
  const QString fileName = QFileInfo(file).fileName();
  return nameWithExtension(applyFormat(format, subfolderToken(sourceFolder, file), baseOf(fileName)),
                           extensionOf(fileName));
}

QString clashName(const QString& name, int n) {
  const QString ext = extensionOf(name);
  const QString base = baseOf(name) + dupSuffix() + (n >= 2 ? QString::number(n) : QString());
  return nameWithExtension(base, ext);
}

Analysis analyze(const QString& sourceFolder) {
  Analysis analysis;
  QSet<QString> folders;
  Walker walker(sourceFolder, {});
  walker.onFolder = [&](const QString& parentRelative) { folders.insert(parentRelative); };
  walker.onPicture = [&](const Entry& entry) {
    ++analysis.imageFileCount;
    analysis.totalBytes += entry.size;
    const qsizetype slash = entry.relative.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) folders.insert(entry.relative.left(slash));
  };
  walker.run();
  analysis.subfolderCount = int(folders.size());
  analysis.unreadable = walker.unreadable;
  analysis.analyzed = true;
  return analysis;
}

QStringList collectImageFiles(const QString& folder, const QString& excludeFolder) {
  Blocking::assertAllowed("MergeFolders::collectImageFiles");
  QStringList files;
  Walker walker(folder, excludeFolder);
  walker.onPicture = [&](const Entry& entry) { files << entry.path; };
  walker.run();
  return files;
}

namespace {
// Output folders made for a merge that has not yet run into them: a refused
// run takes such a folder away again while it is empty.
struct MadeOutputs {
  std::mutex lock;
  QSet<QString> paths;
  void add(const QString& path) {
    const std::lock_guard<std::mutex> guard(lock);
    paths.insert(path);
  }
  bool take(const QString& path) {
    const std::lock_guard<std::mutex> guard(lock);
    return paths.remove(path);
  }
};
MadeOutputs& madeOutputs() {
  static MadeOutputs made;
  return made;
}
}  // namespace

namespace {
using FileAccess::makeFolderRefusal;

// Makes `folder` and the folders above it that are missing; 0 or the errno
// of the one that could not be made.
int makePath(const QString& folder) {
  const QString parent = QFileInfo(folder).absolutePath();
  if (parent != folder && !QFileInfo(parent).isDir())
    if (const int err = makePath(parent)) return err;
  if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}
}  // namespace

OutputFolder makeOutputFolder(const QString& sourceFolder) {
  Blocking::assertAllowed("MergeFolders::makeOutputFolder");
  OutputFolder out;
  const QFileInfo source(QDir::cleanPath(sourceFolder));
  if (sourceFolder.isEmpty() || source.fileName().isEmpty()) {
    out.error = QStringLiteral("请先选择源文件夹");
    return out;
  }
  const QString parent = source.absolutePath();
  const QString base = source.fileName() + mergedSuffix();
  for (int n = 1;; ++n) {
    const QString candidate = join(parent, n == 1 ? base : base + QLatin1Char('_') + QString::number(n));
    if (taken(candidate)) continue;
    if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) {
      out.path = candidate;
      madeOutputs().add(candidate);
      return out;
    }
    if (errno == EEXIST) continue;  // made by someone else meanwhile
    out.error = makeFolderRefusal(candidate, errno);
    return out;
  }
}

namespace {

// A merge's labels on a card are written again once this long has passed
// since the last write, and never sooner than nine times as long as that
// write took: the writes take at most a tenth of the merge's time, and a
// card pulled out loses the labels of a moment's copies at most (told).
constexpr qint64 kLabelsAtMostEveryMs = 200;

// One copy of a merge. Names are chosen up front, in walk order, so clashes
// resolve the same way whatever order the copies finish in.
struct MergeCopyJob {
  const Entry* entry = nullptr;
  QString name;
  QString target;
  int n = 0;
  bool copied = false;
  QString error;
};

// One merge's copies, owned by whoever copies: the merge's job and its helper.
struct MergeCopies {
  QString outputFolder;
  Progress progress;
  std::function<void(const Result&)> finished;
  FileAccess::CopyOptions options;
  std::vector<Entry> files;
  std::vector<MergeCopyJob> jobs;  // one per file
  std::mutex lock;                 // all below
  Result result;
  QSet<QString> reserved;  // a name is taken only once
  int handled = 0;
  std::vector<size_t> raced;  // a name taken from outside meanwhile: tried again at the end
  // The copies' labels on a card; each copying thread joins. They are written
  // as the copies land, so a card pulled out part-way keeps the labels of the
  // copies made before; the sidecar is rewritten whole each time, so the
  // copies of a short while go in one write.
  FileTags::Batch labels{FileTags::Batch::Detached{}};
  std::vector<FileTags::Stray> strays;  // labels that could not follow
  bool writingLabels = false;
  QElapsedTimer sinceLabels;  // since the last write ended
  qint64 labelsWait = 0;      // ms before the next write
  // A card pulled out (source or output) is told as such, not as each file missing.
  std::vector<FileAccess::Volume> volumes;

  bool pickTarget(MergeCopyJob& job, int from) {
    for (int n = from; n <= 9999; ++n) {
      const QString target = join(outputFolder, n == 0 ? job.name : clashName(job.name, n));
      if (reserved.contains(target) || taken(target)) continue;
      reserved.insert(target);
      job.target = target;
      job.n = n;
      return true;
    }
    job.error = FileAccess::userReason(EEXIST);
    return false;
  }

  void copy(MergeCopyJob& job) {
    if (job.target.isEmpty()) return;
    const FileTags::Batch::Join joined(labels);
    job.copied = FileAccess::copyFileNoReplace(job.entry->path, job.target, options, &job.error);
    if (job.copied) return;
    for (const FileAccess::Volume& volume : volumes)
      if (volume.gone()) job.error = FileAccess::userReason(0, volume);
  }

  void finish(MergeCopyJob& job) {
    const std::lock_guard<std::mutex> guard(lock);
    if (job.copied) {
      ++result.copied;
      if (job.n > 0) ++result.renamed;
    } else {
      ++result.failed;
      result.messages << job.entry->relative + QStringLiteral(" → ") + job.name + QStringLiteral(": ") + job.error;
    }
    ++handled;
    if (progress) progress(handled, result.total);
  }

  void copyOne(size_t i) {
    MergeCopyJob& job = jobs[i];
    copy(job);
    if (!job.copied && !job.target.isEmpty() && taken(job.target)) {
      const std::lock_guard<std::mutex> guard(lock);
      raced.push_back(i);
      return;
    }
    finish(job);
    if (job.copied) writeLabelsIfDue();
  }

  // One thread writes at a time; the other goes on copying.
  void writeLabelsIfDue() {
    {
      const std::lock_guard<std::mutex> guard(lock);
      if (writingLabels || (sinceLabels.isValid() && sinceLabels.elapsed() < labelsWait)) return;
      writingLabels = true;
    }
    QElapsedTimer took;
    took.start();
    std::vector<FileTags::Stray> lost = labels.writeSoFar();
    const std::lock_guard<std::mutex> guard(lock);
    strays.insert(strays.end(), lost.begin(), lost.end());
    writingLabels = false;
    labelsWait = std::max(kLabelsAtMostEveryMs, 9 * took.elapsed());
    sinceLabels.start();
  }

  // Runs where the last copy ended: every other copy is done by then.
  void end() {
    Blocking::assertAllowed("MergeFolders: the copies synced");
    for (const size_t i : raced) {
      MergeCopyJob& job = jobs[i];
      while (!job.copied && pickTarget(job, job.n + 1)) {
        copy(job);
        if (!job.copied && !taken(job.target)) break;
      }
      finish(job);
    }
    for (const MergeCopyJob& job : jobs)
      if (!job.copied) result.reason.note(job.error);
    const std::vector<FileTags::Stray> last = labels.finish();
    strays.insert(strays.end(), last.begin(), last.end());
    result.labels = FileTags::straysText(strays);
    if (result.copied > 0) {
      const int fd = ::open(QFile::encodeName(outputFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
      }
    }
    finished(result);
  }
};

// The merge up to its copies on this thread; the copies are shared with one
// helper, and whichever copies last ends the merge and hands `finished` the
// result. Nothing waits for the helper.
void mergeChained(const QString& sourceFolder, const QString& outputFolder, const QString& namingFormat,
                  Progress progress, std::function<void(const Result&)> finished) {
  Blocking::assertAllowed("MergeFolders::merge");
  auto m = std::make_shared<MergeCopies>();
  m->outputFolder = outputFolder;
  m->progress = std::move(progress);
  m->finished = std::move(finished);
  Result& result = m->result;
  result.outputFolder = outputFolder;
  // Made for this merge (now, or by makeOutputFolder): a refusal leaves no
  // empty folder behind. rmdir takes only an empty one.
  bool madeForIt = madeOutputs().take(outputFolder);
  const auto refuse = [&] {
    if (madeForIt && ::rmdir(QFile::encodeName(outputFolder).constData()) == 0) result.outputRemoved = true;
    m->finished(result);
  };
  if (!isValidNamingFormat(namingFormat, &result.error)) return refuse();
  struct stat st {};
  if (sourceFolder.isEmpty() || ::stat(QFile::encodeName(sourceFolder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    result.error = QStringLiteral("源文件夹不存在：") + sourceFolder;
    return refuse();
  }
  if (outputFolder.isEmpty()) {
    result.error = QStringLiteral("请选择输出文件夹");
    return refuse();
  }
  result.error = mergeOutputRefusal(sourceFolder, outputFolder);
  if (!result.ok()) return refuse();
  if (::stat(QFile::encodeName(outputFolder).constData(), &st) != 0) {
    if (const int err = makePath(outputFolder)) {
      result.error = QStringLiteral("创建输出文件夹失败：") + makeFolderRefusal(outputFolder, err);
      return refuse();
    }
    madeForIt = true;
  }
  if (::stat(QFile::encodeName(outputFolder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    result.error = QStringLiteral("输出位置不是文件夹：") + outputFolder;
    return refuse();
  }

  // A merge killed mid-copy left its hidden temporaries here; none of this
  // process's merges runs now (they run one after another).
  FileAccess::removeStaleTemporaries(outputFolder, FileAccess::isCopyTemporaryName);

  // The list is complete before the first copy, and the output folder is
  // not walked (a mount can still place it below the source): copies are
  // never merged again.
  Walker walker(sourceFolder, outputFolder);
  walker.onPicture = [&](const Entry& entry) { m->files.push_back(entry); };
  walker.run();
  // A folder that could not be read would leave its pictures behind while
  // the merge says it is complete.
  if (!walker.unreadable.isEmpty()) {
    result.error = QStringLiteral("无法读取：") + walker.unreadable;
    return refuse();
  }
  result.total = int(m->files.size());

  m->options.syncBeforeRename = false;  // one sync of the output's file system at the end
  m->volumes = {FileAccess::volumeOf(sourceFolder), FileAccess::volumeOf(outputFolder)};

  m->jobs.resize(m->files.size());
  QSet<QString> subfolders;
  for (size_t i = 0; i < m->files.size(); ++i) {
    MergeCopyJob& job = m->jobs[i];
    job.entry = &m->files[i];
    job.name = targetNameFromRelative(m->files[i].relative, namingFormat);
    if (!m->files[i].reachable) {
      job.error = FolderLoad::notUtf8Reason();
      continue;
    }
    const qsizetype slash = job.name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
      // A file name can bring a piece such as ".." into the name.
      const QString folder = job.name.left(slash);
      if (!hasOnlyPlainParts(job.name)) {
        job.error = QStringLiteral("目标名称无效");
        continue;
      }
      if (!subfolders.contains(folder)) {
        if (!ensureParentFolder(outputFolder, folder, &job.error)) continue;
        subfolders.insert(folder);
        FileAccess::removeStaleTemporaries(join(outputFolder, folder), FileAccess::isCopyTemporaryName);
      }
    }
    m->pickTarget(job, 0);
  }

  // Two copies in flight keep the disk busy while the other one waits on
  // metadata (temporary name, rename, attributes).
  Background::shareOut(copyHelperPool(), 1, int(m->jobs.size()), [m](int i) { m->copyOne(size_t(i)); },
                       [m] { m->end(); });
}

// Merges and output folder creation run one after another: two at once
// would race for the same names. A merge ends where its last copy ends,
// which may be after its job returned, so each step starts the next one
// when it ends instead of the lane ordering them.
class MergeSteps {
 public:
  static MergeSteps& shared() {
    static MergeSteps steps;
    return steps;
  }
  // `step` runs on the merge lane and calls stepEnded() once, when it is over.
  void enqueue(std::function<void()> step) {
    {
      const std::lock_guard<std::mutex> guard(m_lock);
      if (m_running) {
        m_waiting.push_back(std::move(step));
        return;
      }
      m_running = true;
    }
    Background::post(pool(), std::move(step));
  }
  void stepEnded() {
    std::function<void()> next;
    {
      const std::lock_guard<std::mutex> guard(m_lock);
      if (m_waiting.empty()) {
        m_running = false;
        return;
      }
      next = std::move(m_waiting.front());
      m_waiting.pop_front();
    }
    Background::post(pool(), std::move(next));
  }

 private:
  std::mutex m_lock;
  std::deque<std::function<void()>> m_waiting;
  bool m_running = false;
};

}  // namespace

namespace {
QString mergeWithLabels(const QString& text, const Result& result) {
  return result.labels.isEmpty() ? text : text + QStringLiteral("；") + result.labels;
}
}  // namespace

QString doneText(const Result& result) {
  if (!result.ok()) return QStringLiteral("合并失败：") + result.error;
  if (result.failed == 0) return mergeWithLabels(QStringLiteral("合并完成：%1 个文件").arg(result.copied), result);
  const QString failures =
      QStringLiteral("%1 个文件未能复制，").arg(result.failed) + result.reason.text(result.failed);
  if (result.copied == 0) return QStringLiteral("合并失败：") + failures;
  return mergeWithLabels(QStringLiteral("合并未完成：已复制 %1 个文件，").arg(result.copied) + failures, result);
}

void analyzeAsync(const QString& sourceFolder, const QObject* context, std::function<void(const Analysis&)> done) {
  // Analyses only read; they need not wait behind a merge.
  static QThreadPool* lane = WorkerPools::newSerialPool("merge-analyses", WorkerPools::Queued::drop);
  Background::run(lane, context, [sourceFolder] { return analyze(sourceFolder); }, std::move(done));
}

void makeOutputFolderAsync(const QString& sourceFolder, const QObject* context,
                           std::function<void(const OutputFolder&)> done) {
  MergeSteps::shared().enqueue([sourceFolder, deliver = Background::Delivery(context), done = std::move(done)] {
    const OutputFolder made = makeOutputFolder(sourceFolder);
    if (done) deliver([done, made] { done(made); });
    MergeSteps::shared().stepEnded();
  });
}

void runAsync(const QString& sourceFolder, const QString& outputFolder, const QString& namingFormat,
              const QObject* context, Progress progress, std::function<void(const Result&)> done) {
  const auto onMain = Background::progressOnMain(context, std::move(progress));
  MergeSteps::shared().enqueue([sourceFolder, outputFolder, namingFormat, onMain, deliver = Background::Delivery(context),
                              done = std::move(done)] {
    mergeChained(sourceFolder, outputFolder, namingFormat, onMain, [deliver, done](const Result& result) {
      // Handed over before the next step starts: answers come in the order asked.
      if (done) deliver([done, result] { done(result); });
      MergeSteps::shared().stepEnded();
    });
  });
}

QThreadPool* copyHelperLane() { return copyHelperPool(); }

}  // namespace MergeFolders

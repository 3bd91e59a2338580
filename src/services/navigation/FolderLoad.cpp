/*
 * Loads the shown folder's picture list on the listing lane and installs the answer in the browse
 * state on the main thread. load() cancels the older load, takes a new generation number and
 * queues the listing; install() drops the answer if the folder or the generation has changed, and
 * otherwise sets the names and selection, queues the tag reading and reports. File moves and
 * vanished folders reported by the two observers lead back into load(). The object also remembers
 * which left-out names it has already told the user about, so a reload does not repeat the note.
 */
#include "services/navigation/FolderLoad.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <cerrno>

#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/FolderListing.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileSystemService.h"
#include "services/files/FolderGone.h"
#include "state/QELModeState.h"

namespace {

// Why a listing came back empty, when it is not an empty folder: the folder
// the bookmark leads to (as the listing took it) is gone or cannot be read.
std::optional<QString> folderLoadProblem(const QString& folder, const std::optional<QByteArray>& bookmark) {
  // The bookmark wins over the path, since the folder may have moved; the plain path is used when
  // there is none or it does not resolve.
  QString target = folder;
  if (bookmark)
    if (const auto resolved = Bookmark::resolve(*bookmark)) target = resolved->path;
  const QFileInfo info(target);
  if (!info.exists()) return FolderLoad::missingFolderText(target);
  if (!info.isDir()) return FolderLoad::unreadableFolderText(target, ENOTDIR);
  // A folder needs both rights: read to list its names, execute to reach the entries behind them.
  if (!info.isReadable() || !info.isExecutable()) return FolderLoad::unreadableFolderText(target);
  // The last resort is to list again just for the error code. A listing that succeeds means the
  // folder is simply empty, and no problem is reported.
  if (const FolderListing::Listing listing = FolderListing::list(target); !listing.ok())
    return FolderLoad::unreadableFolderText(target, listing.error);
  return std::nullopt;
}

}  // namespace

// What the worker hands back to the main thread. `problem` is looked for only when the listing
// held no names at all, readable or not.
struct FolderLoad::Listed {
  ImageFolderListing images;
  std::optional<QString> problem;
  // A newer load came first: nothing was listed.
  bool skipped = false;
};

FolderLoad::FolderLoad(QELModeState& state) : QObject(&state), m_state(state) {
  // Told on the moving thread; looked at on this one.
  QPointer<FolderLoad> self(this);
  m_moves = FileMoves::addObserver([self](const std::vector<FileMoves::Move>& moves) {
    Dispatch::mainAsync([self, moves] {
      if (self) self->followMoves(moves);
    });
  });
  m_gone = FolderGone::addObserver([self](const QString& folder) {
    Dispatch::mainAsync([self, folder] {
      if (self) self->followGone(folder);
    });
  });
}

FolderLoad::~FolderLoad() {
  FileMoves::removeObserver(m_moves);
  FolderGone::removeObserver(m_gone);
}

// Reloads the shown folder so that the list and the reported problem match the disk. Reports that
// come during that reload are ignored; the flag is cleared in `done`, so this relies on load()
// answering each request, dropped ones included.
void FolderLoad::followGone(const QString& folder) {
  const auto shown = m_state.originalFolderPath.get();
  if (!shown || m_reloadingGone || !FolderPaths::same(QDir::cleanPath(*shown), QDir::cleanPath(folder))) return;
  m_reloadingGone = true;
  Request request;
  request.logName = QStringLiteral("FolderLoad");
  QPointer<FolderLoad> self(this);
  request.done = [self](const Report&) {
    if (self) self->m_reloadingGone = false;
  };
  load(std::move(request));
}

void FolderLoad::followMoves(const std::vector<FileMoves::Move>& moves) {
  const auto shown = m_state.originalFolderPath.get();
  if (!shown) return;
  const QString folder = QDir::cleanPath(*shown);
  std::optional<QString> selected;
  if (const auto name = m_state.selectedImageFileName()) selected = QDir(folder).filePath(*name);
  bool touched = false;
  for (const FileMoves::Move& move : moves) {
    // A delete is the browse session's own: it keeps its place and its undo.
    if (move.intoTrash) continue;
    const QString from = QDir::cleanPath(move.source);
    // A picture taken out of it, or renamed in it, or the folder itself moved.
    if (FolderPaths::same(QFileInfo(from).path(), folder) || !FileMoves::followed(folder, from, move.target).isEmpty())
      touched = true;
    // The moves are applied in order, so chained renames are followed: a.jpg to b.jpg and then
    // b.jpg to c.jpg leaves c.jpg selected.
    if (selected)
      if (const QString now = FileMoves::followed(*selected, from, QDir::cleanPath(move.target)); !now.isEmpty())
        selected = now;
  }
  if (!touched) return;
  Request request;
  request.logName = QStringLiteral("FolderLoad");
  request.keepsAnnotations = true;
  request.keepsSelection = true;
  // The picture shown stays selected under its new name when it is still here.
  request.resumeIn = [folder, selected](const QStringList& names) -> std::optional<int> {
    // A picture that has left the folder gives no index, even if another file here now bears its
    // name.
    if (!selected || !FolderPaths::same(QFileInfo(*selected).path(), folder)) return std::nullopt;
    const qsizetype at = names.indexOf(QFileInfo(*selected).fileName());
    return at >= 0 ? std::optional<int>(int(at)) : std::nullopt;
  };
  load(std::move(request));
}

// The constructor makes the object a child of the state, which is how the next call finds it again
// and why the state owns it.
FolderLoad& FolderLoad::of(QELModeState& state) {
  if (auto* kept = state.findChild<FolderLoad*>(QString(), Qt::FindDirectChildrenOnly)) return *kept;
  return *new FolderLoad(state);
}

QString FolderLoad::leftOutText(int count, int folders) {
  if (folders == 0) return QStringLiteral("%1 张图像未显示：").arg(count) + notUtf8Reason();
  if (count == 0) return QStringLiteral("%1 个文件夹未显示：名称不是有效的 UTF-8").arg(folders);
  return QStringLiteral("%1 张图像和 %2 个文件夹未显示：名称不是有效的 UTF-8").arg(count).arg(folders);
}

QString FolderLoad::leftOutNote(const QString& folder, int count, int folders) {
  return leftOutText(count, folders) +
         (folders == 0 ? QStringLiteral("。\n在文件管理器中给这些文件重命名后，即可在这里看到。\n文件夹：")
                       : QStringLiteral("。\n在文件管理器中给它们重命名后，即可在这里看到。\n文件夹：")) +
         folder;
}

QString FolderLoad::leftOutTitle(int count, int folders) {
  if (folders == 0) return QStringLiteral("部分图像未显示");
  if (count == 0) return QStringLiteral("部分文件夹未显示");
  return QStringLiteral("部分图像和文件夹未显示");
}

QString FolderLoad::skippedFoldersNote(const QString& parent, int folders) {
  return QStringLiteral("%1 个文件夹已跳过：名称不是有效的 UTF-8，切换文件夹时无法进入。\n在文件管理器中给它们重命名后即可进入。\n所在文件夹：")
             .arg(folders) +
         parent;
}

QString FolderLoad::notUtf8Reason() { return QStringLiteral("文件名不是有效的 UTF-8"); }

QString FolderLoad::undecodableFolderText(const QString& name) {
  return QStringLiteral("文件夹“%1”的名称不是有效的 UTF-8，无法打开。\n在文件管理器中给它重命名后即可打开。").arg(name);
}

QString FolderLoad::missingFolderText(const QString& path) {
  const QFileInfo info(path);
  // An entry whose name cannot be decoded also looks missing when asked for by its decoded name,
  // so the parent is checked first and the user is told to rename it instead.
  if (FolderListing::holdsUndecodable(info.absolutePath(), info.fileName())) return undecodableFolderText(info.fileName());
  return QStringLiteral("文件夹“%1”不存在。").arg(info.fileName());
}

QString FolderLoad::unreadableFolderText(const QString& path, int err) {
  return QStringLiteral("无法读取文件夹“%1”（%2）。").arg(path, FileAccess::readRefusal(path, err));
}

void FolderLoad::load(Request request) {
  QELModeState& s = m_state;
  const QString prefix = request.logName + QStringLiteral(" - ");
  // Whatever comes of this load, an older one no longer lands.
  m_running.cancel();
  m_running = CancelToken();
  // Tells apart two loads of the same folder, which the path check in install() cannot. If load 4
  // is still listing when load 5 starts, the answer of 4 finds m_generation at 5 and changes
  // nothing.
  const quint64 generation = ++m_generation;
  const auto folder = s.originalFolderPath.get();
  if (!folder) {
    Log::line(prefix + QStringLiteral("没有选择文件夹路径"));
    s.clearImageData(!request.keepsAnnotations);
    s.isLoadingImages = false;
    if (request.done) request.done(Report{});
    return;
  }
  const QString path = *folder;
  Log::line(prefix + QStringLiteral("开始加载文件夹: ") + path);
  s.isLoadingImages = true;
  // A click made while listing sets it again and is kept.
  if (!request.keepsSelection) s.selectedImageIndex = std::nullopt;
  // Copied here because the worker must not read the state; the job sees only the path and this
  // copy.
  const std::optional<QByteArray> bookmark = s.folderBookmarkData.get();
  QPointer<FolderLoad> self(this);
  // No context: the answer comes even when the state has gone, so `done` always runs.
  Background::runJob(
      FileSystemService::listingLane(), nullptr, m_running, {},
      [path, bookmark](const Background::Job& job) {
        Listed out;
        // Cancelled while still waiting in the lane: the folder is not read, and the empty names
        // are marked as skipped so they cannot pass for an empty folder.
        if (job.cancelled()) {
          out.skipped = true;
          return out;
        }
        out.images = FileSystemService().listImageFiles(path, bookmark);
        if (out.images.names.isEmpty() && out.images.undecodable == 0)
          out.problem = folderLoadProblem(path, bookmark);
        return out;
      },
      [self, path, generation, request = std::move(request)](const Listed& listed) {
        if (self) return self->install(path, generation, listed, request);
        Report dropped;
        dropped.path = path;
        if (request.done) request.done(dropped);
      });
}

void FolderLoad::install(const QString& path, quint64 generation, const Listed& listed, const Request& request) {
  QELModeState& s = m_state;
  const QString prefix = request.logName + QStringLiteral(" - ");
  Report report;
  report.path = path;
  const auto answer = [&request](const Report& r) {
    if (request.done) request.done(r);
  };
  // Another folder shown now: said as every stale load says it. The same
  // folder loaded again: only the newest load answers.
  if (!FolderSession::isSameFolder(s.originalFolderPath.get(), path)) {
    Log::line(prefix + QStringLiteral("文件夹路径已改变，取消加载"));
    return answer(report);
  }
  // Returns with isLoadingImages untouched, because the newer load set it and will clear it.
  if (listed.skipped || generation != m_generation) return answer(report);

  const QStringList& names = listed.images.names;
  // The old selection stayed visible during the listing. It is cleared only now, so that an index
  // into the old list is not taken for a click made in the new one.
  if (request.keepsSelection) s.selectedImageIndex = std::nullopt;  // placed by resumeIn
  const std::optional<int> clicked = s.selectedImageIndex.get();
  std::optional<int> resume = request.resume;
  // An explicit index comes first; resumeIn is asked only without one, as it needs the names just
  // listed.
  if (!resume && request.resumeIn) resume = request.resumeIn(names);
  const auto selection = FolderSession::install(s, path, names, resume);
  if (selection == FolderSession::Selection::kept) {
    const int kept = *s.selectedImageIndex.get();
    Log::line(prefix + (clicked == kept ? QStringLiteral("保持当前选中的图像索引: %1") : QStringLiteral("恢复选中图像索引: %1"))
                           .arg(kept));
  } else if (selection == FolderSession::Selection::first)
    Log::line(prefix + (resume ? QStringLiteral("索引无效，选择第一张图像")
                                       : QStringLiteral("选择第一张图像作为预览: ") + names.first()));
  Log::line(prefix + QStringLiteral("成功加载 %1 张图像").arg(names.size()));

  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::folderPath;
  options.when = Culling::When::queued;
  options.context = this;
  options.doneLogCaller = request.logName;
  Culling::readAllTags(s, options);
  s.isLoadingImages = false;

  report.installed = true;
  report.count = int(names.size());
  report.selection = selection;
  report.problem = listed.problem;
  report.leftOut = listed.images.undecodable;
  if (report.leftOut > 0) {
    Log::line(prefix + QStringLiteral("%1 张图像的文件名不是有效的 UTF-8，未列出").arg(report.leftOut));
    // The note is given once per folder and count: a reload with the same 3 files left out stays
    // quiet, while a fourth brings it back. The report's leftOut is filled in either way.
    if (!FolderPaths::same(m_toldPath, path) || m_toldCount != report.leftOut) {
      report.leftOutNote = leftOutNote(path, report.leftOut);
      report.leftOutTitle = leftOutTitle(report.leftOut);
    }
  }
  if (request.skippedFolders > 0) {
    Log::line(prefix + QStringLiteral("%1 个相邻文件夹的名称不是有效的 UTF-8，已跳过").arg(request.skippedFolders));
    if (!FolderPaths::same(m_toldSkippedIn, request.skippedParent) || m_toldSkipped != request.skippedFolders) {
      const QString skipped = skippedFoldersNote(request.skippedParent, request.skippedFolders);
      report.leftOutNote = report.leftOutNote ? *report.leftOutNote + QStringLiteral("\n\n") + skipped : skipped;
      // The title is non-empty here only if the picture note was just added, so both kinds are
      // present. The 1 merely says "some folders" and does not appear in the text.
      report.leftOutTitle = report.leftOutTitle.isEmpty() ? QStringLiteral("部分文件夹已跳过") : leftOutTitle(report.leftOut, 1);
    }
    m_toldSkippedIn = request.skippedParent;
    m_toldSkipped = request.skippedFolders;
  }
  // Stored for a count of 0 as well, so files that are left out again after a clean load are told
  // anew.
  m_toldPath = path;
  m_toldCount = report.leftOut;
  answer(report);
  // The requester's `done` comes before the signal. Only an installed load gets this far; dropped
  // loads and loads without a folder answer through `done` alone.
  emit finished(report);
}

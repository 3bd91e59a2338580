#include "services/culling/CullingOperations.h"

#include <QDir>
#include <QMap>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <memory>

#include "platform/Blocking.h"
#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/FileTags.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "services/files/FileActionWorker.h"
#include "services/files/TagOperationService.h"

namespace Culling {

namespace {

QString joinPath(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

void writeSelection(QELModeState& state, int index, std::optional<NavigationDirection> direction) {
  state.lastNavigationDirection = direction;
  state.selectedImageIndex = index;
}

// Runs `fn` now or on the main queue; a queued block is dropped when the
// state (or the given context) is gone first.
void run(QELModeState& state, When when, const QObject* context, std::function<void(QELModeState&)> fn) {
  if (when == When::now) {
    fn(state);
    return;
  }
  const Background::Delivery toContext(context);
  Background::onMain(&state, [&state, toContext, fn = std::move(fn)] {
    if (toContext.alive()) fn(state);
  });
}

// The file's fileTags entry (removed when it has none), and the log line.
void applyFileTags(QELModeState& state, const QString& fileName, const QStringList& tags, const QString& logPrefix) {
  state.fileTags.modify([&](QMap<QString, QStringList>& m) {
    if (tags.isEmpty())
      m.remove(fileName);
    else
      m.insert(fileName, tags);
  });
  Log::line(logPrefix + QStringLiteral("更新文件 ") + fileName + QStringLiteral(" 的标签: ") +
            TagOperationService::describe(tags));
}

}  // namespace

// MARK: selection

void select(QELModeState& state, int index, std::optional<NavigationDirection> direction, When when) {
  run(state, when, nullptr, [index, direction](QELModeState& s) { writeSelection(s, index, direction); });
}

// MARK: colour labels

namespace {

// One worker for the label writes: a held key's presses reach the files in
// order, each seeing the tags the one before it left.
// It is the file actions' worker, so a label and a delete of one file keep
// their order too.
QThreadPool& labelQueue() { return FileActionWorker::pool(); }

// What the worker found and did, for the main queue.
struct LabelOutcome {
  bool attempted = false;  // false: the bookmark failed and the caller gives up
  // The folder shown is no longer at its path: the bookmark found it under
  // another name (movedTo), or nowhere (the caller gave up). Nothing is written.
  std::optional<QString> movedTo;
  bool added = false;
  bool written = true;
  bool heldInMemory = false;  // a refused add the memory keeps for this run, shown or not
  bool cardGone = false;      // not written, and the folder's card is no longer mounted
  QString error;
  // The file's labels after the change, as the disk holds them (with those
  // remembered for this run where it has none); nothing when they could not
  // be read: the cell then keeps what it showed.
  std::optional<QStringList> tagsAfter;
  QStringList remembered;  // held in memory for this run
  bool fileGone = false;   // not written, and no file is at the listed name
};

// The file's labels now; nothing when they cannot be read.
std::optional<QStringList> labelsOnDisk(const QString& path, QStringList& remembered) {
  remembered = MemoryTagManager::shared().tags(path);
  QStringList own;
  FileTags::Error error;
  if (!FileTags::readTags(path, own, &error)) {
    Log::line(QStringLiteral("Culling - 无法重新读取标签 %1: %2").arg(path, error.description));
    return std::nullopt;
  }
  return own.isEmpty() ? remembered : own;
}

LabelOutcome writeLabel(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                        const QString& fileName, ImageAnnotation::Color color, const LabelOptions& options,
                        const std::function<void(const QString&)>& log) {
  LabelOutcome out;
  // Writes go through the bookmark's folder; the current tags are read at
  // the folder path (where remembered tags are keyed).
  QString folder = folderPath;
  if (bookmark) {
    QString why;
    if (const auto resolved = Bookmark::resolve(*bookmark, &why)) {
      log(QStringLiteral("✅ 使用书签数据解析文件夹URL成功"));
      folder = resolved->path;
      // Renamed or moved while shown: the list on screen names files that
      // are not at its path any more, and a label written elsewhere would
      // show on no cell. The person is told where the folder went instead.
      if (!FolderPaths::same(folder, folderPath) && !FileAccess::exists(folderPath)) {
        log(QStringLiteral("❌ 文件夹已被移动或改名: ") + folder);
        out.movedTo = folder;
        return out;
      }
    } else {
      log(QStringLiteral("❌ 解析书签数据失败: ") + why);
      if (options.onBookmarkFailure == OnBookmarkFailure::giveUp) return out;
    }
  }
  out.attempted = true;
  const QUrl folderURL = QUrl::fromLocalFile(folder);
  const QUrl fileURL = QUrl::fromLocalFile(joinPath(folder, fileName));
  TagOperationService& tags = TagOperationService::shared();
  const QString filePath = joinPath(folderPath, fileName);
  const QStringList current = tags.readSystemTags(filePath);
  log(QStringLiteral("📊 文件当前综合标签: ") + TagOperationService::describe(current));
  const QString target = ImageAnnotation::tagName(color);
  log(QStringLiteral("🎯 目标系统标签: ") + target);
  out.added = !current.contains(target);
  if (out.added) {
    out.written = tags.addSystemTag(fileURL, folderURL, target, &out.error);
    out.heldInMemory = !out.written && MemoryTagManager::shared().tags(fileURL.toLocalFile()).contains(target);
    log(QStringLiteral("🔄 为文件 ") + fileName + QStringLiteral(" 添加系统标签: ") + target);
  } else {
    out.written = tags.removeSystemTag(fileURL, folderURL, target, &out.error);
    log(QStringLiteral("🔄 为文件 ") + fileName + QStringLiteral(" 删除系统标签: ") + target);
  }
  out.tagsAfter = labelsOnDisk(filePath, out.remembered);
  if (!out.written) out.fileGone = !FileAccess::exists(filePath);
  return out;
}

}  // namespace

void toggleLabel(QELModeState& state, ImageAnnotation::Color color, const LabelOptions& options, LabelDone done,
                 LabelWaiting waiting) {
  const bool trace = options.traceCaller.has_value();
  const auto log = [trace](const QString& line) {
    if (trace) Log::line(line);
  };
  const QString end = QStringLiteral("=== 标签操作结束 ===");
  log(QStringLiteral("=== 系统标签操作调试 ==="));
  log(QStringLiteral("标签操作被调用，颜色: ") + ImageAnnotation::shortName(color));
  const auto finish = [&done](std::optional<QString> error) {
    if (done) Dispatch::mainAsync([done, error] { done(error); });
  };
  const auto s = state.selectedImageIndex.get();
  if (!s) {
    log(QStringLiteral("❌ 没有选中的图像索引"));
    log(end);
    return finish(std::nullopt);
  }
  const QStringList& files = state.imageFiles.get();
  if (*s < 0 || *s >= files.size()) {
    log(QStringLiteral("❌ 选中的索引超出范围: %1, 总图像数: %2").arg(*s).arg(files.size()));
    log(end);
    return finish(std::nullopt);
  }
  const auto folderPath = state.originalFolderPath.get();
  if (!folderPath) {
    log(QStringLiteral("❌ 没有文件夹路径"));
    log(end);
    return finish(std::nullopt);
  }
  const QString fileName = files.at(*s);
  log(QStringLiteral("✅ 目标文件: ") + fileName);

  // The file work runs on the label worker; the state learns the outcome on
  // the main queue (dropped when the state is gone).
  QPointer<QELModeState> target(&state);
  const QString folder = *folderPath;
  const auto bookmark = state.folderBookmarkData.get();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Background::run(
      &labelQueue(), nullptr,
      [folder, bookmark, fileName, color, options, log, finished, waiting] {
        // Another copy of QEL writing the folder's labels holds its lock: the
        // person hears of it once the wait has lasted a while, not at once.
        auto told = std::make_shared<std::atomic<bool>>(false);
        const FileLock::WhileWaiting whileWaiting([=](const QString& lockedFolder) {
          if (!waiting || told->exchange(true)) return;
          const QString text = QStringLiteral("文件夹正忙：另一个 QEL 正在写入“%1”中的标签，%2 的标签“%3”会在它写完后写入。")
                                   .arg(lockedFolder, fileName, ImageAnnotation::tagName(color));
          Dispatch::mainAfter(kLabelWaitNoticeMs, [finished, waiting, text] {
            if (!finished->load()) waiting(text);
          });
        });
        LabelOutcome out = writeLabel(folder, bookmark, fileName, color, options, log);
        finished->store(true);
        if (!out.attempted && !out.movedTo) out.fileGone = !FileAccess::exists(joinPath(folder, fileName));
        // A pulled card takes its folder with it: told as the card, not as a
        // folder deleted or moved.
        if ((!out.attempted || !out.written) && !out.movedTo && bookmark)
          if (const auto device = Bookmark::device(*bookmark)) out.cardGone = FileAccess::Volume{*device, true}.gone();
        return out;
      },
      [target, folder, fileName, color, options, log, end, done](const LabelOutcome& out) {
        std::optional<QString> error;
        if (target && out.attempted) {
          QELModeState& st = *target;
          // The annotation follows the file: only a change the file took is recorded.
          if (out.written && out.added) {
            ImageAnnotation annotation;
            annotation.color = color;
            annotation.timestamp = QDateTime::currentDateTime();
            st.imageAnnotations.modify([&](auto& m) { m.insert(fileName, annotation); });
          } else if (out.written && st.imageAnnotations->contains(fileName)) {
            st.imageAnnotations.modify([&](auto& m) { m.remove(fileName); });
          }
          if (st.originalFolderPath.get() == folder) {
            // A refusal leaves the cell what the disk holds: a label that
            // could not be read again stays shown, with any held in memory.
            if (out.tagsAfter) {
              applyFileTags(st, fileName, *out.tagsAfter, options.tagLogPrefix);
            } else if (!out.remembered.isEmpty()) {
              QStringList shown = st.fileTags->value(fileName);
              for (const QString& t : out.remembered)
                if (!shown.contains(t)) shown << t;
              applyFileTags(st, fileName, shown, options.tagLogPrefix);
            }
          }
          if (options.traceCaller)
            log(*options.traceCaller + QStringLiteral(" - 标注图像: ") + fileName + QStringLiteral(" - ") +
                ImageAnnotation::shortName(color));
          log(end);
        }
        // The list names a file that is not there (it or its folder was moved
        // or deleted): the folder is read again and says so.
        if (target && out.fileGone && target->originalFolderPath.get() == folder) emit target->listedFileFoundGone();
        // Never reported as done: the file keeps its old tags and the user
        // learns why, and that a label still shown is held only in memory.
        const QString tag = ImageAnnotation::tagName(color);
        if (out.cardGone) {
          error = QStringLiteral("%1 的标签“%2”未写入：存储卡已被移除").arg(fileName, tag);
        } else if (out.movedTo) {
          error = QStringLiteral("%1 的标签“%2”未写入：所在的文件夹已被移动或改名为“%3”，请在新位置重新打开它。")
                      .arg(fileName, tag, *out.movedTo);
        } else if (!out.attempted) {
          error = QStringLiteral("%1 的标签“%2”未写入：所在的文件夹已找不到（已被删除或移走）。").arg(fileName, tag);
        } else if (!out.written) {
          error = QStringLiteral("%1 的标签“%2”未能写入文件：%3").arg(fileName, tag, out.error);
        }
        if (out.attempted && !out.written && out.heldInMemory)
          *error += QStringLiteral("\n\n此标签仅在本次运行中记在内存里，文件上没有。");
        if (done) done(error);
      });
}

void waitForLabelWrites() {
  Blocking::assertAllowed("Culling::waitForLabelWrites");
  labelQueue().waitForDone();
}

void refreshFileTags(QELModeState& state, const QString& fileName, const QString& logPrefix) {
  const auto& folderPath = state.originalFolderPath.get();
  if (!folderPath) return;
  const QStringList tags = TagOperationService::shared().readSystemTags(joinPath(*folderPath, fileName));
  run(state, When::queued, nullptr,
      [fileName, tags, logPrefix](QELModeState& s) { applyFileTags(s, fileName, tags, logPrefix); });
}

// MARK: reading every file's tags

namespace {

// Every file's tags, read at the folder path or through the bookmark's
// folder; nothing when the bookmark no longer resolves. A card's sidecar is
// parsed once for them all.
std::optional<QMap<QString, QStringList>> readTagsOf(const QString& path, const std::optional<QByteArray>& bookmark,
                                                     const QStringList& files) {
  const TagOperationService& service = TagOperationService::shared();
  const FileTags::FolderRead together;
  QMap<QString, QStringList> tags;
  if (bookmark) {
    const auto resolved = Bookmark::resolve(*bookmark);
    if (!resolved) return std::nullopt;
    const QString folder = resolved->path;
    const QUrl folderURL = QUrl::fromLocalFile(folder);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QString& name : files) {
      const QStringList fileTags = service.readFileTags(QUrl::fromLocalFile(prefix + name), folderURL);
      if (!fileTags.isEmpty()) tags.insert(name, fileTags);
    }
  } else {
    for (const QString& name : files) {
      const QStringList fileTags = service.readSystemTags(joinPath(path, name));
      if (!fileTags.isEmpty()) tags.insert(name, fileTags);
    }
  }
  return tags;
}

void applyAllTags(QELModeState& state, const QMap<QString, QStringList>& tags,
                  const std::optional<QString>& doneLogCaller) {
  state.fileTags = tags;
  if (doneLogCaller)
    Log::line(*doneLogCaller + QStringLiteral(" - 文件标签读取完成，共 %1 个文件有标签").arg(state.fileTags->size()));
}

// Folder reads one after another: a newer folder's tags never land before
// an older one's.
QThreadPool& tagQueue() {
  static QThreadPool* pool = WorkerPools::newSerialPool("CullingTags", WorkerPools::Queued::drop);
  return *pool;
}

}  // namespace

void readAllTags(QELModeState& state, const TagReadOptions& options) {
  const auto folderPath = state.originalFolderPath.get();
  if (!folderPath) return;
  std::optional<QByteArray> bookmark;
  if (options.folder == TagFolder::bookmark) {
    bookmark = state.folderBookmarkData.get();
    if (!bookmark) return;
  }
  const QString path = *folderPath;
  const QStringList files = state.imageFiles.get();
  const auto doneLogCaller = options.doneLogCaller;
  if (options.when == When::now) {
    if (const auto tags = readTagsOf(path, bookmark, files)) applyAllTags(state, *tags, doneLogCaller);
    return;
  }
  QPointer<QELModeState> target(&state);
  Background::run(
      &tagQueue(), options.context,
      [path, bookmark, files] {
        WorkerPriority::lowerCurrentThread();
        return readTagsOf(path, bookmark, files);
      },
      [target, path, files, doneLogCaller](const auto& tags) {
        if (!tags || !target) return;
        // Read for a folder or a list the state no longer shows: dropped.
        if (target->originalFolderPath.get() != path || target->imageFiles.get() != files) return;
        applyAllTags(*target, *tags, doneLogCaller);
      });
}

}  // namespace Culling

#include "services/culling/CullingOperations.h"

#include <QDir>
#include <QMap>
#include <QPointer>
#include <QUrl>

#include "app/state/QELModeState.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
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
  QPointer<QELModeState> target(&state);
  QPointer<const QObject> guard(context);
  const bool guarded = context != nullptr;
  Dispatch::mainAsync([target, guard, guarded, fn = std::move(fn)] {
    if (!target || (guarded && !guard)) return;
    fn(*target);
  });
}

}  // namespace

// MARK: selection

bool step(QELModeState& state, Step step, When when) {
  const auto s = state.selectedImageIndex.get();
  if (!s) return false;
  const int count = int(state.imageFiles->size());
  int target = *s;
  NavigationDirection direction = NavigationDirection::next;
  switch (step) {
    case Step::previous:
      if (*s < 1) return false;
      target = *s - 1;
      direction = NavigationDirection::previous;
      break;
    case Step::next:
      if (*s >= count - 1) return false;
      target = *s + 1;
      break;
    case Step::rowUp: {
      const int n = state.effectiveImagesPerRow();
      if (n < 1 || *s - n < 0) return false;
      target = *s - n;
      direction = NavigationDirection::previous;
      break;
    }
    case Step::rowDown: {
      const int n = state.effectiveImagesPerRow();
      if (n < 1 || *s + n >= count) return false;
      target = *s + n;
      break;
    }
  }
  select(state, target, direction, when);
  return true;
}

void select(QELModeState& state, int index, std::optional<NavigationDirection> direction, When when) {
  run(state, when, nullptr, [index, direction](QELModeState& s) { writeSelection(s, index, direction); });
}

// MARK: colour labels

std::optional<QString> toggleLabel(QELModeState& state, ImageAnnotation::Color color, const LabelOptions& options) {
  const bool trace = options.traceCaller.has_value();
  const auto log = [trace](const QString& line) {
    if (trace) Log::line(line);
  };
  const QString end = QStringLiteral("=== 标签操作结束 ===");
  log(QStringLiteral("=== 系统标签操作调试 ==="));
  log(QStringLiteral("标签操作被调用，颜色: ") + ImageAnnotation::shortName(color));
  const auto s = state.selectedImageIndex.get();
  if (!s) {
    log(QStringLiteral("❌ 没有选中的图像索引"));
    log(end);
    return std::nullopt;
  }
  const QStringList& files = state.imageFiles.get();
  if (*s < 0 || *s >= files.size()) {
    log(QStringLiteral("❌ 选中的索引超出范围: %1, 总图像数: %2").arg(*s).arg(files.size()));
    log(end);
    return std::nullopt;
  }
  const auto folderPath = state.originalFolderPath.get();
  if (!folderPath) {
    log(QStringLiteral("❌ 没有文件夹路径"));
    log(end);
    return std::nullopt;
  }
  const QString fileName = files.at(*s);
  log(QStringLiteral("✅ 目标文件: ") + fileName);

  // Writes go through the bookmark's folder; the current tags are read at
  // the folder path (where remembered tags are keyed).
  QString folder = *folderPath;
  if (const auto& bookmark = state.folderBookmarkData.get()) {
    QString why;
    if (const auto resolved = Bookmark::resolve(*bookmark, &why)) {
      log(QStringLiteral("✅ 使用书签数据解析文件夹URL成功"));
      folder = resolved->path;
    } else {
      log(QStringLiteral("❌ 解析书签数据失败: ") + why);
      if (options.onBookmarkFailure == OnBookmarkFailure::giveUp) return std::nullopt;
    }
  }
  const QUrl folderURL = QUrl::fromLocalFile(folder);
  const QUrl fileURL = QUrl::fromLocalFile(joinPath(folder, fileName));

  TagOperationService& tags = TagOperationService::shared();
  const QStringList current = tags.readSystemTags(joinPath(*folderPath, fileName));
  log(QStringLiteral("📊 文件当前综合标签: ") + TagOperationService::describe(current));
  const QString target = ImageAnnotation::tagName(color);
  log(QStringLiteral("🎯 目标系统标签: ") + target);
  QString error;
  bool written = true;
  if (!current.contains(target)) {
    written = tags.addSystemTag(fileURL, folderURL, target, &error);
    log(QStringLiteral("🔄 为文件 ") + fileName + QStringLiteral(" 添加系统标签: ") + target);
    ImageAnnotation annotation;
    annotation.color = color;
    annotation.timestamp = QDateTime::currentDateTime();
    state.imageAnnotations.modify([&](auto& m) { m.insert(fileName, annotation); });
  } else {
    written = tags.removeSystemTag(fileURL, folderURL, target, &error);
    log(QStringLiteral("🔄 为文件 ") + fileName + QStringLiteral(" 删除系统标签: ") + target);
    if (state.imageAnnotations->contains(fileName))
      state.imageAnnotations.modify([&](auto& m) { m.remove(fileName); });
  }
  refreshFileTags(state, fileName, options.tagLogPrefix);
  if (trace) {
    log(*options.traceCaller + QStringLiteral(" - 标注图像: ") + fileName + QStringLiteral(" - ") +
        ImageAnnotation::shortName(color));
  }
  log(end);
  if (written) return std::nullopt;
  // Never reported as done: the file keeps its old tags and the user learns why.
  return QStringLiteral("%1 的标签“%2”未能写入文件：%3").arg(fileName, target, error);
}

void refreshFileTags(QELModeState& state, const QString& fileName, const QString& logPrefix) {
  const auto& folderPath = state.originalFolderPath.get();
  if (!folderPath) return;
  const QStringList tags = TagOperationService::shared().readSystemTags(joinPath(*folderPath, fileName));
  run(state, When::queued, nullptr, [fileName, tags, logPrefix](QELModeState& s) {
    s.fileTags.modify([&](QMap<QString, QStringList>& m) {
      if (tags.isEmpty())
        m.remove(fileName);
      else
        m.insert(fileName, tags);
    });
    Log::line(logPrefix + QStringLiteral("更新文件 ") + fileName + QStringLiteral(" 的标签: ") +
              TagOperationService::describe(tags));
  });
}

// MARK: reading every file's tags

void readAllTags(QELModeState& state, const TagReadOptions& options) {
  const auto folderPath = state.originalFolderPath.get();
  if (!folderPath) return;
  std::optional<QByteArray> bookmark;
  if (options.folder == TagFolder::bookmark) {
    bookmark = state.folderBookmarkData.get();
    if (!bookmark) return;
  }
  const QString path = *folderPath;
  const auto doneLogCaller = options.doneLogCaller;
  run(state, options.when, options.context, [path, bookmark, doneLogCaller](QELModeState& s) {
    const TagOperationService& service = TagOperationService::shared();
    QMap<QString, QStringList> tags;
    const QStringList files = s.imageFiles.get();
    if (bookmark) {
      const auto resolved = Bookmark::resolve(*bookmark);
      if (!resolved) return;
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
    s.fileTags = tags;
    if (doneLogCaller)
      Log::line(*doneLogCaller + QStringLiteral(" - 文件标签读取完成，共 %1 个文件有标签").arg(s.fileTags->size()));
  });
}

}  // namespace Culling

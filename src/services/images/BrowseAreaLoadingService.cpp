#include "services/images/BrowseAreaLoadingService.h"

#include <QMap>
#include <QPointer>
#include <QUrl>

#include "app/state/QELModeState.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "services/files/FileSystemService.h"
#include "services/files/TagOperationService.h"

void BrowseAreaLoadingService::loadImages(const QString& folderPath, QELModeState& state) {
  state.isLoadingImages = true;
  state.selectedImageIndex = std::optional<int>(-1);

  const QStringList files = FileSystemService().loadImageFiles(folderPath, state.folderBookmarkData.get());
  state.setImageFiles(files);

  if (!files.isEmpty()) {
    state.selectedImageIndex = std::optional<int>(0);
    Log::line(QStringLiteral("BrowseAreaLoadingService - 首图: ") + files.first());
    if (const auto name = state.selectedImageFileName())
      Log::line(QStringLiteral("BrowseAreaLoadingService - 验证选中状态: ") + *name);
    else
      Log::line(QStringLiteral("BrowseAreaLoadingService - 警告: 选中状态验证失败"));
  }

  loadFileTags(state);
  state.isLoadingImages = false;
}

void BrowseAreaLoadingService::loadFileTags(QELModeState& state) {
  const auto folderPath = state.originalFolderPath.get();
  const auto bookmark = state.folderBookmarkData.get();
  if (!folderPath || !bookmark) return;

  QPointer<QELModeState> target(&state);
  const QByteArray bookmarkData = *bookmark;
  Dispatch::mainAsync([target, bookmarkData] {
    if (!target) return;
    const auto resolved = Bookmark::resolve(bookmarkData);
    if (!resolved) return;
    const QString folder = resolved->path;
    const QUrl folderURL = QUrl::fromLocalFile(folder);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QMap<QString, QStringList> tags;
    const QStringList files = target->imageFiles.get();
    for (const QString& name : files) {
      const QStringList fileTags =
          TagOperationService::shared().readFileTags(QUrl::fromLocalFile(prefix + name), folderURL);
      if (!fileTags.isEmpty()) tags.insert(name, fileTags);
    }
    target->fileTags = tags;
  });
}

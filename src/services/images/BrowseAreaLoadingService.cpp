#include "services/images/BrowseAreaLoadingService.h"

#include <QPointer>
#include <QThreadPool>

#include "app/state/QELModeState.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileSystemService.h"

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
  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::bookmark;
  options.when = Culling::When::queued;
  Culling::readAllTags(state, options);
}

void BrowseAreaLoadingService::listFolderAsync(const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
                                               const QObject* context, std::function<void(const QStringList&)> done) {
  QPointer<const QObject> guard(context);
  QThreadPool::globalInstance()->start([folderPath, bookmarkData, guard, done = std::move(done)] {
    const QStringList names = FileSystemService().loadImageFiles(folderPath, bookmarkData);
    Dispatch::mainAsync([guard, done, names] {
      if (guard && done) done(names);
    });
  });
}

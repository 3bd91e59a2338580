#include "services/images/BrowseAreaLoadingService.h"

#include <QPointer>

#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileSystemService.h"
#include "services/navigation/FolderSession.h"

void BrowseAreaLoadingService::loadImages(const QString& folderPath, QELModeState& state,
                                          std::function<void(bool installed)> done, CancelToken superseded) {
  state.isLoadingImages = true;
  state.selectedImageIndex = std::optional<int>(-1);

  QPointer<QELModeState> guard(&state);
  auto install = [guard, folderPath, done, superseded](const QStringList& files) {
    const auto dropped = [&done] {
      if (done) done(false);
    };
    // The folder path alone cannot tell an older load of the same folder.
    if (!guard || superseded.isCancelled()) return dropped();
    QELModeState& s = *guard;
    // A later folder choice owns the state now; its own load finishes it. A
    // state that names no folder takes the listing as it is.
    const auto shown = s.originalFolderPath.get();
    if (shown && !FolderSession::install(s, folderPath, files)) return dropped();
    if (!shown) {
      s.setImageFiles(files);
      if (!files.isEmpty()) s.selectedImageIndex = 0;
    }
    if (!files.isEmpty()) {
      Log::line(QStringLiteral("BrowseAreaLoadingService - 首图: ") + files.first());
      if (const auto name = s.selectedImageFileName())
        Log::line(QStringLiteral("BrowseAreaLoadingService - 验证选中状态: ") + *name);
      else
        Log::line(QStringLiteral("BrowseAreaLoadingService - 警告: 选中状态验证失败"));
    }
    BrowseAreaLoadingService().loadFileTags(s);
    s.isLoadingImages = false;
    if (done) done(true);
  };
  // No context: the answer comes even when the state has gone, so `done` always runs.
  listFolderAsync(folderPath, state.folderBookmarkData.get(), nullptr, std::move(install));
}

void BrowseAreaLoadingService::loadFileTags(QELModeState& state) {
  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::bookmark;
  options.when = Culling::When::queued;
  Culling::readAllTags(state, options);
}

void BrowseAreaLoadingService::listFolderAsync(const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
                                               const QObject* context, std::function<void(const QStringList&)> done) {
  Background::run(
      FileSystemService::listingLane(), context,
      [folderPath, bookmarkData] { return FileSystemService().loadImageFiles(folderPath, bookmarkData); },
      [done = std::move(done)](const QStringList& names) {
        if (done) done(names);
      });
}
